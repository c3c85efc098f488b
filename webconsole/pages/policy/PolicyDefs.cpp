/*
 * Builds the pieces the policy pages are declared from: the subject picked from hand-over fields,
 * one field factory per kind, the fixed choice tables and a check of a page's load order. The
 * printer and user subject functions share one helper that prefers the group. They run the group
 * name through a group-name text helper before storing it. Choice and Text reuse the Radio and
 * Number factories and only overwrite Kind. Each table is a function-local static, built on the
 * first call and returned by reference, so a caller may keep that reference.
 */
#include "webconsole/pages/policy/PolicyDefs.h"

#include <set>

#include "common/GroupNames.h"

namespace vl {

namespace {

// The group when its ID is set (it wins), else the single subject.
std::optional<TPolicySubject> SubjectOf(const char* kind, const std::string& id,
                                        const std::string& name, const char* groupKind,
                                        const std::string& groupID, const std::string& groupName) {
    // A set group ID wins even when a subject ID is also given: printerID "7" with groupID "3"
    // gives ForWho "PG" and ID "3".
    if (!groupID.empty()) {
        return TPolicySubject{groupKind, groupID, groupName};
    }
    if (!id.empty()) {
        return TPolicySubject{kind, id, name};
    }
    // Both IDs empty: there is nothing to edit, so the caller gets no subject.
    return std::nullopt;
}

}  // namespace

std::optional<TPolicySubject> PrinterPageSubject(const std::string& printerID,
                                                 const std::string& printerName,
                                                 const std::string& groupID,
                                                 const std::string& groupName) {
    // Only the group name passes through PrinterGroupNameText; a single printer's name is stored
    // as given.
    return SubjectOf("P", printerID, printerName, "PG", groupID, PrinterGroupNameText(groupName));
}

std::optional<TPolicySubject> UserPageSubject(const std::string& userID,
                                              const std::string& userName,
                                              const std::string& groupID,
                                              const std::string& groupName) {
    return SubjectOf("U", userID, userName, "G", groupID, UserGroupNameText(groupName));
}

// A group gets {false, false}, so its box is neither shown nor ticked. A printer or user always
// shows the box, ticked exactly when its load found no setting of its own: a load answering false
// gives {true, true}.
TInheritState InheritAfterLoad(const TPolicySubject& subject, bool hasOwn) {
    if (subject.IsGroup()) {
        return {};
    }
    return {true, !hasOwn};
}

// The field's caption followed by a fixed suffix. TPolicyIO raises it for a posted code outside
// the declared choices and for an allow/deny pair with neither or both radios ticked.
std::string InvalidChoice(const std::string& field) {
    return field + "：无效的选择";
}

// A linear scan in which the first match wins, so a repeated code reports its first position. A
// code that is absent, or any code on an empty list, gives -1. An empty code matches the
// empty-code entry that opens each deny table, at position 0.
int ChoicePosition(const std::vector<TPolicyChoice>& choices, const std::string& code) {
    for (size_t i = 0; i < choices.size(); ++i) {
        if (choices[i].Code == code) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

TPolicyField Check(std::string control, std::string caption, bool ticked) {
    TPolicyField f;
    f.Kind = TPolicyField::TKind::Check;
    f.Control = std::move(control);
    f.Caption = std::move(caption);
    f.Ticked = ticked;
    return f;
}

TPolicyField Number(std::string control, std::string label, std::string caption,
                    TNumberGrammar grammar) {
    TPolicyField f;
    f.Kind = TPolicyField::TKind::Number;
    f.Control = std::move(control);
    f.Label = std::move(label);
    f.Caption = std::move(caption);
    f.Grammar = grammar;
    return f;
}

TPolicyField Radio(std::string control, std::string caption, std::vector<TPolicyChoice> choices) {
    TPolicyField f;
    f.Kind = TPolicyField::TKind::Radio;
    f.Control = std::move(control);
    f.Caption = std::move(caption);
    f.Choices = std::move(choices);
    return f;
}

// Carries the same choices as a Radio; only Kind differs, and that makes AddField build a combo
// box and TPolicyIO read one.
TPolicyField Choice(std::string control, std::string caption, std::vector<TPolicyChoice> choices) {
    TPolicyField f = Radio(std::move(control), std::move(caption), std::move(choices));
    f.Kind = TPolicyField::TKind::Choice;
    return f;
}

// Keeps Number's default Amount grammar, but AddField adds no key filter for a Text field and
// TPolicyIO::Text returns the raw text.
TPolicyField Text(std::string control, std::string label, std::string caption) {
    TPolicyField f = Number(std::move(control), std::move(label), std::move(caption));
    f.Kind = TPolicyField::TKind::Text;
    return f;
}

// Code is what is sent and Caption what is shown; each code here is a single letter.
const std::vector<TPolicyChoice>& QuotaTypeChoices() {
    static const std::vector<TPolicyChoice> choices = {
        {"无限制", "U"}, {"手动配额", "H"}, {"天", "D"}, {"周", "W"},
        {"月", "M"},     {"季", "Q"},       {"年", "Y"},
    };
    return choices;
}

const std::vector<TPolicyChoice>& DenyColorChoices() {
    // Each deny table opens with an empty code. A field built from it starts on its first code, so
    // it starts on that empty one.
    static const std::vector<TPolicyChoice> choices = {{"无", ""}, {"黑白", "N"}, {"彩色", "Y"}};
    return choices;
}

const std::vector<TPolicyChoice>& DenyOrientationChoices() {
    static const std::vector<TPolicyChoice> choices = {{"无", ""}, {"纵向", "P"}, {"横向", "L"}};
    return choices;
}

const std::vector<TPolicyChoice>& DenyDuplexChoices() {
    static const std::vector<TPolicyChoice> choices = {{"无", ""}, {"单面", "N"}, {"双面", "Y"}};
    return choices;
}

// Here Code is the text appended to the page mark, not a code the server checks.
const std::vector<TPolicyChoice>& PageMarkPlaceholders() {
    static const std::vector<TPolicyChoice> choices = {
        {"打印机", "打印机:[Printer]"},
        {"打印端口", "打印端口:[Printer Port]"},
        {"打印服务器", "打印服务器:[Printer Server Name]"},
        {"计算机", "计算机:[Computer]"},
        {"用户", "用户:[User]"},
        {"IP", "IP:[IP]"},
        {"MAC", "MAC:[MAC]"},
        {"文档", "文档:[Document]"},
        {"打印时间", "打印时间:[Submit Time]"},
    };
    return choices;
}

// Seven names in a fixed order, so an index picks a day.
const std::vector<std::string>& WeekDayNames() {
    static const std::vector<std::string> names = {"星期一", "星期二", "星期三", "星期四",
                                                   "星期五", "星期六", "星期日"};
    return names;
}

// First gathers every tab's page into a set, then checks each LoadOrder name against that set and
// against the names already seen, then reports each tab that is never named. Tabs A and B with the
// order A, A, C give three faults: "C" names no tab, "A" is named twice, and B would never load. A
// name that is both unknown and repeated yields two faults.
std::vector<std::string> LoadOrderFaults(const TPolicyPageDef& page) {
    std::vector<std::string> faults;
    std::set<std::string> tabs, named;
    for (const TPolicyTabDef& tab : page.Tabs) {
        tabs.insert(tab.Page);
    }
    for (const std::string& name : page.LoadOrder) {
        if (!tabs.count(name)) {
            faults.push_back(page.Name + ": the load order names " + name + ", no tab of the page");
        }
        // insert's second member is false when the name was already in the set, which is how a
        // second mention is caught.
        if (!named.insert(name).second) {
            faults.push_back(page.Name + ": the load order names " + name + " twice");
        }
    }
    for (const TPolicyTabDef& tab : page.Tabs) {
        if (!named.count(tab.Page)) {
            faults.push_back(page.Name + ": " + tab.Page + " (" + tab.Title +
                             ") is not in the load order and would never load");
        }
    }
    return faults;
}

}  // namespace vl
