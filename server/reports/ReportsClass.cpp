/*
 * Runs the print reports for the TReports remote class. Each report method validates its time
 * bounds and queries either the PrintLogs table or the kept sums, choosing the query text by
 * report and database kind. It stores the rows in reports_ or crossTableCount_ and, for most
 * reports, draws a chart whose file name goes back in Png. The providers DSP_Reports and
 * DSP_CrossTableCount then serve those stored rows, so a client calls a report method first and
 * fetches its rows afterwards. Every call runs on the report thread pool. A failure is logged
 * under the report's event id, leaves the stored rows empty and returns false.
 */
#include "server/reports/ReportsClass.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <exception>
#include <functional>
#include <stdexcept>
#include <thread>

#include "common/EventLogs.h"
#include "common/RemoteInterface.h"
#include "common/TextRoutines.h"
#include "server/base/EventIds.h"
#include "server/data/DataModule.h"
#include "server/job/ServerContext.h"
#include "server/reports/ReportChart.h"
#include "server/reports/ReportsSums.h"

namespace vl {

namespace {

// A report's query can keep a core busy for seconds. Report calls run on
// threads of their own, half the cores (at least two), one report each, so that
// the other sessions' calls still find a core, a call thread and a database
// connection; the rest wait for one of these threads, holding none. They run at
// a lower priority (nice 10): on busy cores the pages and saves an
// administrator waits on, and the jobs, go before a report, which takes
// whatever is left.
void RunOnReportThreads(std::function<void()> call) {
    // Built on the first report call and kept until the program exits. 16 cores give 8 threads; 2
    // cores, or an unknown count of 0, give 2.
    static boost::asio::thread_pool threads(std::max(2u, std::thread::hardware_concurrency() / 2));
    // The call is moved into the task, and this function returns after queueing it.
    boost::asio::post(threads, [call = std::move(call)] {
        // Every thread of the pool; a failure leaves the usual priority.
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
        // Runs the call on the pool thread after the thread's priority has been lowered.
        call();
    });
}

// A key column of a simple report, named as in its query, with the type its values are read as.
struct TColumn {
    const char* Name;
    TFieldType Type;
};

// ValueField is the index of PageCount among the result columns: 2 after two keys and 1 after one.
// The first key, column 0, labels the chart.
struct TSimpleDef {
    const char* Text;  // nullptr: a time report, whose text depends on the database kind
    std::vector<TColumn> Keys;
    int ValueField;
    const char* Title;
    int EventId;
};

// The entries follow TSimpleReport's order, with the seven ranking and task reports first and the
// six time reports from TimeHour on. The two-key texts order by column 3 and the one-key texts by
// column 2; both are PageCount.
const TSimpleDef& SimpleDef(TSimpleReport report) {
    static const TSimpleDef defs[kSimpleReportCount] = {
        {"select distinct UserName, GroupName, sum(totalpages) as PageCount , sum(totalcost) as "
         "CostCount, count(jobid) as JobCount from PrintLogs where submittime >= :StartTime and "
         "submittime <= :StopTime group by UserName, GroupName order by 3 desc",
         {{"UserName", TFieldType::Text}, {"GroupName", TFieldType::Text}},
         2,
         "用户统计排名",
         kEvtCountSortUser},
        {"select distinct groupname, DomainName, sum(totalpages) as PageCount, sum(totalcost) as "
         "CostCount, count(jobid) as JobCount from PrintLogs where submittime >= :StartTime and "
         "submittime <= :StopTime group by groupname, DomainName order by 3 desc",
         {{"groupname", TFieldType::Text}, {"DomainName", TFieldType::Text}},
         2,
         "组统计排名",
         kEvtCountSortGroup},
        {"select distinct PrinterName, PrinterPort, sum(totalpages) as PageCount, sum(totalcost) "
         "as CostCount, count(jobid) as JobCount from PrintLogs where submittime >= :StartTime "
         "and submittime <= :StopTime group by PrinterName, PrinterPort order by 3 desc",
         {{"PrinterName", TFieldType::Text}, {"PrinterPort", TFieldType::Text}},
         2,
         "打印机统计排名",
         kEvtCountSortPrinter},
        {"select distinct DocType, sum(totalpages) as PageCount, sum(totalcost) as CostCount, "
         "count(jobid) as JobCount from PrintLogs where submittime >= :StartTime and submittime "
         "<= :StopTime group by DocType order by 2 desc",
         {{"DocType", TFieldType::Text}},
         1,
         "文档类型统计排名",
         kEvtCountTaskDocType},
        {"select distinct TotalPages, sum(totalpages) as PageCount, sum(totalcost) as CostCount, "
         "count(jobid) as JobCount from PrintLogs where submittime >= :StartTime and submittime "
         "<= :StopTime group by TotalPages order by 2 desc",
         {{"TotalPages", TFieldType::Integer}},
         1,
         "文档页数统计排名",
         kEvtCountTaskDocPage},
        {"select distinct PaperSize, sum(totalpages) as PageCount, sum(totalcost) as CostCount, "
         "count(jobid) as JobCount from PrintLogs where submittime >= :StartTime and submittime "
         "<= :StopTime group by PaperSize order by 2 desc",
         {{"PaperSize", TFieldType::Text}},
         1,
         "纸张大小统计排名",
         kEvtCountTaskPaperSize},
        {"select distinct Color, sum(totalpages) as PageCount, sum(totalcost) as CostCount, "
         "count(jobid) as JobCount from PrintLogs where submittime >= :StartTime and submittime "
         "<= :StopTime group by Color order by 2 desc",
         {{"Color", TFieldType::Text}},
         1,
         "打印色彩统计排名",
         kEvtCountTaskColor},
        {nullptr, {{"Hour", TFieldType::Integer}}, 1, "小时打印分析统计排名", kEvtCountTimeHour},
        {nullptr, {{"Day", TFieldType::Integer}}, 1, "日打印分析统计排名", kEvtCountTimeDay},
        {nullptr, {{"Week", TFieldType::Integer}}, 1, "周打印分析统计排名", kEvtCountTimeWeek},
        {nullptr, {{"Month", TFieldType::Integer}}, 1, "月打印分析统计排名", kEvtCountTimeMonth},
        {nullptr,
         {{"Quarter", TFieldType::Integer}},
         1,
         "季度打印分析统计排名",
         kEvtCountTimeQuarter},
        {nullptr, {{"Year", TFieldType::Integer}}, 1, "年打印分析统计排名", kEvtCountTimeYear},
    };
    // There is no range check; report must be one of the kSimpleReportCount reports.
    return defs[static_cast<int>(report)];
}

// The time texts in the order Hour, Day, Week, Month, Quarter, Year. Table
// names are case-sensitive on MySQL servers on Linux: the one spelling is PrintLogs.
const char* const kMySQLTimeTexts[6] = {
    "select distinct Hour(submittime) as Hour, sum(totalpages) as PageCount, sum(totalcost) as "
    "CostCount, count(jobid) as JobCount from PrintLogs where submittime >= :StartTime and "
    "submittime <= :StopTime group by Hour(SubmitTime)  order by 2 desc",
    "select distinct Day(submittime) as Day, sum(totalpages) as PageCount, sum(totalcost) as "
    "CostCount, count(jobid) as JobCount from PrintLogs where submittime >= :StartTime and "
    "submittime <= :StopTime group by Day(submittime) order by PageCount desc",
    "select distinct Week(submittime) as Week, sum(totalpages) as PageCount, sum(totalcost) as "
    "CostCount, count(jobid) as JobCount from PrintLogs where submittime >= :StartTime and "
    "submittime <= :StopTime group by Week(SubmitTime)  order by 2 desc",
    "select distinct Month(submittime) as Month, sum(totalpages) as PageCount, sum(totalcost) as "
    "CostCount, count(jobid) as JobCount from PrintLogs where submittime >= :StartTime and "
    "submittime <= :StopTime group by Month(SubmitTime) order by 2 desc",
    "select distinct Quarter(submittime) as Quarter, sum(totalpages) as PageCount, "
    "sum(totalcost) as CostCount, count(jobid) as JobCount from PrintLogs where submittime >= "
    ":StartTime and submittime <= :StopTime group by Quarter(SubmitTime) order by PageCount desc",
    "select distinct Year(submittime) as Year, sum(totalpages) as PageCount, sum(totalcost) as "
    "CostCount, count(jobid) as JobCount from PrintLogs where submittime >= :StartTime and "
    "submittime <= :StopTime group by Year(SubmitTime) order by 2 desc",
};

// index follows TTimePart's order, Hour to Year, matching names.
std::string SQLiteTimeText(int index) {
    static const char* const names[6] = {"Hour", "Day", "Week", "Month", "Quarter", "Year"};
    const std::string expr =
        TimePartExpr(TDBKind::SQLite, static_cast<TTimePart>(index), "submittime");
    return "select " + expr + " as " + names[index] +
           ", sum(totalpages) as PageCount, sum(totalcost) as CostCount, count(jobid) as "
           "JobCount from PrintLogs where submittime >= :StartTime and submittime <= :StopTime "
           "group by " +
           expr + " order by 2 desc";
}

// Gives the result's columns in the order of the select list: the keys first, then PageCount,
// CostCount and JobCount. Key sizes come from the PrintLogs table definition, or 0 for an unknown
// field.
std::vector<TPacketField> SimpleFields(const TSimpleDef& def) {
    const TTableDef& logs = Table("PrintLogs");
    std::vector<TPacketField> fields;
    for (const TColumn& c : def.Keys) {
        const TFieldDef* f = logs.Field(c.Name);
        fields.push_back({c.Name, c.Type, f != nullptr ? f->Size : 0, false});
    }
    fields.push_back({"PageCount", TFieldType::Integer, 0, false});
    fields.push_back({"CostCount", TFieldType::Double, 0, false});
    fields.push_back({"JobCount", TFieldType::Integer, 0, false});
    return fields;
}

TChartData ChartDataOf(const TReportData& data) {
    TChartData chart;
    for (const TPacketField& f : data.Fields) {
        chart.Columns.push_back(f.Name);
    }
    chart.Rows = data.Rows;
    return chart;
}

// The caller must make sure that s holds at + n characters.
bool IsDigits(const std::string& s, size_t at, size_t n) {
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
    }
    return true;
}

// Called only on digits IsDigits has already passed, so stoi does not throw here.
int Number(const std::string& s, size_t at, size_t n) {
    return std::stoi(s.substr(at, n));
}

TDM& DMOf(TServerObject& object) {
    TDM* dm = object.Session().Server().DM;
    if (dm == nullptr) {
        throw std::runtime_error("the server has no data module");
    }
    return *dm;
}

// A simple report's rows from the kept totals: the same keys and sums as its
// query text, grouped by the database as the text groups them.
std::string SumsText(TDBKind kind, TSimpleReport report, const TSumSource& source, TBinder& b) {
    // The ranking and task reports: the shape and, per key, its log column and K column.
    struct TSumsDef {
        // The group of kept sums this report reads.
        TSumShape Shape;
        // For each key, its name in the log and the number of the sums column that holds it.
        std::vector<std::pair<const char*, int>> Keys;
    };
    // Indexed by report for the seven reports before TimeHour, in SimpleDef's order. PaperSize and
    // Color share one shape through different key columns.
    static const TSumsDef defs[] = {
        {TSumShape::User, {{"UserName", 1}, {"GroupName", 2}}},
        {TSumShape::Group, {{"GroupName", 1}, {"DomainName", 2}}},
        {TSumShape::Printer, {{"PrinterName", 1}, {"PrinterPort", 2}}},
        {TSumShape::DocType, {{"DocType", 1}}},
        {TSumShape::Pages, {{"TotalPages", 1}}},
        {TSumShape::PaperColor, {{"PaperSize", 1}}},
        {TSumShape::PaperColor, {{"Color", 2}}},
    };
    // The defaults stand for the time reports, which override coarsest below.
    TSumShape shape = TSumShape::Hour;
    TSumRows coarsest = TSumRows::Years;
    std::vector<TSumKey> keys;
    // Negative for the ranking and task reports, and 0 to 5 (Hour to Year) for the time reports.
    const int time = static_cast<int>(report) - static_cast<int>(TSimpleReport::TimeHour);
    if (time < 0) {
        const TSumsDef& def = defs[static_cast<int>(report)];
        shape = def.Shape;
        for (const auto& [column, k] : def.Keys) {
            keys.push_back(
                {column, SumKeyColumn(kind, k, std::string_view(column) == "TotalPages")});
        }
    } else {
        // Hours, days of the month and weeks need days; the hour rows have them.
        const auto part = static_cast<TTimePart>(time);
        // Hours, days of the month and weeks can only be derived from day or finer rows, so
        // coarser rows are not used.
        coarsest = TSumRows::Days;
        keys = {{TimePartExpr(kind, part, "SubmitTime"), part == TTimePart::Hour
                                                             ? SumKeyColumn(kind, 1, true)
                                                             : TimePartExpr(kind, part, "Period")}};
    }
    // The inner query returns its keys as c0 and c1, and the outer query groups them again.
    const std::string group = keys.size() == 1 ? "c0" : "c0, c1";
    // Column keys+1 is PageCount (2 for one key, 3 for two), matching the order of the log query
    // texts.
    return "SELECT " + group +
           ", SUM(Pages) AS PageCount, SUM(Cost) AS CostCount, SUM(Jobs) AS JobCount FROM (" +
           source.Sql(shape, coarsest, keys, b) + ") t GROUP BY " + group + " ORDER BY " +
           std::to_string(keys.size() + 1) + " DESC";
}

void CheckReportKind(TDBKind kind) {
    if (kind != TDBKind::SQLite && kind != TDBKind::MySQL) {
        throw std::runtime_error("reports need an SQLite or MySQL database");
    }
}

}  // namespace

// On MySQL the part is a function call, such as Week(x).
std::string TimePartExpr(TDBKind kind, TTimePart part, const std::string& x) {
    if (kind == TDBKind::MySQL) {
        static const char* const names[6] = {"Hour", "Day", "Week", "Month", "Quarter", "Year"};
        return std::string(names[static_cast<int>(part)]) + "(" + x + ")";
    }
    // SQLite has no date functions of MySQL's; these read the stored
    // "yyyy-mm-dd hh:mm:ss" text.
    auto field = [&](const char* f) {
        return "CAST(strftime('" + std::string(f) + "', " + x + ") AS INTEGER)";
    };
    switch (part) {
        case TTimePart::Hour:
            return field("%H");
        case TTimePart::Day:
            return field("%d");
        case TTimePart::Week:
            // %j is the day of the year and %w the weekday, with 0 for Sunday. If 1 January is a
            // Sunday, (1+6-0)/7 = 1; if it is a Monday, (1+6-1)/7 = 0. Each Sunday starts a new
            // week.
            return "((" + field("%j") + " + 6 - " + field("%w") + ") / 7)";
        case TTimePart::Month:
            return field("%m");
        case TTimePart::Quarter:
            // Month 4 gives (4+2)/3 = 2 and month 12 gives 14/3 = 4.
            return "((" + field("%m") + " + 2) / 3)";
        case TTimePart::Year:
            break;
    }
    return field("%Y");
}

// Accepts "yyyy-mm-dd" or "yyyy-mm-dd hh:mm:ss" with real calendar values and a year from 1000 on.
// 2024-02-29 and 2000-02-29 pass; 1900-02-29, an hour of 24 and 2024-04-31 throw invalid_argument.
// "2024-05-01" becomes "2024-05-01 00:00:00".
std::string ReportBoundText(const std::string& text, const char* what) {
    const bool date = text.size() == 10, stamp = text.size() == 19;
    // && stops at the first failure, so the digit checks never read past a text of the wrong
    // length.
    bool ok = (date || stamp) && IsDigits(text, 0, 4) && text[4] == '-' && IsDigits(text, 5, 2) &&
              text[7] == '-' && IsDigits(text, 8, 2);
    if (ok && stamp) {
        ok = text[10] == ' ' && IsDigits(text, 11, 2) && text[13] == ':' && IsDigits(text, 14, 2) &&
             text[16] == ':' && IsDigits(text, 17, 2) && Number(text, 11, 2) < 24 &&
             Number(text, 14, 2) < 60 && Number(text, 17, 2) < 60;
    }
    // The month and day are parsed only after their digits have passed, and m indexes days only
    // once it is known to be 1 to 12.
    if (ok) {
        static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const int y = Number(text, 0, 4), m = Number(text, 5, 2), d = Number(text, 8, 2);
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        ok =
            y >= 1000 && m >= 1 && m <= 12 && d >= 1 && d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
    }
    if (!ok) {
        throw std::invalid_argument(std::string(what) + " \"" + text +
                                    "\" is not a yyyy-mm-dd hh:mm:ss time stamp or a date");
    }
    // A date means its midnight on both kinds: SQLite compares text.
    return date ? text + " 00:00:00" : text;
}

// Only MySQL and SQLite get time texts. For any other kind, or with no data module, the six fields
// are left untouched.
TReports::TReports(TSessionContext& session) : TServerObject(session) {
    // The texts follow the database this server really runs on.
    const TDM* dm = session.Server().DM;
    const TDBKind kind = dm != nullptr ? dm->Kind() : TDBKind::None;
    std::string* fields[6] = {&SCount_TimeHour,  &SCount_TimeDay,     &SCount_TimeWeek,
                              &SCount_TimeMonth, &SCount_TimeQuarter, &SCount_TimeYear};
    for (int i = 0; i < 6; ++i) {
        if (kind == TDBKind::MySQL) {
            *fields[i] = kMySQLTimeTexts[i];
        } else if (kind == TDBKind::SQLite) {
            *fields[i] = SQLiteTimeText(i);
        }
    }
}

// The time reports take their text from the member that follows their distance from TimeHour.
std::string TReports::QueryText(TSimpleReport report) const {
    const TSimpleDef& def = SimpleDef(report);
    if (def.Text != nullptr) {
        return def.Text;
    }
    const std::string* fields[6] = {&SCount_TimeHour,  &SCount_TimeDay,     &SCount_TimeWeek,
                                    &SCount_TimeMonth, &SCount_TimeQuarter, &SCount_TimeYear};
    return *fields[static_cast<int>(report) - static_cast<int>(TSimpleReport::TimeHour)];
}

// Sums are used only when the database has them, whatever Source asks for.
TReportSource TReports::SourceOf(const TDM& dm) const {
    return dm.HasLogSums() ? Source : TReportSource::Log;
}

// Every step that can fail is inside the try, so a failure is logged under the report's own event
// id and returns false.
bool TReports::Simple(TSimpleReport report, int DispStyle, std::string& Png,
                      const std::string& StartTime, const std::string& StopTime) {
    const TSimpleDef& def = SimpleDef(report);
    // A failed report serves no rows rather than another report's.
    reports_ = {};
    try {
        std::string sql = QueryText(report);
        // This happens for a time report on a database kind that got no text in the constructor.
        if (sql.empty()) {
            throw std::runtime_error("no time report text for this database kind");
        }
        TDM& dm = DMOf(*this);
        TBinder binder(dm.Kind());
        // The bounds are checked before a connection is taken.
        const std::string start = ReportBoundText(StartTime, "StartTime");
        const std::string stop = ReportBoundText(StopTime, "StopTime");
        TReportData data;
        data.Fields = SimpleFields(def);
        std::vector<TFieldType> types;
        for (const TPacketField& f : data.Fields) {
            types.push_back(f.Type);
        }
        {
            auto session = dm.Database().Acquire(TDBWork::Long);
            // The sums query replaces the log text and binds its own values through binder.
            if (SourceOf(dm) == TReportSource::Sums) {
                sql = SumsText(dm.Kind(), report, TSumSource(*session, dm.Kind(), start, stop),
                               binder);
                AllowReportGrouping(*session, dm.Kind());
            } else {
                // Bound in the order in which the log text names them.
                binder.Add(TValue(start));  // :StartTime
                binder.Add(TValue(stop));   // :StopTime
            }
            data.Rows = Query(*session, sql, binder, types);
        }  // the connection goes back before the chart is drawn
        std::string name;
        // Column 0, the first key, labels the points.
        BuildReportChart(ChartDataOf(data), DispStyle, def.ValueField, 0, def.Title, name);
        // The rows are stored only once the chart has been drawn, so a failure anywhere leaves
        // reports_ empty.
        reports_ = std::move(data);
        Png = name;
        return true;
    } catch (const std::exception& e) {
        WriteErrorLog(def.EventId, e.what());
        return false;
    }
}

// Each simple report method forwards to Simple with its TSimpleReport value.
#define VL_SIMPLE_REPORT(Method, Report)                                                 \
    bool TReports::Method(int DispStyle, std::string& Png, const std::string& StartTime, \
                          const std::string& StopTime) {                                 \
        return Simple(TSimpleReport::Report, DispStyle, Png, StartTime, StopTime);       \
    }
VL_SIMPLE_REPORT(OutPutTable_CountSortUser, SortUser)
VL_SIMPLE_REPORT(OutPutTable_CountSortGroup, SortGroup)
VL_SIMPLE_REPORT(OutPutTable_CountSortPrinter, SortPrinter)
VL_SIMPLE_REPORT(OutPutTable_CountTaskDocType, TaskDocType)
VL_SIMPLE_REPORT(OutPutTable_CountTaskDocPage, TaskDocPage)
VL_SIMPLE_REPORT(OutPutTable_CountTaskPaperSize, TaskPaperSize)
VL_SIMPLE_REPORT(OutPutTable_CountTaskColor, TaskColor)
VL_SIMPLE_REPORT(OutPutTable_CountTimeHour, TimeHour)
VL_SIMPLE_REPORT(OutPutTable_CountTimeDay, TimeDay)
VL_SIMPLE_REPORT(OutPutTable_CountTimeWeek, TimeWeek)
VL_SIMPLE_REPORT(OutPutTable_CountTimeMonth, TimeMonth)
VL_SIMPLE_REPORT(OutPutTable_CountTimeQuarter, TimeQuarter)
VL_SIMPLE_REPORT(OutPutTable_CountTimeYear, TimeYear)
#undef VL_SIMPLE_REPORT

bool TReports::OutPutTable_CountCrossTable(int, std::string&, const std::string& StartTime,
                                           const std::string& StopTime,
                                           const std::string& CountType,
                                           const std::string& DataDisp,
                                           const std::string& CountScope) {
    // This report draws no chart, so its display style and Png are ignored. Its rows go to
    // DSP_CrossTableCount.
    crossTableCount_ = {};
    try {
        TDM& dm = DMOf(*this);
        CheckReportKind(dm.Kind());
        auto session = dm.Database().Acquire(TDBWork::Long);
        // A failure in BuildCrossTable leaves crossTableCount_ cleared.
        crossTableCount_ = BuildCrossTable(*session, dm.Kind(), StartTime, StopTime, CountType,
                                           DataDisp, CountScope, SourceOf(dm));
        return true;
    } catch (const std::exception& e) {
        WriteErrorLog(kEvtCountCrossTable, e.what());
        return false;
    }
}

bool TReports::OutPutTable_CountUserPrinterSumTable(int DispStyle, std::string& Png,
                                                    const std::string& StartTime,
                                                    const std::string& StopTime,
                                                    const std::string& CountType,
                                                    const std::string& DataDisp) {
    // The sum table shares crossTableCount_ with the cross table, so each replaces the other's
    // rows.
    crossTableCount_ = {};
    try {
        TDM& dm = DMOf(*this);
        CheckReportKind(dm.Kind());
        TReportData data;
        {
            auto session = dm.Database().Acquire(TDBWork::Long);
            data = BuildSumTable(*session, dm.Kind(), StartTime, StopTime, CountType, DataDisp,
                                 SourceOf(dm));
        }
        // BuildSumTable has refused any other CountType.
        const char* title = CountType == "User"    ? "用户合计统计排名"
                            : CountType == "Group" ? "组合计统计排名"
                                                   : "打印机合计统计排名";
        std::string name;
        // The last column is the value and column 1 is the label.
        BuildReportChart(ChartDataOf(data), DispStyle, static_cast<int>(data.Fields.size()) - 1, 1,
                         title, name);
        crossTableCount_ = std::move(data);
        Png = name;
        return true;
    } catch (const std::exception& e) {
        WriteErrorLog(kEvtCountSumTable, e.what());
        return false;
    }
}

// RunCalls sends every TReports call to the report pool. The providers read the results stored on
// the object a client called, so the rows are fetched after a report call on that same object.
TServerClassDef ReportsClassDef() {
    TServerClassBuilder<TReports> builder("TReports", false);
    VL_ADD_SERVER_METHODS(TReports, VL_REMOTE_TReports);
    builder.RunCalls(RunOnReportThreads);
    TProviderDef reports;
    reports.Name = "DSP_Reports";
    reports.FieldsOf = [](TServerObject& o) { return static_cast<TReports&>(o).Reports().Fields; };
    reports.Fetch = [](TServerObject& o) { return static_cast<TReports&>(o).Reports().Rows; };
    builder.AddProvider(std::move(reports));
    TProviderDef cross;
    cross.Name = "DSP_CrossTableCount";
    cross.FieldsOf = [](TServerObject& o) {
        return static_cast<TReports&>(o).CrossTableCount().Fields;
    };
    cross.Fetch = [](TServerObject& o) { return static_cast<TReports&>(o).CrossTableCount().Rows; };
    builder.AddProvider(std::move(cross));
    return builder.Build();
}

}  // namespace vl
