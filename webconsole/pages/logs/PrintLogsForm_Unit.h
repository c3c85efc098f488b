#pragma once

// The print log: jobs of a time range filtered by a text in one of five
// fields, their codes as words, capture images and refusal reasons.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "webconsole/pages/DBGridFormBase_Unit.h"
#include "webconsole/pages/TimeRange.h"

namespace vl {

class TPrintLogsForm : public TDBGridFormBase {
  public:
    explicit TPrintLogsForm(TIWUserSession& session);

    void ButQueryClick();
    void ButDelAllClick();

    std::optional<TTimeRange> Range;  // in the filter bar
    TIWComboBox* CombQueryLimit = nullptr;
    TIWEdit* EdtQueryLimit = nullptr;
    TIWButton* ButDelAll = nullptr;

  protected:
    void OnLinkClick(const std::string& field, const TGridDataSet::Row& row) override;

  private:
    void ImageClick(const TGridDataSet::Row& row);
    // Before a delete: the capture names of the rows held, so the local
    // copies of the rows that go (at once or when a long delete ends) go too.
    void NoteCaptures();
    void ForgetCaptures(const std::vector<std::string>& keys);
    std::map<std::string, std::string> captures_;  // key -> capture name
    std::string FieldText(const TGridDataSet::Row& row, const std::string& field) const;
    std::string shownImage_;  // the session address of the capture shown last
    std::string condition_;   // of the last query the server took
};

// The query's condition: the time range, and when text is not empty a
// like-pattern on the field chosen (0 用户名 .. 4 文档类型) with every quote
// of the text doubled. start and stop are "yyyy-mm-dd hh:mm:ss".
std::string PrintLogCondition(int field, const std::string& text, const std::string& start,
                              const std::string& stop);

// The page's column table.
const std::vector<TGridColumnDecl>& PrintLogColumns();

// The words the log's codes are shown as.
std::string ColorText(const std::string& stored);
std::string OrientationText(const std::string& stored);
std::string DuplexText(const std::string& stored);
std::string ResultCodeText(const std::string& stored);

// Capture images the console keeps: at most this many bytes.
inline constexpr std::uint64_t kMaxCaptureBytes = 32ull * 1024 * 1024;

}  // namespace vl
