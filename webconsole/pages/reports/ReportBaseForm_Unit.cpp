/*
 * Builds the page every report shares from its TReportPageDef: a tool bar of choice lists, a time
 * range and a submit button, then a chart region and the data grid beneath it. A submit turns the
 * choices into a TReportCall, clears the old result, and runs the report as long work on a leased
 * connection. That work gathers the chart's bytes and up to MaxRows rows into a TReportResult.
 * ShowResult applies the result on a later request of the page: it shows the chart or an alert,
 * loads the rows into the grid and lays out the columns through ShowColumns. The report's kind
 * decides which controls are hidden.
 */
#include "webconsole/pages/reports/ReportBaseForm_Unit.h"

#include <algorithm>

#include "common/GroupNames.h"
#include "webconsole/toolkit/ConsoleConfig.h"
#include "webconsole/toolkit/PageRoutines.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {

namespace {

// Fills a choice list with the given choices in order and selects the one at position selected.
// Items.at throws std::out_of_range when selected is past the end, for example 3 with three
// choices.
TIWComboBox* AddChoice(TIWAppForm& form, TIWControl* parent, const std::string& name,
                       const std::vector<TReportChoice>& choices, int selected) {
    auto* box = form.Add<TIWComboBox>(parent, name);
    for (const TReportChoice& c : choices) {
        box->Items.push_back({c.Text, c.Value});
    }
    box->Value = box->Items.at(static_cast<size_t>(selected)).Value;
    return box;
}

TIWLabel* AddLabel(TIWAppForm& form, TIWControl* parent, const std::string& name,
                   const std::string& caption) {
    auto* label = form.Add<TIWLabel>(parent, name);
    label->Caption = caption;
    return label;
}

}  // namespace

// The grid is made before the tool bar and the chart. Cross reports start their scope list at
// kCrossDefaultScope, the others at position 0.
TReportBaseForm::TReportBaseForm(TIWUserSession& session, const TReportPageDef& def)
    : TDBGridFormBase(session, def.Name), def_(def) {
    Title = std::string("Vellumark - ") + def.Caption;
    MakeReportGrid();
    // The progress line is the report's: the grid reads its rows at once.
    WebDBGrid->Progress = nullptr;
    WorkProgress->Interval = 250;

    auto* bar = IWRegion2;
    LabelCountType = AddLabel(*this, bar, "LabelCountType", "合计类型");
    CombCountType = Add<TIWComboBox>(bar, "CombCountType");
    // The count type values are the positions as text ("0", "1", and so on) rather than the types'
    // own values, so each value matches its ItemIndex.
    for (size_t i = 0; i < def.Types.size(); ++i) {
        CombCountType->Items.push_back({def.Types[i].Text, std::to_string(i)});
    }
    CombCountType->Value = std::string(1, '0');  // not a literal: a false -Wrestrict at -O3
    LabelGrapType = AddLabel(*this, bar, "LabelGrapType", "图表类型");
    CombGrapType = AddChoice(*this, bar, "CombGrapType", GrapTypeChoices(), 0);
    LabelDataDisp = AddLabel(*this, bar, "LabelDataDisp", "数据显示");
    CombDataDisp = AddChoice(*this, bar, "CombDataDisp", DataDispChoices(), 0);
    const bool cross = def.Kind == TReportKind::Cross;
    CombCountScope = AddChoice(*this, bar, "CombCountScope", CountScopeChoices(),
                               cross ? kCrossDefaultScope : 0);

    Range = std::make_unique<TTimeRange>(*this, bar);
    Range->StartTime->SubmitTo = "ButSubmit";
    Range->StopTime->SubmitTo = "ButSubmit";
    ButSubmit =
        AddButton(bar, "ButSubmit", "提交", "vl-button vl-tool", [this] { ButSubmitClick(); });

    // The chart sits above the grid; resized with the page.
    IWRegionChart = Add<TIWRegion>(Content, "IWRegionChart");
    IWRegionChart->CssClass = "vl-reportchart";
    IWRegionChart->Resize.FillLess = 207;
    ImageReportChart = Add<TIWImage>(IWRegionChart, "ImageReportChart");
    ImageReportChart->CssClass = "vl-reportimage";
    ImageReportChart->Width = 400;
    ImageReportChart->Height = 250;
    ImageReportChart->Resize.CentreLess = 207;
    ImageReportChart->Resize.CentreMinus = 200;
    // Tool bar, chart, then the grid.
    auto& children = Content->Children;
    auto chart = std::find_if(children.begin(), children.end(),
                              [&](const auto& c) { return c.get() == IWRegionChart; });
    auto grid = std::find_if(children.begin(), children.end(),
                             [&](const auto& c) { return c.get() == WebDBGrid; });
    // Moves the chart region, which was added last, in front of the grid. With children [...,
    // grid, chart], rotating [grid, chart+1) around chart gives [..., chart, grid]. This needs
    // both to be found and the grid to come before the chart.
    std::rotate(grid, chart, chart + 1);

    switch (def.Kind) {
        case TReportKind::Simple:
            CombCountScope->Visible = false;
            LabelDataDisp->Visible = false;
            CombDataDisp->Visible = false;
            break;
        case TReportKind::Cross:
            LabelGrapType->Visible = false;
            CombGrapType->Visible = false;
            IWRegionChart->Visible = false;
            break;
        case TReportKind::Sum:
            CombCountScope->Visible = false;
            break;
    }
}

// Reads each list's position rather than its value, and the range's texts as typed.
// ChooseReportCall decides whether they are valid.
TReportChoices TReportBaseForm::Choices() const {
    TReportChoices c;
    c.CountType = CombCountType->ItemIndex();
    c.GrapType = CombGrapType->ItemIndex();
    c.DataDisp = CombDataDisp->ItemIndex();
    c.CountScope = CombCountScope->ItemIndex();
    const TTimeRangeTexts range = Range->Texts();
    c.Start = range.Start;
    c.Stop = range.Stop;
    return c;
}

// Only a non-empty detail goes to the session's error log, tagged with the page's name; showing
// the alert is left to the caller.
void TReportBaseForm::LogDetail(const TAlertText& text) const {
    if (!text.Detail.empty()) {
        Session.Log().WriteError(kEvtPageError, "page " + Name() + ": " + text.Detail);
    }
}

// What a report's run brings back to its page.
struct TReportResult {
    bool Ok = false;
    std::string Chart;      // the chart's bytes (a PNG), empty for none
    TAlertText ChartError;  // why a chart the server made was not fetched
    std::vector<TDataPacket::Field> Fields;
    std::vector<std::vector<json>> Rows;
    // Taken from the reader's Cut after a read limited to MaxRows; ShowResult shows LabelCut when
    // it is set.
    bool Cut = false;
};

// If choosing the call or leasing the connection throws, the old result and the button are left
// untouched. Once cleared, the submit button stays disabled until the apply step enables it again.
void TReportBaseForm::ButSubmitClick() {
    // Everything is checked before anything is called or cleared.
    const TReportCall call = ChooseReportCall(def_, Choices());
    auto lease = Session.LeaseConnection();
    const size_t maxRows = Session.Config().MaxRows;
    const std::string provider =
        def_.Kind == TReportKind::Simple ? "DSP_Reports" : "DSP_CrossTableCount";
    // The old result goes at once: a failed report never leaves its chart or
    // rows beside the new choices.
    ClearGridColumns();
    WebDBGrid->Close();
    ImageReportChart->Source.clear();
    LabelCut->Visible = false;
    ButSubmit->Enabled = false;
    // The call, the rows' read and the chart's fetch run on a connection of
    // the session's own, off the request threads; the page shows the run.
    WorkProgress->Work.Start(std::string("正在统计") + def_.Caption, [this, call, lease, maxRows,
                                                                      provider](TWorkProgress& p) {
        // The work captures copies of the call, the lease, the row limit and the provider name, so
        // it needs nothing from the page until it applies.
        lease->AbortWith(p);
        auto result = std::make_shared<TReportResult>();
        TAlertText error;
        try {
            std::string png;
            // A false answer is kept in Ok rather than thrown, so the rows are still read;
            // ShowResult then shows its generic alert.
            result->Ok = CallReport(lease->Connection(), call, png);
            if (!png.empty()) {
                // Fetched (and so deleted on the server) also when the
                // page has gone meanwhile.
                try {
                    result->Chart = FetchServerPicture(lease->FtpClient(), png);
                } catch (const std::exception& e) {
                    result->ChartError = AlertOf(e);
                }
            }
            // A cancelled work skips reading the rows, but by then it has already fetched the
            // chart. An exception in the call or the read becomes an alert through AlertOf.
            // ChartError covers only the fetch, so the rows still load without the chart.
            if (!p.Cancelled()) {
                TGridDataSet read;
                read.RowsByPosition = true;
                read.Open(lease->Connection(), "TReports", provider, maxRows);
                result->Fields = read.Fields();
                result->Cut = read.Cut();
                for (const auto& row : read.Rows()) {
                    result->Rows.push_back(read.Values(row));
                }
            }
        } catch (const std::exception& e) {
            error = AlertOf(e);
        }
        // Applied on the page's own request; dropped with a page switch.
        return TLongWork::TApply([this, call, result, error] {
            ButSubmit->Enabled = true;
            if (!error.Alert.empty()) {
                LogDetail(error);
                Session.Answer().Alert = "报表没有生成：" + error.Alert;
                return;
            }
            ShowResult(call, *result);
        });
    });
}

// At most one of the alerts or the chart follows. Without Ok it gives the server-log alert; with
// Ok, the chart is shown when bytes came, and otherwise a fetch error is logged and alerted. Rows
// and columns are applied in every case, so a failed report still shows its column titles over
// whatever rows came, possibly none.
void TReportBaseForm::ShowResult(const TReportCall& call, const TReportResult& result) {
    if (!result.Ok) {
        Session.Answer().Alert = "报表没有生成，服务器的事件日志里有原因。";
    } else if (!result.Chart.empty()) {
        ShowServerPicture(Session, *ImageReportChart, result.Chart);
    } else if (!result.ChartError.Alert.empty()) {
        LogDetail(result.ChartError);
        Session.Answer().Alert = "报表的图表没有取到：" + result.ChartError.Alert;
    }
    // The grid's data set is told the rows are positional before Assign, matching how the work
    // read them.
    WebDBGrid->DataSet.RowsByPosition = true;
    WebDBGrid->DataSet.Assign(result.Fields, result.Rows);
    WebDBGrid->Changed();
    std::vector<std::string> fields;
    for (const auto& f : result.Fields) {
        fields.push_back(f.Name);
    }
    ShowColumns(ReportColumns(call, fields));
    // The same MaxRows fills both numbers, so 5000 gives 报表超过 5000 行，只显示了前 5000 行. The caption is
    // set even while the label is hidden.
    const std::string max = std::to_string(Session.Config().MaxRows);
    LabelCut->Visible = result.Cut;
    LabelCut->Caption = "报表超过 " + max + " 行，只显示了前 " + max + " 行；请缩小时间范围。";
}

void TReportBaseForm::ShowColumns(const TReportLayout& layout) {
    WebDBGrid->RowNumberWidth = layout.RowNumberPixels;
    for (const TReportColumn& c : layout.Columns) {
        // Pixels chooses the unit of Width: absolute pixels when it is set, a percent otherwise.
        const TWidthType width = c.Pixels ? TWidthType::wtAbsolute : TWidthType::wtPercent;
        // A field the report does not serve (a failed one serves none) keeps
        // its title over no rows.
        TGridColumn& column = c.FieldPos < 0
                                  ? AddGridColumn(c.Title, c.Field, TColumnType::ctNormal, c.Align,
                                                  c.Width, TEditorKind::None)
                                  : AddGridColumnAt(c.Title, static_cast<size_t>(c.FieldPos),
                                                    c.Align, width, c.Width);
        // WidthType is set again after creation because AddGridColumn is given no width type.
        column.WidthType = width;
        column.DisplayFormat = c.DisplayFormat;
        // Group name columns show FieldValueText of the value's text for their field instead of
        // the raw value.
        if (c.GroupNames) {
            column.GetText = [field = c.Field](const json& v) {
                return FieldValueText(field, ValueText(v));
            };
        }
    }
}

}  // namespace vl
