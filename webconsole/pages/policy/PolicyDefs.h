#pragma once

// The two policy pages as declarations: a page is a subject plus a list of
// tabs; a tab is one of seven tab types with its captions, component names,
// server class and provider, and what its inherit box locks. The tab types
// and the page base (PolicyForm.h) read these; nothing here talks to a
// server, so the declarations and the inherit rule are tested alone.

#include <optional>
#include <string>
#include <vector>

namespace vl {

// Whose policy a page edits: ForWho "P", "PG", "U" or "G" and its key.
struct TPolicySubject {
    std::string ForWho, ID, Name;
    bool IsGroup() const { return ForWho == "PG" || ForWho == "G"; }
    bool IsPrinterSide() const { return ForWho == "P" || ForWho == "PG"; }
};

// The subject from the session's hand-over fields: the group when its ID is
// set (it wins), else the printer (user); none when neither is set. The
// temporary groups are shown by name ("打印机临时组", "用户临时组").
std::optional<TPolicySubject> PrinterPageSubject(const std::string& printerID,
                                                 const std::string& printerName,
                                                 const std::string& groupID,
                                                 const std::string& groupName);
std::optional<TPolicySubject> UserPageSubject(const std::string& userID,
                                              const std::string& userName,
                                              const std::string& groupID,
                                              const std::string& groupName);

// The inherit box after a tab's load: a group has no box; a printer or user
// without a setting of its own has it ticked (its controls locked).
struct TInheritState {
    bool BoxShown = false;
    bool Ticked = false;
};
TInheritState InheritAfterLoad(const TPolicySubject& subject, bool hasOwn);

// The seven tab types.
enum class TTabKind { BaseInfo, ExceptList, Time, FileType, Fee, Rows, Quota };

// A choice of a radio group or choice list: its caption and the code sent.
struct TPolicyChoice {
    std::string Caption, Code;
};

// One input bound to a field of the current row of a rows tab.
enum class TBoundKind { WholeNumber, Text, Memo, Spin };
struct TBoundInput {
    std::string Control, Field, Caption;
    TBoundKind Kind = TBoundKind::WholeNumber;
    std::string Label;  // the label's component name
};

// The exception list of 限制用户, 限制打印机 and 限制文档类型: rows picked
// from a list of all entries not listed yet.
struct TExceptListDef {
    std::string Grid, AddButton, DeleteButton, Region, PickGrid, PickAdd, PickCancel;
    std::string ServerClass, Provider;    // the listed entries
    std::string PickClass, PickProvider;  // every entry
    std::string KeyField;                 // UserID, PrinterID, FileTypeID
    struct Column {
        std::string Title, Field;
        int Width = 0;
        bool Centre = false, Number = false;
    };
    std::vector<Column> Columns;  // besides the key
};

// The allow/deny pair over a list.
struct TRulePairDef {
    std::string Allow, AllowCaption, Deny, DenyCaption;
};

struct TPolicyTabDef {
    TTabKind Kind = TTabKind::BaseInfo;
    std::string Page, Title;
    std::string InheritBox;  // empty: the tab has none
    std::string SaveButton;
    // What a ticked inherit box disables, and what it hides.
    std::vector<std::string> InheritDisables, InheritHides;
    bool GroupsToo = true;  // false: a group page builds no such tab

    // ExceptList and FileType.
    TRulePairDef Rule;
    std::optional<TExceptListDef> List;

    // BaseInfo: the monitoring box of this page.
    std::string MonitorBox, MonitorCaption;

    // FileType: whether the two numbers run the browser's number filter.
    bool FilterNumbers = false;

    // Rows: the table behind the tab.
    std::string ServerClass, Provider, KeyField;
    std::string Navigator;
    std::vector<std::string> NavigatorButtons;  // first prior next last insert delete edit post
    std::string RowsGrid;                       // a grid instead of bound inputs
    std::vector<TBoundInput> Inputs;
    std::string NoteMemo;
    std::vector<std::string> Note;  // the read-only note, line by line
    bool KeyedByConfig = true;      // false: by printer (监测端口)
};

struct TPolicyPageDef {
    std::string Name;  // PrinterSetupForm, UserSetupForm
    std::string Title, SubjectLabel, TabControl;
    std::vector<std::string> Prompt;     // MemoPrompt's lines
    std::vector<TPolicyTabDef> Tabs;     // in display order
    std::vector<std::string> LoadOrder;  // tab pages in the order they load
};

const TPolicyPageDef& PrinterSetupPage();
const TPolicyPageDef& UserSetupPage();

// The codes of the fixed choices.
const std::vector<TPolicyChoice>& QuotaTypeChoices();
const std::vector<TPolicyChoice>& DenyColorChoices();
const std::vector<TPolicyChoice>& DenyOrientationChoices();
const std::vector<TPolicyChoice>& DenyDuplexChoices();
const std::vector<TPolicyChoice>& PageMarkPlaceholders();  // caption, appended text
const std::vector<std::string>& WeekDayNames();

// The position of code among choices, or -1.
int ChoicePosition(const std::vector<TPolicyChoice>& choices, const std::string& code);

}  // namespace vl
