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

TPrinterForm::TPrinterForm(TIWUserSession& session) : TDBGridFormBase(session, "PrinterForm") {
    Title = "Vellumark - 所有打印机";
    EdtQueryLimitPrinterName =
        AddFilterBar("EdtQueryLimitPrinterName", "LabelPrinterName", "打印机名");
    ButQuery->OnClick = [this](const std::string&) { ButQueryClick(); };

    // CDS_PrinterGroup: every printer group, read once for this page.
    TPrinterGroupClient(&Connection()).OutPutTable("");
    TGridDataSet groups;
    groups.Open(Connection(), "TPrinterGroup", "DSP_PrinterGroup", Session.Config().MaxRows);
    for (const auto& row : groups.Rows()) {
        TGroupChoice g{Str(groups.Value(row, "PrinterGroupID")),
                       Str(groups.Value(row, "PrinterGroupName")),
                       {}};
        groupNames_[g.ID] = g.Name;
        groups_.push_back(std::move(g));
    }

    AddGridColumn("打印机名称", "PrinterName", ctLink, taLeftJustify, 16, Text);
    AddGridColumn("打印端口", "PrinterPort", ctNormal, taLeftJustify, 16, None);
    TGridColumn& group =
        AddGridColumn("打印机组", "PrinterGroupID", ctLink, taLeftJustify, 14, Choice);
    group.GetText = [this](const json& v) {
        auto it = groupNames_.find(Str(v));
        return it == groupNames_.end() ? std::string() : PrinterGroupNameText(it->second);
    };
    group.SortByText = true;
    AddGridColumn("总任务数", "TotalJobs", ctNormal, taCenter, 8, WholeNumber);
    AddGridColumn("总页数", "TotalPages", ctNormal, taCenter, 7, WholeNumber);
    AddGridColumn("总费用(￥)", "TotalCost", ctNormal, taRightJustify, 9, Decimal).DisplayFormat =
        "0.000";
    // DPI is stored as a whole number.
    AddGridColumn("DPI", "DPI", ctNormal, taCenter, 9, WholeNumber);
    AddGridColumn("加入日期", "AddDate", ctNormal, taCenter, 11, None);
    for (const auto& g : groups_) {
        Column(5).Choices.push_back({PrinterGroupNameText(g.Name), g.ID});
    }
    ButQueryClick();
}

void TPrinterForm::ButQueryClick() {
    WebDBGrid->RowCount = ChosenRowCount();
    TPrintersClient(&Connection()).OutPutTable(EdtQueryLimitPrinterName->Text);
    OpenDataSet("TPrinters", "DSP_Printers");
}

void TPrinterForm::OnEditRow(const TGridDataSet::Row* row) {
    ChosenGroupID =
        row == nullptr ? std::string() : Str(WebDBGrid->DataSet.Value(*row, "PrinterGroupID"));
}

void TPrinterForm::OnPost(TGridPost& post) {
    // The group is the one picked in this row's list; no pick keeps it.
    auto it = post.Values.find("PrinterGroupID");
    if (it != post.Values.end()) {
        ChosenGroupID = Str(it->second);
    }
    post.Values["UpdateDate"] = NowText();
}

void TPrinterForm::OnLinkClick(size_t column, const TGridDataSet::Row& row) {
    if (column == 3) {
        Session.SelectPrinter(Str(WebDBGrid->DataSet.Value(row, "PrinterID")),
                              Str(WebDBGrid->DataSet.Value(row, "PrinterName")));
        Session.Move(NewPrinterSetupForm);
    } else if (column == 5) {
        FilterByCell(column, row, "PrinterGroupID");
    }
}

TPrinterGroupForm::TPrinterGroupForm(TIWUserSession& session)
    : TDBGridFormBase(session, "PrinterGroupForm") {
    Title = "Vellumark - 打印机组";
    EdtQueryLimitGroupName =
        AddFilterBar("EdtQueryLimitGroupName", "LabelPrinterName", "打印机组名");
    ButQuery->OnClick = [this](const std::string&) { ButQueryClick(); };
    ButAddAndPost = Add<TIWButton>(IWRegion2, "ButAddAndPost");
    ButAddAndPost->Caption = "增加";
    ButAddAndPost->CssClass = "vl-button vl-tool";
    ButAddAndPost->OnClick = [this](const std::string&) { AppendRow(); };

    AddGridColumn("打印机组名", "PrinterGroupName", ctLink, taCenter, 20, Text).GetText =
        [](const json& v) { return PrinterGroupNameText(Str(v)); };
    AddGridColumn("说明", "PrinterGroupDesc", ctNormal, taLeftJustify, 30, Text).GetText =
        [](const json& v) { return PrinterGroupDescText(Str(v)); };
    AddGridColumn("总任务数", "TotalJobs", ctNormal, taCenter, 10, WholeNumber);
    AddGridColumn("总页数", "TotalPages", ctNormal, taCenter, 10, WholeNumber);
    AddGridColumn("总费用(￥)", "TotalCost", ctNormal, taRightJustify, 10, Decimal).DisplayFormat =
        "0.000";
    AddGridColumn("加入日期", "AddDate", ctNormal, taCenter, 17, None);
    ButQueryClick();
}

void TPrinterGroupForm::ButQueryClick() {
    WebDBGrid->RowCount = ChosenRowCount();
    TPrinterGroupClient(&Connection()).OutPutTable(EdtQueryLimitGroupName->Text);
    OpenDataSet("TPrinterGroup", "DSP_PrinterGroup");
}

void TPrinterGroupForm::OnPost(TGridPost& post) {
    CheckGroupName(post, "PrinterGroupName", "打印机组名：不能为空。");
    StampGroupPost(post, "PrinterGroupID");
}

void TPrinterGroupForm::OnLinkClick(size_t column, const TGridDataSet::Row& row) {
    if (column != 3) {
        return;
    }
    Session.SelectPrinterGroup(Str(WebDBGrid->DataSet.Value(row, "PrinterGroupID")),
                               Str(WebDBGrid->DataSet.Value(row, "PrinterGroupName")));
    Session.Move(NewPrinterSetupForm);
}

}  // namespace vl
