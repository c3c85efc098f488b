#pragma once

// The two policy pages as declarations: a page is a subject plus the tabs
// registered for it; a tab is its fields (kind, caption, choices, number
// grammar), what its inherit box locks, and a load and a save hook against a
// typed reader/writer (PolicyForm.h). Tabs holding more than fields (a grid,
// rows) name their body's builder. The declarations, their registry and the
// inherit rule are tested without a server.

#include <functional>
#include <memory>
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

// A choice of a radio group or choice list: its caption and the code sent.
struct TPolicyChoice {
    std::string Caption, Code;
};

// How a number field's text is read: the one number grammar, then an amount
// (at most kMaxAmount) or a whole number of 32 bits.
enum class TNumberGrammar { Amount, WholeNumber };

// One input of a tab. Caption is shown and names the field in every alert;
// a posted value is read and checked by this declaration (TPolicyIO).
struct TPolicyField {
    enum class TKind { Check, Number, Radio, Choice, Text } Kind = TKind::Text;
    std::string Control, Label, Caption;
    TNumberGrammar Grammar = TNumberGrammar::Amount;
    std::vector<TPolicyChoice> Choices;  // Radio, Choice: every code offered
    bool Ticked = false;                 // Check: before any load
};
// A check box.
TPolicyField Check(std::string control, std::string caption, bool ticked = true);
// A text input of numbers with its label; the browser filters what is typed.
TPolicyField Number(std::string control, std::string label, std::string caption,
                    TNumberGrammar grammar = TNumberGrammar::Amount);
// A radio group in its captioned box.
TPolicyField Radio(std::string control, std::string caption, std::vector<TPolicyChoice> choices);
// A choice list.
TPolicyField Choice(std::string control, std::string caption, std::vector<TPolicyChoice> choices);
// A text input with its label.
TPolicyField Text(std::string control, std::string label, std::string caption);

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

// The allow/deny pair over a list: "A" or "D", Caption naming it in alerts.
struct TRulePairDef {
    std::string Allow, AllowCaption, Deny, DenyCaption;
    std::string Caption = "默认情况";
};

class TPolicyIO;
class TPolicyTab;
class TPolicyFormBase;
class TIWRegion;
struct TPolicyTabDef;

// Reads the subject's setting into the fields; answers whether the subject
// has one of its own.
using TPolicyLoad = std::function<bool(TPolicyIO&)>;
// Sends the fields (a value that fails its declaration is refused before
// anything is sent); answers the server's answer.
using TPolicySave = std::function<bool(TPolicyIO&)>;
// Builds a tab whose body is more than its fields.
using TPolicyBody = std::unique_ptr<TPolicyTab> (*)(TPolicyFormBase&, const TPolicyTabDef&,
                                                    TIWRegion*);

struct TPolicyTabDef {
    std::string Name{};  // the tab's name in the registry
    std::string Page{}, Title{};
    std::string Heading{}, HeadingCaption{};  // a tab of fields: its heading label
    std::vector<TPolicyField> Fields{};
    std::string InheritBox{};  // empty: the tab has none
    std::string SaveButton{};
    // What a ticked inherit box disables, and what it hides.
    std::vector<std::string> InheritDisables{}, InheritHides{};
    TPolicyLoad Load{};
    TPolicySave Save{};
    TPolicyBody Body = nullptr;  // none: the fields alone make the tab
    bool GroupsToo = true;       // false: a group page builds no such tab

    // The exception lists and 限制文档类型.
    TRulePairDef Rule{};
    std::optional<TExceptListDef> List{};

    // 限制文档类型: whether the two numbers run the browser's number filter.
    bool FilterNumbers = false;

    // A rows tab: the table behind it.
    std::string ServerClass{}, Provider{}, KeyField{};
    std::string Navigator{};
    std::vector<std::string> NavigatorButtons{};  // first prior next last insert delete edit post
    std::string RowsGrid{};                       // a grid instead of bound inputs
    std::vector<TBoundInput> Inputs{};
    std::string NoteMemo{};
    std::vector<std::string> Note{};  // the read-only note, line by line
    bool KeyedByConfig = false;       // rows keyed by the subject's ConfigID
};

struct TPolicyPageDef {
    std::string Name;  // PrinterSetupForm, UserSetupForm
    std::string Title, SubjectLabel, TabControl;
    std::vector<std::string> Prompt;     // MemoPrompt's lines
    std::vector<TPolicyTabDef> Tabs;     // the registered tabs, in display order
    std::vector<std::string> LoadOrder;  // tab pages in the order they load
};

// What is wrong with a page's load order: a tab it leaves out (it would
// never load), a page it names that no tab has, a page named twice. Empty
// when every tab loads once. The page base refuses to build a page with any.
std::vector<std::string> LoadOrderFaults(const TPolicyPageDef& page);

// The codes of the fixed choices.
const std::vector<TPolicyChoice>& QuotaTypeChoices();
const std::vector<TPolicyChoice>& DenyColorChoices();
const std::vector<TPolicyChoice>& DenyOrientationChoices();
const std::vector<TPolicyChoice>& DenyDuplexChoices();
const std::vector<TPolicyChoice>& PageMarkPlaceholders();  // caption, appended text
const std::vector<std::string>& WeekDayNames();

// The position of code among choices, or -1.
int ChoicePosition(const std::vector<TPolicyChoice>& choices, const std::string& code);
// The alert of a choice the page did not offer, naming the field.
std::string InvalidChoice(const std::string& field);

}  // namespace vl
