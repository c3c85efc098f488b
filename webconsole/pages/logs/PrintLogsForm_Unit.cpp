// The print log.

#include "webconsole/pages/logs/PrintLogsForm_Unit.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "client/ServerProxyClass.h"
#include "common/GroupNames.h"
#include "common/RandomToken.h"
#include "common/ReasonTags.h"
#include "common/TextRoutines.h"
#include "webconsole/pages/PageTable.h"
#include "webconsole/toolkit/PageRoutines.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {

namespace fs = std::filesystem;

namespace {

using enum TColumnType;
using enum TColumnAlign;
using enum TEditorKind;

struct TQueryField {
    const char* Caption;
    const char* Field;
};
constexpr TQueryField kQueryFields[] = {{"用户名", "UserName"},
                                        {"主机名", "Computer"},
                                        {"打印机名", "PrinterName"},
                                        {"文档名", "Document"},
                                        {"文档类型", "DocType"}};
// The capture image's column: an icon, no field of its own.
constexpr const char* kCaptureColumn = "Capture";
constexpr const char* kOffLine = "无法连接监控服务端";

std::string Word(const std::string& stored, const char* a, const char* aText, const char* b,
                 const char* bText) {
    const std::string_view v = Trim(stored);
    return v == a ? aText : v == b ? bText : std::string();
}

// A capture image's name as the agent gave it: a plain file name of at least
// two characters (the server files it under its first two).
bool IsCaptureName(const std::string& name) {
    return name.size() >= 2 && IsSafeFileName(name);
}

std::string ReadLocal(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        throw TPageError("无法读取图像：" + path.filename().string());
    }
    return bytes;
}

// Written under a temporary name and renamed into place, so a copy that is
// there is whole. The temporary name keeps only the name's first 200 bytes, as
// the server's FTP does: a name near the 255-byte limit would not fit otherwise.
void WriteLocal(const fs::path& path, const std::string& bytes) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    const fs::path temp = path.parent_path() / ("." + path.filename().string().substr(0, 200) +
                                                "." + RandomToken() + ".part");
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            fs::remove(temp, ec);
            throw TPageError("无法保存图像：" + path.filename().string());
        }
    }
    fs::rename(temp, path, ec);
    if (ec) {
        fs::remove(temp, ec);
        throw TPageError("无法保存图像：" + path.filename().string());
    }
}

}  // namespace

std::string PrintLogCondition(int field, const std::string& text, const std::string& start,
                              const std::string& stop) {
    const std::string range =
        "SubmitTime >= $#$" + start + "$#$ and SubmitTime <= $#$" + stop + "$#$";
    if (text.empty()) {
        return "Where " + range;
    }
    // A quote of the text stays inside the pattern.
    std::string pattern = text;
    ReplaceAllText(pattern, "'", "''");
    return std::string("Where ") + kQueryFields[field].Field + " like '%" + pattern + "%'" +
           " and " + range;
}

std::string ColorText(const std::string& stored) {
    return Word(stored, "N", "黑白", "Y", "彩色");
}

std::string OrientationText(const std::string& stored) {
    return Word(stored, "P", "纵向", "L", "横向");
}

std::string DuplexText(const std::string& stored) {
    return Word(stored, "N", "单面", "Y", "双面");
}

std::string ResultCodeText(const std::string& stored) {
    return Trim(stored) == "FAILED" ? "拒绝" : "成功";
}

const std::vector<TGridColumnDecl>& PrintLogColumns() {
    auto text = [](std::string (*word)(const std::string&)) {
        return [word](const json& v) { return word(ValueText(v)); };
    };
    // Pixel widths: a time, an address, the numbers and codes show whole;
    // names of printers, ports, computers and document types are cut (whole
    // on hover), so that at 1440 px the pages, copies and cost are in view. The document
    // takes what they leave. A window too narrow scrolls the grid sideways.
    static const std::vector<TGridColumnDecl> columns = [&] {
        std::vector<TGridColumnDecl> c{
            {"用户名", "UserName", ctNormal, taLeftJustify, 84, Text},
            {"组名", "GroupName", ctNormal, taLeftJustify, 68, Text, "", text(UserGroupNameText)},
            {"打印机名", "PrinterName", ctNormal, taLeftJustify, 92, Text},
            {"打印端口", "PrinterPort", ctNormal, taLeftJustify, 72, Text},
            {"主机名", "Computer", ctNormal, taLeftJustify, 64, Text},
            {"IP", "IP", ctNormal, taCenter, 106, None},
            {"打印时间", "SubmitTime", ctNormal, taCenter, 128, None},
            {"文档", "Document", ctNormal, taLeftJustify, 0, Text},
            {.Title = "内容",
             .Field = "",
             .Kind = ctImage,
             .Align = taCenter,
             .Width = 32,
             .ImageField = "ImgFileName",
             .Name = kCaptureColumn},
            {"结果", "ResultCode", ctLink, taCenter, 32, None, "", text(ResultCodeText)},
            {"文档类型", "DocType", ctNormal, taLeftJustify, 80, Text},
            {"页数", "TotalPages", ctNormal, taCenter, 40, WholeNumber},
            {"份数", "Copies", ctNormal, taCenter, 36, WholeNumber},
            {"费用(￥)", "TotalCost", ctNormal, taRightJustify, 64, Decimal, "0.000"},
            {"纸张", "PaperSize", ctNormal, taCenter, 48, None},
            {"色彩", "Color", ctNormal, taCenter, 36, None, "", text(ColorText)},
            {"方向", "Orientation", ctNormal, taCenter, 36, None, "", text(OrientationText)},
            {"单双面", "Duplex", ctNormal, taCenter, 48, None, "", text(DuplexText)},
        };
        for (TGridColumnDecl& d : c) {
            d.Pixels = true;
        }
        return c;
    }();
    return columns;
}

std::unique_ptr<TIWAppForm> NewPrintLogsForm(TIWUserSession& session) {
    return std::make_unique<TPrintLogsForm>(session);
}

TPrintLogsForm::TPrintLogsForm(TIWUserSession& session)
    : TDBGridFormBase(session, "PrintLogsForm") {
    Title = "Vellumark - 打印日志";
    // The filter bar: the range, the field and its text, "显示", "查询".
    EdtQueryLimit = AddFilterBar("EdtQueryLimit", "", "");
    ButQuery->OnClick = [this](const std::string&) { ButQueryClick(); };
    Range.emplace(*this, IWRegion3);
    CombQueryLimit = Add<TIWComboBox>(IWRegion3, "CombQueryLimit");
    for (size_t i = 0; i < std::size(kQueryFields); ++i) {
        CombQueryLimit->Items.push_back({kQueryFields[i].Caption, std::to_string(i)});
    }
    CombQueryLimit->Value = "0";
    auto& bar = IWRegion3->Children;
    std::rotate(bar.begin(), bar.end() - 5, bar.end());

    ButDel->OnClick = [this](const std::string&) {
        NoteCaptures();
        WebDBGrid->DeleteTicked();
    };
    WebDBGrid->OnDeleted = [this](const std::vector<std::string>& keys) { ForgetCaptures(keys); };
    ButDelAll = AddButton(IWRegion2, "ButDelAll", "删除全部", "vl-button vl-tool",
                          [this] { ButDelAllClick(); });
    ButDelAll->Confirm = "您确定要删除吗？";

    AddGridColumns(PrintLogColumns());
    WebDBGrid->OnImageClick = [this](const std::string& column, const TGridDataSet::Row& row) {
        if (column == kCaptureColumn) {
            ImageClick(row);
        }
    };
    // The page opens on today's jobs; when that fails it opens empty with the
    // reason, and "查询" tries again.
    try {
        ButQueryClick();
    } catch (const TPageError& e) {
        Session.Answer().Alert = e.what();
    }
}

std::string TPrintLogsForm::FieldText(const TGridDataSet::Row& row,
                                      const std::string& field) const {
    return ValueText(WebDBGrid->DataSet.Value(row, field));
}

void TPrintLogsForm::ButQueryClick() {
    // Everything typed is checked before the server is asked.
    const TTimeRangeTexts range = Range->Texts();
    const int field = CombQueryLimit->ItemIndex();
    if (field < 0) {
        throw TPageError("查询字段：不是可选的值。");
    }
    WebDBGrid->RowCount = ChosenRowCount();
    const std::string condition =
        PrintLogCondition(field, EdtQueryLimit->Text, range.Start, range.Stop);
    // A failed query empties the list and says so: an empty list alone would
    // read as a day without jobs.
    if (!Session.CheckServerOnLine()) {
        WebDBGrid->Close();
        throw TPageError(kOffLine);
    }
    condition_.clear();
    if (!TPrintLogsClient(&Connection()).OutPutTableQuery(condition, false)) {
        WebDBGrid->Close();
        throw TPageError("查询失败");
    }
    condition_ = condition;
    OpenDataSet("TPrintLogs", "DSP_PrintLogs");
}

void TPrintLogsForm::ButDelAllClick() {
    // Long work: the rows stay shown under the progress line until the
    // server answered.
    NoteCaptures();
    // A cut result holds its newest rows: the rest of it, as the query ran,
    // is no newer than the oldest of them. Jobs printed since are newer and
    // stay.
    std::string oldest;
    if (WebDBGrid->DataSet.Active()) {
        for (const auto& row : WebDBGrid->DataSet.Rows()) {
            const std::string at = FieldText(row, "SubmitTime");
            if (!at.empty() && (oldest.empty() || at < oldest)) {
                oldest = at;
            }
        }
    }
    std::function<bool(TRemoteConnection&)> narrow;
    if (!condition_.empty() && !oldest.empty()) {
        narrow = [condition = condition_ + " and SubmitTime <= $#$" + oldest +
                              "$#$"](TRemoteConnection& connection) {
            return TPrintLogsClient(&connection).OutPutTableQuery(condition, false);
        };
    }
    WebDBGrid->DeleteAll(std::move(narrow));
}

void TPrintLogsForm::NoteCaptures() {
    captures_.clear();
    if (!WebDBGrid->DataSet.Active()) {
        return;
    }
    for (const auto& row : WebDBGrid->DataSet.Rows()) {
        const std::string name(CaptureFileName(FieldText(row, "ImgFileName")));
        if (row.Status != TGridDataSet::TStatus::Deleted && IsCaptureName(name)) {
            captures_.emplace(row.Key, name);
        }
    }
}

void TPrintLogsForm::ForgetCaptures(const std::vector<std::string>& keys) {
    const fs::path folder = fs::path(GetAppPath(Session)) / "Files" / "Temp";
    for (const std::string& key : keys) {
        if (auto it = captures_.find(key); it != captures_.end()) {
            std::error_code ec;
            fs::remove(folder / it->second, ec);
        }
    }
    captures_.clear();
}

void TPrintLogsForm::OnLinkClick(const std::string& field, const TGridDataSet::Row& row) {
    if (field != "ResultCode") {
        return;
    }
    if (Trim(FieldText(row, "ResultCode")) != "FAILED") {
        Session.Answer().Alert = "打印成功";
        return;
    }
    const std::string reason = ReasonSentences(FieldText(row, "ResultDesc"));
    Session.Answer().Alert = reason.empty() ? ResultCodeText("FAILED") : reason;
}

void TPrintLogsForm::ImageClick(const TGridDataSet::Row& row) {
    // The server keeps a capture under its name's last part.
    const std::string name(CaptureFileName(FieldText(row, "ImgFileName")));
    if (!IsCaptureName(name)) {
        throw TPageError("图像文件名不正确，无法取图：" + name);
    }
    const fs::path local = fs::path(GetAppPath(Session)) / "Files" / "Temp" / name;
    std::error_code ec;
    std::string bytes;
    if (fs::is_regular_file(local, ec) && fs::file_size(local, ec) <= kMaxCaptureBytes && !ec) {
        bytes = ReadLocal(local);
    } else {
        TServerConn* conn = Session.FServerConn.get();
        if (conn == nullptr || (!conn->FtpClient.Connected() && !Session.CheckServerOnLine()) ||
            !conn->FtpClient.Connected()) {
            throw TPageError(kOffLine);
        }
        // Larger images are refused by the transfer, nothing written.
        struct TLimit {
            TFtpClient& Client;
            std::uint64_t Old;
            ~TLimit() { Client.MaxGet = Old; }
        } limit{conn->FtpClient, conn->FtpClient.MaxGet};
        conn->FtpClient.MaxGet = kMaxCaptureBytes;
        bytes = conn->FtpClient.Get(name);
        WriteLocal(local, bytes);
    }
    // One capture at a time is held for the page.
    Session.DropResource(shownImage_);
    if (!PictureType(bytes).empty()) {
        shownImage_ = Session.AddResource({"", std::move(bytes), ""});
        Session.Answer().OpenWindow = shownImage_;
    } else {
        shownImage_ = Session.AddResource({"application/octet-stream", std::move(bytes), name});
        Session.Answer().Download = shownImage_;
    }
}

}  // namespace vl
