// The two notification texts the server fills for the user after each job.

#include "client/ServerProxyClass.h"
#include "common/TextRoutines.h"
#include "webconsole/pages/PageTable.h"
#include "webconsole/pages/settings/SettingsPages.h"
#include "webconsole/toolkit/Alerts.h"
#include "webconsole/toolkit/ConsoleConfig.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {

namespace {

// The entries of ListboxDisp and the tag each inserts.
const std::pair<const char*, const char*> kPlaceholders[] = {{"打印机", "Printer"},
                                                             {"打印端口", "PrinterPort"},
                                                             {"打印服务器", "PrinterServer"},
                                                             {"计算机", "Computer"},
                                                             {"用户", "User"},
                                                             {"IP", "IP"},
                                                             {"MAC", "MAC"},
                                                             {"文档", "Document"},
                                                             {"文档类型", "DocType"},
                                                             {"打印时间", "PrintTime"},
                                                             {"总页数", "TotalPage"},
                                                             {"份数", "Copies"},
                                                             {"总费用", "TotalCost"},
                                                             {"余额", "Balance"},
                                                             {"打印结果", "ResultCode"},
                                                             {"结果说明", "ResultDesc"}};

}  // namespace

// This normalises line ends. For example, "a\nb\r\n\r\n" becomes "a\nb\n\n", loses its trailing
// newlines to "a\nb", and is stored as "a\r\nb". A lone "\r" inside the text is kept.
std::string NotifyTextOfMemo(const std::string& memoText) {
    std::string text = memoText;
    ReplaceAllText(text, "\r\n", "\n");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    ReplaceAllText(text, "\n", "\r\n");
    return text;
}

// The stored text is passed through a memo so that it takes the exact form a memo gives back. Save
// compares the two, so an untouched memo writes nothing.
std::string MemoTextOfNotify(const std::string& stored) {
    TIWMemo memo("");
    memo.SetText(NotifyTextOfMemo(stored));
    return memo.Text();
}

std::unique_ptr<TIWAppForm> NewNotifyForm(TIWUserSession& session) {
    return std::make_unique<TNotifyForm>(session);
}

TNotifyForm::TNotifyForm(TIWUserSession& session) : TFormBase(session, "NotifyForm") {
    Title = "Vellumark - 用户提醒";
    IWRegion2 = Add<TIWRegion>(Content, "IWRegion2");
    IWRegion2->CssClass = "vl-notify";
    TIWGradientLabel1 = Add<TIWLabel>(IWRegion2, "TIWGradientLabel1");
    TIWGradientLabel1->CssClass = "vl-caption vl-n-title";
    TIWGradientLabel1->Caption = "用户提醒";
    LabelNote = Add<TIWLabel>(IWRegion2, "LabelNote");
    LabelNote->CssClass = "vl-message vl-n-note";
    // This builds one checkbox, memo and "<<" button, each with CSS suffix n. The tuple is tied to
    // the three members just below.
    auto addText = [this](const char* box, const char* caption, const char* memo,
                          const char* button, const std::string& n) {
        auto* b = Add<TIWCheckBox>(IWRegion2, box);
        b->Caption = caption;
        b->CssClass = "vl-n-box" + n;
        auto* m = Add<TIWMemo>(IWRegion2, memo);
        m->CssClass = "vl-n-memo" + n;
        auto* add = Add<TIWButton>(IWRegion2, button);
        add->Caption = "<<";
        add->CssClass = "vl-button vl-n-add" + n;
        return std::tuple{b, m, add};
    };
    std::tie(CheckBoxEndNotify, MemoPrintEnd, ButAddPrintEnd) =
        addText("CheckBoxEndNotify", "打印结束时提醒", "MemoPrintEnd", "ButAddPrintEnd", "1");
    std::tie(CheckBoxErrorNotify, MemoPrintError, ButAddPrintError) =
        addText("CheckBoxErrorNotify", "打印错误时提醒", "MemoPrintError", "ButAddPrintError", "2");
    ButAddPrintEnd->OnClick = [this](const std::string&) { ButAddPrintEndClick(); };
    ButAddPrintError->OnClick = [this](const std::string&) { ButAddPrintErrorClick(); };
    ListboxDisp = Add<TIWListBox>(IWRegion2, "ListboxDisp");
    ListboxDisp->Rows = 16;
    ListboxDisp->CssClass = "vl-n-list";
    for (const auto& [entry, tag] : kPlaceholders) {
        ListboxDisp->Items.push_back({entry, tag});
    }
    // The first entry starts selected, so "<<" inserts 打印机 until another entry is picked.
    ListboxDisp->Value = ListboxDisp->Items.front().Value;
    ButNotifySave = AddButton(IWRegion2, "ButNotifySave", "保存", "vl-button vl-n-save",
                              [this] { ButNotifySaveClick(); });

    // OutPutTable is called on the connection before Dsp_Notify is opened, and the open reads at
    // most MaxRows rows.
    TNotifyClient(&Session.Connection()).OutPutTable();
    CDS_Notify.Open(Session.Connection(), "TNotify", "Dsp_Notify", Session.Config().MaxRows);
    // Row 1 is the text after every job, row 2 the one for a refused job. A
    // missing row is not made here: its box and memo stay disabled.
    const auto& rows = CDS_Notify.Rows();
    std::string missing;
    // index 0 is paired with the first row and the end-of-job controls; index 1 with the second
    // row and the error controls.
    int index = 0;
    for (auto [box, memo] : {std::pair{CheckBoxEndNotify, MemoPrintEnd},
                             std::pair{CheckBoxErrorNotify, MemoPrintError}}) {
        if (static_cast<size_t>(index) < rows.size()) {
            const auto& row = rows[static_cast<size_t>(index)];
            box->Checked = ValueText(CDS_Notify.Value(row, "InUse")) == "Y";
            memo->SetText(MemoTextOfNotify(ValueText(CDS_Notify.Value(row, "NotifyText"))));
        } else {
            box->Enabled = memo->Enabled = false;
            (index == 0 ? ButAddPrintEnd : ButAddPrintError)->Enabled = false;
            // The captions of the missing rows are joined with "、" for the note.
            missing += (missing.empty() ? "" : "、") + box->Caption;
        }
        ++index;
    }
    if (!missing.empty()) {
        LabelNote->Caption = "数据库中缺少提醒设置（" + missing + "），无法修改。";
    }
}

// For example, the entry 打印机 gives "打印机:[Printer]". No selection gives an empty line.
std::string TNotifyForm::SelectedPlaceholderText() const {
    const int i = ListboxDisp->ItemIndex();
    if (i < 0) {
        return {};
    }
    const auto& item = ListboxDisp->Items[static_cast<size_t>(i)];
    return item.Text + ":[" + item.Value + "]";
}

void TNotifyForm::AppendPlaceholder(TIWMemo& memo) {
    // The memo holds what the browser sent with this event, typing included.
    const std::string line = SelectedPlaceholderText();
    // A memo holding only one empty line has that line replaced, so the text does not start with a
    // blank line.
    if (memo.Lines.size() == 1 && memo.Lines[0].empty()) {
        memo.Lines[0] = line;
    } else {
        memo.Lines.push_back(line);
    }
}

// Each present row gets an edit only for the fields that differ. InUse is compared as "Y" against
// the checkbox, and the text is compared in memo form but written in the stored CRLF form. A
// missing row ends the loop, matching the disabled controls.
void TNotifyForm::ButNotifySaveClick() {
    const auto& rows = CDS_Notify.Rows();  // an edit moves no row
    int index = 0;
    for (auto [box, memo] : {std::pair{CheckBoxEndNotify, MemoPrintEnd},
                             std::pair{CheckBoxErrorNotify, MemoPrintError}}) {
        if (static_cast<size_t>(index) >= rows.size()) {
            break;
        }
        const auto& row = rows[static_cast<size_t>(index++)];
        std::map<std::string, json> changed;
        const bool inUse = ValueText(CDS_Notify.Value(row, "InUse")) == "Y";
        if (box->Checked != inUse) {
            changed["InUse"] = box->Checked ? "Y" : "N";
        }
        const std::string stored = ValueText(CDS_Notify.Value(row, "NotifyText"));
        if (memo->Text() != MemoTextOfNotify(stored)) {
            changed["NotifyText"] = NotifyTextOfMemo(memo->Text());
        }
        if (!changed.empty()) {
            CDS_Notify.Edit(row.Key, changed);
        }
    }
    // The edits are sent together. Each refused field is named in the alert, with NotifyText shown
    // as 提醒文字 and any other field passed as empty text.
    const std::vector<std::string> refused = CDS_Notify.ApplyUpdates();
    if (!refused.empty()) {
        Session.Answer().Alert =
            "保存失败：" + RefusedChangesText(
                               refused,
                               [](const std::string& field) {
                                   return std::string(field == "NotifyText" ? "提醒文字" : "");
                               },
                               Session.Log(), "page " + Name());
    }
}

}  // namespace vl
