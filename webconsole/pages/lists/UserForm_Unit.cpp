// The user list and the user group list.

#include "client/ServerProxyClass.h"
#include "common/TextRoutines.h"
#include "webconsole/pages/PageTable.h"
#include "webconsole/pages/lists/ListPages.h"
#include "webconsole/toolkit/ConsoleConfig.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {

namespace {

using enum TColumnType;
using enum TColumnAlign;
using enum TEditorKind;

std::string Str(const json& v) {
    return ValueText(v);
}

}  // namespace

const TGridPageDecl& UserPageDecl() {
    // Only UserFullName is a plain text editor. UserName and UserType can't be edited in the grid.
    // The group column's choices come per row from OnEditRow, not from the column.
    static const TGridPageDecl decl{
        .Name = "UserForm",
        .Title = "所有用户",
        .ClassName = "TUsers",
        .Provider = "DSP_Users",
        .OutPutTable = [](TRemoteConnection& c,
                          const std::string& filter) { TUsersClient(&c).OutPutTable(filter); },
        .Columns = {{"用户名", "UserName", ctLink, taCenter, 10, None},
                    {"用户全名", "UserFullName", ctNormal, taCenter, 10, Text},
                    {"用户类型", "UserType", ctNormal, taCenter, 8, None},
                    // Shown by the group's name, looked up by the page.
                    {"组名", "GroupID", ctLink, taCenter, 10, Choice},
                    {"总任务数", "TotalJobs", ctNormal, taCenter, 8, WholeNumber},
                    {"总页数", "TotalPages", ctNormal, taCenter, 8, WholeNumber},
                    {"总费用(￥)", "TotalCost", ctNormal, taRightJustify, 10, Decimal, "0.000"},
                    {"当前余额(￥)", "CurrentQuota", ctNormal, taRightJustify, 10, Decimal,
                     "0.000"},
                    {"加入日期", "AddDate", ctNormal, taCenter, 15, None}},
        .FilterBar = {"EdtQueryLimitUserName", "LabelUserName", "用户名"},
    };
    return decl;
}

const TGridPageDecl& GroupPageDecl() {
    // GroupType offers only COMPUTER and USER, each shown and stored as the same text. OnPost
    // demands one of them for a new row.
    static const TGridPageDecl decl{
        .Name = "GroupForm",
        .Title = "用户组",
        .ClassName = "TGroups",
        .Provider = "DSP_Groups",
        .OutPutTable = [](TRemoteConnection& c,
                          const std::string& filter) { TGroupsClient(&c).OutPutTable(filter); },
        .Columns = {{"组名", "GroupName", ctLink, taCenter, 20, Text, "",
                     [](const json& v) { return UserGroupNameText(Str(v)); }},
                    {"域名", "DomainName", ctNormal, taCenter, 15, Text},
                    {"组类型",
                     "GroupType",
                     ctNormal,
                     taCenter,
                     10,
                     Choice,
                     "",
                     {},
                     std::nullopt,
                     {{"COMPUTER", "COMPUTER"}, {"USER", "USER"}}},
                    {"总任务数", "TotalJobs", ctNormal, taCenter, 10, WholeNumber},
                    {"总页数", "TotalPages", ctNormal, taCenter, 10, WholeNumber},
                    {"总费用(￥)", "TotalCost", ctNormal, taRightJustify, 10, Decimal, "0.000"},
                    {"加入日期", "AddDate", ctNormal, taCenter, 20, None}},
        .FilterBar = {"EdtQueryLimitGroupName", "LabelPrinterName", "组名"},
        .AddButton = true,
    };
    return decl;
}

TUserForm::TUserForm(TIWUserSession& session) : TDBGridFormBase(session, UserPageDecl()) {
    // CDS_Groups: every user group, read once for this page.
    TGroupsClient(&Connection()).OutPutTable("");
    TGridDataSet groups;
    groups.Open(Connection(), "TGroups", "DSP_Groups", Session.Config().MaxRows);
    for (const auto& row : groups.Rows()) {
        TGroupChoice g{Str(groups.Value(row, "GroupID")), Str(groups.Value(row, "GroupName")),
                       Str(groups.Value(row, "GroupType"))};
        // A repeated ID keeps the last name in the map, while groups_ keeps every row.
        groupNames_[g.ID] = g.Name;
        groups_.push_back(std::move(g));
    }
    // Unlike the printer list, no Choices are set on the column, because the editor's items change
    // with the edited row.
    TGridColumn& group = Column("GroupID");
    group.GetText = [this](const json& v) {
        auto it = groupNames_.find(Str(v));
        return it == groupNames_.end() ? std::string() : UserGroupNameText(it->second);
    };
    group.SortByText = true;
    ButQueryClick();
}

void TUserForm::OnEditRow(const TGridDataSet::Row* row) {
    // A user moves only to a group of its own type.
    TGridCellEditor* editor = EditorOf("GroupID");
    // The list is rebuilt for each row. For example, a user of type USER is offered only groups of
    // type USER. A new row (null) has an empty type, so only groups with an empty type are
    // offered.
    editor->Items.clear();
    const std::string type =
        row == nullptr ? std::string() : Str(WebDBGrid->DataSet.Value(*row, "UserType"));
    for (const auto& g : groups_) {
        if (g.Type == type) {
            editor->Items.push_back({UserGroupNameText(g.Name), g.ID});
        }
    }
    ChosenGroupID = row == nullptr ? std::string() : Str(WebDBGrid->DataSet.Value(*row, "GroupID"));
}

void TUserForm::OnPost(TGridPost& post) {
    auto it = post.Values.find("GroupID");
    // As on the printer list, only a post that carries GroupID changes the chosen group, and every
    // post gets UpdateDate.
    if (it != post.Values.end()) {
        ChosenGroupID = Str(it->second);
    }
    post.Values["UpdateDate"] = NowText();
}

void TUserForm::OnLinkClick(const std::string& field, const TGridDataSet::Row& row) {
    // The user's name opens the user setup page with that user selected, and the group cell
    // filters the list by that group.
    if (field == "UserName") {
        Session.SelectUser(Str(WebDBGrid->DataSet.Value(row, "UserID")),
                           Str(WebDBGrid->DataSet.Value(row, "UserName")));
        Session.Move(NewUserSetupForm);
    } else if (field == "GroupID") {
        FilterByCell(field, row);
    }
}

TGroupForm::TGroupForm(TIWUserSession& session) : TDBGridFormBase(session, GroupPageDecl()) {
    // The group list has no lookups to read, so it queries at once.
    ButQueryClick();
}

void TGroupForm::OnPost(TGridPost& post) {
    CheckNameGiven(post, "GroupName", "组名：不能为空。");
    auto type = post.Values.find("GroupType");
    // The type comes from the post when it was changed, else from the stored row, else empty. A
    // new row with no type picked therefore ends up with an empty type and throws.
    const std::string groupType = type != post.Values.end() ? Str(type->second)
                                  : post.Row != nullptr
                                      ? Str(WebDBGrid->DataSet.Value(*post.Row, "GroupType"))
                                      : std::string();
    // Only new rows must have one of the two types; an existing row is not checked here.
    if (post.IsNew && groupType != "COMPUTER" && groupType != "USER") {
        throw TPageError("组类型：请选择 COMPUTER 或 USER。");
    }
    // The domain is kept whatever the type: jobs find computers as users,
    // through their group's domain; the server refuses an empty one.
    StampGroupPost(post, "GroupID");
}

void TGroupForm::OnEditRow(const TGridDataSet::Row* row) {
    // Only a new row gets the proposed domain; an editor for an existing row is left as it is.
    if (row == nullptr) {
        EditorOf("DomainName")->Text = SharedDomain();
    }
}

std::string TGroupForm::SharedDomain() const {
    std::string shared;
    // Deleted rows and blank domains are skipped. The first remaining domain's spelling is
    // returned.
    for (const auto& row : WebDBGrid->DataSet.Rows()) {
        // As stored: jobs compare the domain as it is.
        const std::string domain = Str(WebDBGrid->DataSet.Value(row, "DomainName"));
        if (row.Status == TGridDataSet::TStatus::Deleted || Trim(domain).empty()) {
            continue;
        }
        // For example, "CORP" then "corp" gives "CORP", while "CORP" then "LAB" gives empty.
        if (shared.empty()) {
            shared = domain;
        } else if (!SameTextAscii(shared, domain)) {
            return {};  // several domains: the administrator chooses
        }
    }
    return shared;
}

void TGroupForm::OnLinkClick(const std::string& field, const TGridDataSet::Row& row) {
    if (field != "GroupName") {
        return;
    }
    // A group's name opens the user setup page with the group selected. Links on other fields do
    // nothing.
    Session.SelectGroup(Str(WebDBGrid->DataSet.Value(row, "GroupID")),
                        Str(WebDBGrid->DataSet.Value(row, "GroupName")));
    Session.Move(NewUserSetupForm);
}

}  // namespace vl
