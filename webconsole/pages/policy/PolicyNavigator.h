#pragma once

// The record navigator of the mark tabs: one row of a dataset shown at a
// time in inputs bound to its fields; insert, edit and post one row, each
// post and delete applied to the server at once.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "webconsole/toolkit/GridDataSet.h"
#include "webconsole/toolkit/IWControls.h"

namespace vl {

class TIWUserSession;

class TPolicyNavigator : public TIWControl {
  public:
    using TIWControl::TIWControl;
    enum class TMode { Browse, Edit, Insert };

    // first prior next last insert delete edit post, in the order shown.
    std::vector<std::string> Buttons;
    struct Bound {
        TIWControl* Control = nullptr;  // TIWEdit or an editable TIWMemo
        std::string Field, Caption;
        bool Whole = false;  // a whole number of the number grammar, else text
    };
    std::vector<Bound> Inputs;

    // The new row's values (keys, defaults).
    std::function<void(std::map<std::string, json>&)> OnNewRow;
    // Checks and completes a post (TPageError refuses it: nothing is sent,
    // the row stays in edit mode). isNew: an inserted row.
    std::function<void(std::map<std::string, json>&, bool isNew)> OnBeforePost;
    // After the shown row or the mode changed.
    std::function<void()> OnRowShown;

    // Opens the rows the provider serves now; the first one is shown.
    void Open(TRemoteConnection& connection, const std::string& className,
              const std::string& provider, size_t maxRows);
    TGridDataSet& Data() { return data_; }
    TMode Mode() const { return mode_; }
    // The shown row, or null (no rows, or a row being inserted).
    const TGridDataSet::Row* Current() const;
    // The value of a field in the shown row (the new row's while inserting).
    json Value(const std::string& field) const;

    // A button's click; "delete" asks first in the browser.
    void Click(const std::string& button);
    void Insert();
    void Edit();

  protected:
    bool WholeClickable() const override { return false; }
    void RenderContent(THtml& html) const override;

  private:
    void Show();
    void Post();
    void Delete();
    void Apply();
    std::vector<const TGridDataSet::Row*> Rows() const;

    TGridDataSet data_;
    std::string current_;  // key of the shown row
    TMode mode_ = TMode::Browse;
    std::map<std::string, json> new_;
};

}  // namespace vl
