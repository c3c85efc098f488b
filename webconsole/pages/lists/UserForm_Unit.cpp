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

TUserForm::TUserForm(TIWUserSession& session) : TDBGridFormBase(session, "UserForm") {
    Title = "Vellumark - 所有用户";
    EdtQueryLimitUserName = AddFilterBar("EdtQueryLimitUserName", "LabelUserName", "用户名");
    ButQuery->OnClick = [this](const std::string&) { ButQueryClick(); };

    // CDS_Groups: every user group, read once for this page.
    TGroupsClient(&Connection()).OutPutTable("");
    TGridDataSet groups;
    groups.Open(Connection(), "TGroups", "DSP_Groups", Session.Config().MaxRows);
    for (const auto& row : groups.Rows()) {
        TGroupChoice g{Str(groups.Value(row, "GroupID")), Str(groups.Value(row, "GroupName")),
                       Str(groups.Value(row, "GroupType"))};
        groupNames_[g.ID] = g.Name;
        groups_.push_back(std::move(g));
    }

    AddGridColumn("用户名", "UserName", ctLink, taCenter, 10, None);
    AddGridColumn("用户全名", "UserFullName", ctNormal, taCenter, 10, Text);
    AddGridColumn("用户类型", "UserType", ctNormal, taCenter, 8, None);
    TGridColumn& group = AddGridColumn("组名", "GroupID", ctLink, taCenter, 10, Choice);
    group.GetText = [this](const json& v) {
        auto it = groupNames_.find(Str(v));
        return it == groupNames_.end() ? std::string() : UserGroupNameText(it->second);
    };
    group.SortByText = true;
    AddGridColumn("总任务数", "TotalJobs", ctNormal, taCenter, 8, WholeNumber);
    AddGridColumn("总页数", "TotalPages", ctNormal, taCenter, 8, WholeNumber);
    AddGridColumn("总费用(￥)", "TotalCost", ctNormal, taRightJustify, 10, Decimal).DisplayFormat =
        "0.000";
    AddGridColumn("当前余额(￥)", "CurrentQuota", ctNormal, taRightJustify, 10, Decimal)
        .DisplayFormat = "0.000";
    AddGridColumn("加入日期", "AddDate", ctNormal, taCenter, 15, None);
    ButQueryClick();
}

void TUserForm::ButQueryClick() {
    WebDBGrid->RowCount = ChosenRowCount();
    TUsersClient(&Connection()).OutPutTable(EdtQueryLimitUserName->Text);
    OpenDataSet("TUsers", "DSP_Users");
}

void TUserForm::OnEditRow(const TGridDataSet::Row* row) {
    // A user moves only to a group of its own type.
    TGridCellEditor* editor = EditorOf(6);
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
    if (it != post.Values.end()) {
        ChosenGroupID = Str(it->second);
    }
    post.Values["UpdateDate"] = NowText();
}

void TUserForm::OnLinkClick(size_t column, const TGridDataSet::Row& row) {
    if (column == 3) {
        Session.SelectUser(Str(WebDBGrid->DataSet.Value(row, "UserID")),
                           Str(WebDBGrid->DataSet.Value(row, "UserName")));
        Session.Move(NewUserSetupForm);
    } else if (column == 6) {
        FilterByCell(column, row, "GroupID");
    }
}

TGroupForm::TGroupForm(TIWUserSession& session) : TDBGridFormBase(session, "GroupForm") {
    Title = "Vellumark - 用户组";
    EdtQueryLimitGroupName = AddFilterBar("EdtQueryLimitGroupName", "LabelPrinterName", "组名");
    ButQuery->OnClick = [this](const std::string&) { ButQueryClick(); };
    ButAddAndPost = Add<TIWButton>(IWRegion2, "ButAddAndPost");
    ButAddAndPost->Caption = "增加";
    ButAddAndPost->CssClass = "vl-button vl-tool";
    ButAddAndPost->OnClick = [this](const std::string&) { AppendRow(); };

    AddGridColumn("组名", "GroupName", ctLink, taCenter, 20, Text).GetText = [](const json& v) {
        return UserGroupNameText(Str(v));
    };
    AddGridColumn("域名", "DomainName", ctNormal, taCenter, 15, Text);
    AddGridColumn("组类型", "GroupType", ctNormal, taCenter, 10, Choice).Choices = {
        {"COMPUTER", "COMPUTER"}, {"USER", "USER"}};
    AddGridColumn("总任务数", "TotalJobs", ctNormal, taCenter, 10, WholeNumber);
    AddGridColumn("总页数", "TotalPages", ctNormal, taCenter, 10, WholeNumber);
    AddGridColumn("总费用(￥)", "TotalCost", ctNormal, taRightJustify, 10, Decimal).DisplayFormat =
        "0.000";
    AddGridColumn("加入日期", "AddDate", ctNormal, taCenter, 20, None);
    ButQueryClick();
}

void TGroupForm::ButQueryClick() {
    WebDBGrid->RowCount = ChosenRowCount();
    TGroupsClient(&Connection()).OutPutTable(EdtQueryLimitGroupName->Text);
    OpenDataSet("TGroups", "DSP_Groups");
}

void TGroupForm::OnPost(TGridPost& post) {
    CheckGroupName(post, "GroupName", "组名：不能为空。");
    auto type = post.Values.find("GroupType");
    const std::string groupType = type != post.Values.end() ? Str(type->second)
                                  : post.Row != nullptr
                                      ? Str(WebDBGrid->DataSet.Value(*post.Row, "GroupType"))
                                      : std::string();
    if (post.IsNew && groupType != "COMPUTER" && groupType != "USER") {
        throw TPageError("组类型：请选择 COMPUTER 或 USER。");
    }
    if (groupType == "COMPUTER") {
        post.Values["DomainName"] = "";
    }
    StampGroupPost(post, "GroupID");
}

void TGroupForm::OnLinkClick(size_t column, const TGridDataSet::Row& row) {
    if (column != 3) {
        return;
    }
    Session.SelectGroup(Str(WebDBGrid->DataSet.Value(row, "GroupID")),
                        Str(WebDBGrid->DataSet.Value(row, "GroupName")));
    Session.Move(NewUserSetupForm);
}

}  // namespace vl
