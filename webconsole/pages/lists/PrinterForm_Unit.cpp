// The printer list and the printer group list.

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

const TGridPageDecl& PrinterPageDecl() {
    // The group column stores the group's ID; the constructor supplies its shown text and its
    // choices. The decl sets no AddButton, unlike the group list's.
    static const TGridPageDecl decl{
        .Name = "PrinterForm",
        .Title = "所有打印机",
        .ClassName = "TPrinters",
        .Provider = "DSP_Printers",
        .OutPutTable = [](TRemoteConnection& c,
                          const std::string& filter) { TPrintersClient(&c).OutPutTable(filter); },
        // With the grid's own columns the widths fit a 1440-pixel window, the
        // date and time whole.
        .Columns = {{"打印机名称", "PrinterName", ctLink, taLeftJustify, 15, Text},
                    {"打印端口", "PrinterPort", ctNormal, taLeftJustify, 13, None},
                    // Shown by the group's name, looked up by the page.
                    {"打印机组", "PrinterGroupID", ctLink, taLeftJustify, 12, Choice},
                    {"总任务数", "TotalJobs", ctNormal, taCenter, 7, WholeNumber},
                    {"总页数", "TotalPages", ctNormal, taCenter, 7, WholeNumber},
                    {"总费用(￥)", "TotalCost", ctNormal, taRightJustify, 8, Decimal, "0.000"},
                    // DPI is stored as a whole number.
                    {"DPI", "DPI", ctNormal, taCenter, 6, WholeNumber},
                    {"加入日期", "AddDate", ctNormal, taCenter, 12, None}},
        .FilterBar = {"EdtQueryLimitPrinterName", "LabelPrinterName", "打印机名"},
    };
    return decl;
}

const TGridPageDecl& PrinterGroupPageDecl() {
    // The name and the description are shown through PrinterGroupNameText and PrinterGroupDescText
    // rather than as stored. AddButton lets new groups be added, and OnPost then stamps them.
    static const TGridPageDecl decl{
        .Name = "PrinterGroupForm",
        .Title = "打印机组",
        .ClassName = "TPrinterGroup",
        .Provider = "DSP_PrinterGroup",
        .OutPutTable =
            [](TRemoteConnection& c, const std::string& filter) {
                TPrinterGroupClient(&c).OutPutTable(filter);
            },
        .Columns = {{"打印机组名", "PrinterGroupName", ctLink, taCenter, 20, Text, "",
                     [](const json& v) { return PrinterGroupNameText(Str(v)); }},
                    {"说明", "PrinterGroupDesc", ctNormal, taLeftJustify, 30, Text, "",
                     [](const json& v) { return PrinterGroupDescText(Str(v)); }},
                    {"总任务数", "TotalJobs", ctNormal, taCenter, 10, WholeNumber},
                    {"总页数", "TotalPages", ctNormal, taCenter, 10, WholeNumber},
                    {"总费用(￥)", "TotalCost", ctNormal, taRightJustify, 10, Decimal, "0.000"},
                    {"加入日期", "AddDate", ctNormal, taCenter, 17, None}},
        .FilterBar = {"EdtQueryLimitGroupName", "LabelPrinterName", "打印机组名"},
        .AddButton = true,
    };
    return decl;
}

TPrinterForm::TPrinterForm(TIWUserSession& session) : TDBGridFormBase(session, PrinterPageDecl()) {
    // CDS_PrinterGroup: every printer group, read once for this page.
    TPrinterGroupClient(&Connection()).OutPutTable("");
    TGridDataSet groups;
    groups.Open(Connection(), "TPrinterGroup", "DSP_PrinterGroup", Session.Config().MaxRows);
    for (const auto& row : groups.Rows()) {
        TGroupChoice g{Str(groups.Value(row, "PrinterGroupID")),
                       Str(groups.Value(row, "PrinterGroupName")),
                       {}};
        // The map is keyed by ID, so a repeated ID keeps the last name, while groups_ keeps every
        // row.
        groupNames_[g.ID] = g.Name;
        groups_.push_back(std::move(g));
    }
    TGridColumn& group = Column("PrinterGroupID");
    group.GetText = [this](const json& v) {
        // An ID with no known group, such as an empty one, shows as empty text.
        auto it = groupNames_.find(Str(v));
        return it == groupNames_.end() ? std::string() : PrinterGroupNameText(it->second);
    };
    // Sorting uses the shown group name, not the stored ID.
    group.SortByText = true;
    for (const auto& g : groups_) {
        // Choices keep the served order: the shown name is the caption and the ID is the value
        // posted.
        group.Choices.push_back({PrinterGroupNameText(g.Name), g.ID});
    }
    ButQueryClick();
}

void TPrinterForm::OnEditRow(const TGridDataSet::Row* row) {
    // A new row (null) starts with no chosen group.
    ChosenGroupID =
        row == nullptr ? std::string() : Str(WebDBGrid->DataSet.Value(*row, "PrinterGroupID"));
}

void TPrinterForm::OnPost(TGridPost& post) {
    // The group is the one picked in this row's list; no pick keeps it.
    auto it = post.Values.find("PrinterGroupID");
    // A post that doesn't carry the group leaves ChosenGroupID as OnEditRow set it. Every post is
    // stamped with UpdateDate.
    if (it != post.Values.end()) {
        ChosenGroupID = Str(it->second);
    }
    post.Values["UpdateDate"] = NowText();
}

void TPrinterForm::OnLinkClick(const std::string& field, const TGridDataSet::Row& row) {
    // The printer's name opens its setup page with that printer selected, and the group cell
    // filters the list by that group. Any other link does nothing.
    if (field == "PrinterName") {
        Session.SelectPrinter(Str(WebDBGrid->DataSet.Value(row, "PrinterID")),
                              Str(WebDBGrid->DataSet.Value(row, "PrinterName")));
        Session.Move(NewPrinterSetupForm);
    } else if (field == "PrinterGroupID") {
        FilterByCell(field, row);
    }
}

TPrinterGroupForm::TPrinterGroupForm(TIWUserSession& session)
    : TDBGridFormBase(session, PrinterGroupPageDecl()) {
    // The group list needs no lookups, so it queries right away.
    ButQueryClick();
}

void TPrinterGroupForm::OnPost(TGridPost& post) {
    // The name is checked first, so an empty name throws before any key or date is stamped.
    CheckNameGiven(post, "PrinterGroupName", "打印机组名：不能为空。");
    StampGroupPost(post, "PrinterGroupID");
}

void TPrinterGroupForm::OnLinkClick(const std::string& field, const TGridDataSet::Row& row) {
    if (field != "PrinterGroupName") {
        return;
    }
    // A group's name opens the same setup page that a printer's name opens, with the group
    // selected instead.
    Session.SelectPrinterGroup(Str(WebDBGrid->DataSet.Value(row, "PrinterGroupID")),
                               Str(WebDBGrid->DataSet.Value(row, "PrinterGroupName")));
    Session.Move(NewPrinterSetupForm);
}

}  // namespace vl
