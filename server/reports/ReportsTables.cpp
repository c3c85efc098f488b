// The cross table and the sum table: one bound grouped query each, turned into
// the report's columns here. Names of users, printers and paper sizes only ever
// travel as values and as packet column names, never as SQL.

#include <soci/soci.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "common/TextRoutines.h"
#include "server/data/DBValues.h"
#include "server/reports/ReportsClass.h"
#include "server/reports/ReportsSums.h"

namespace vl {

namespace {

struct TKeyColumns {
    const char* Key1;
    const char* Key2;
};

TKeyColumns KeysOf(const std::string& CountType) {
    if (CountType == "User")
        return {"UserName", "GroupName"};
    if (CountType == "Group")
        return {"GroupName", "DomainName"};
    if (CountType == "Printer")
        return {"PrinterName", "PrinterPort"};
    throw std::invalid_argument("CountType \"" + CountType + "\" is not User, Group or Printer");
}

const char* TotalOf(const std::string& DataDisp) {
    if (DataDisp == "Page")
        return "SUM(TotalPages)";
    if (DataDisp == "Fee")
        return "SUM(TotalCost)";
    if (DataDisp == "Count")
        return "COUNT(JobID)";
    throw std::invalid_argument("DataDisp \"" + DataDisp + "\" is not Page, Fee or Count");
}

TTimePart ScopeOf(const std::string& CountScope) {
    if (CountScope == "Week")
        return TTimePart::Week;
    if (CountScope == "Month")
        return TTimePart::Month;
    if (CountScope == "Quarter")
        return TTimePart::Quarter;
    if (CountScope == "Year")
        return TTimePart::Year;
    throw std::invalid_argument("CountScope \"" + CountScope +
                                "\" is not Week, Month, Quarter or Year");
}

// The stored totals were numeric(11,3).
double Round3(double v) {
    return std::round(v * 1000.0) / 1000.0;
}

std::vector<TPacketField> KeyFields(const TKeyColumns& keys) {
    const TTableDef& logs = Table("PrintLogs");
    return {{"ID", TFieldType::Text, 32, true},
            {keys.Key1, TFieldType::Text, logs.Field(keys.Key1)->Size, false},
            {keys.Key2, TFieldType::Text, logs.Field(keys.Key2)->Size, false}};
}

const char* const kBetween =
    " FROM PrintLogs WHERE SubmitTime >= :StartTime AND SubmitTime <= :StopTime ";

// The kept totals' shape of a CountType: day rows by its two keys, with paper
// size and colour for the sum table.
TSumShape ShapeOf(const std::string& CountType, bool papers) {
    if (CountType == "User")
        return papers ? TSumShape::UserPaper : TSumShape::User;
    if (CountType == "Group")
        return papers ? TSumShape::GroupPaper : TSumShape::Group;
    return papers ? TSumShape::PrinterPaper : TSumShape::Printer;
}

// The coarsest rows a cross table of the scope can read: weeks need days,
// months and quarters whole months, years whole years.
TSumRows RowsFor(TTimePart scope) {
    return scope == TTimePart::Week   ? TSumRows::Days
           : scope == TTimePart::Year ? TSumRows::Years
                                      : TSumRows::Months;
}

// DataDisp's total over reduced rows.
const char* SumsTotalOf(const std::string& DataDisp) {
    return DataDisp == "Page" ? "SUM(Pages)" : DataDisp == "Fee" ? "SUM(Cost)" : "SUM(Jobs)";
}

}  // namespace

TReportData BuildCrossTable(soci::session& session, TDBKind kind, const std::string& StartTime,
                            const std::string& StopTime, const std::string& CountType,
                            const std::string& DataDisp, const std::string& CountScope,
                            TReportSource source) {
    const TKeyColumns keys = KeysOf(CountType);
    const std::string total = TotalOf(DataDisp);
    const TTimePart scope = ScopeOf(CountScope);
    const std::string start = ReportBoundText(StartTime, "StartTime");
    const std::string stop = ReportBoundText(StopTime, "StopTime");

    // The bounds' periods come from the same expression that groups the rows,
    // so a row always lands in the column of its own period.
    int first = 1, last = 0;
    if (scope == TTimePart::Year || start.compare(0, 4, stop, 0, 4) == 0) {
        TBinder binder(kind);
        binder.Add(TValue(start));
        binder.Add(TValue(stop));
        auto bounds = Query(session,
                            "SELECT " + TimePartExpr(kind, scope, "a") + ", " +
                                TimePartExpr(kind, scope, "b") +
                                " FROM (SELECT :StartTime AS a, :StopTime AS b) t",
                            binder, {TFieldType::Integer, TFieldType::Integer});
        first = AsInteger(bounds.at(0)[0]);
        last = AsInteger(bounds.at(0)[1]);
    }

    TReportData data;
    data.Fields = KeyFields(keys);
    for (int n = first; n <= last; ++n) {
        data.Fields.push_back({"Field_" + std::to_string(n), TFieldType::Double, 0, false});
    }

    // KeyNo numbers the key pairs as the database compares them (letter case
    // and all), so pairs that differ only by case stay one row.
    const std::string k = std::string(keys.Key1) + ", " + keys.Key2;
    const std::string period = TimePartExpr(kind, scope, "SubmitTime");
    TBinder binder(kind);
    std::string sql;
    if (source == TReportSource::Sums) {
        AllowReportGrouping(session, kind);
        const std::vector<TSumKey> sumKeys = {{keys.Key1, SumKeyColumn(kind, 1)},
                                              {keys.Key2, SumKeyColumn(kind, 2)},
                                              {period, TimePartExpr(kind, scope, "Period")}};
        sql = "SELECT c0, c1, c2, " + std::string(SumsTotalOf(DataDisp)) +
              ", DENSE_RANK() OVER (ORDER BY c0, c1) FROM (" +
              TSumSource(session, kind, start, stop)
                  .Sql(ShapeOf(CountType, false), RowsFor(scope), sumKeys, binder) +
              ") t GROUP BY c0, c1, c2 ORDER BY 5";
    } else {
        binder.Add(TValue(start));
        binder.Add(TValue(stop));
        sql = "SELECT " + k + ", " + period + ", " + total + ", DENSE_RANK() OVER (ORDER BY " + k +
              ")" + kBetween + "GROUP BY " + k + ", " + period + " ORDER BY 5";
    }
    auto groups = Query(session, sql, binder,
                        {TFieldType::Text, TFieldType::Text, TFieldType::Integer,
                         TFieldType::Double, TFieldType::Integer});
    int keyNo = 0;
    for (const auto& g : groups) {
        if (AsInteger(g[4]) != keyNo) {
            keyNo = AsInteger(g[4]);
            std::vector<TValue> row = {NewGuidString(), g[0], g[1]};
            row.resize(data.Fields.size(), TValue(0.0));
            data.Rows.push_back(std::move(row));
        }
        const int p = AsInteger(g[2]);
        if (p >= first && p <= last) {
            double& cell = std::get<double>(data.Rows.back()[3 + (p - first)]);
            cell = Round3(cell + AsDouble(g[3]));
        }
    }
    return data;
}

namespace {

// The totals by key, paper size and colour, each row: the two keys, the
// paper size, the colour, the total, its first time (from the log only), the
// key's number and the paper size's number; ordered by key.
std::vector<std::vector<TValue>> SumTableGroups(
    soci::session& session, TDBKind kind, const TKeyColumns& keys, const std::string& CountType,
    const std::string& DataDisp, const std::string& total, const std::string& start,
    const std::string& stop, const TSumSource& sums, TReportSource source) {
    TBinder binder(kind);
    const std::string k = std::string(keys.Key1) + ", " + keys.Key2;
    std::string sql;
    if (source == TReportSource::Sums) {
        AllowReportGrouping(session, kind);
        // The totals have no times: the first time of each paper size is read
        // from the log below.
        const std::vector<TSumKey> sumKeys = {{keys.Key1, SumKeyColumn(kind, 1)},
                                              {keys.Key2, SumKeyColumn(kind, 2)},
                                              {"PaperSize", SumKeyColumn(kind, 3)},
                                              {"Color", SumKeyColumn(kind, 4)}};
        sql = "SELECT c0, c1, c2, c3, " + std::string(SumsTotalOf(DataDisp)) +
              ", CAST(NULL AS DATETIME), DENSE_RANK() OVER (ORDER BY c0, c1), DENSE_RANK() OVER "
              "(ORDER BY c2) "
              "FROM (" +
              sums.Sql(ShapeOf(CountType, true), TSumRows::Years, sumKeys, binder) +
              ") t GROUP BY c0, c1, c2, c3 ORDER BY 7";
    } else {
        binder.Add(TValue(start));
        binder.Add(TValue(stop));
        sql = "SELECT " + k + ", PaperSize, Color, " + total +
              ", MIN(SubmitTime), DENSE_RANK() OVER (ORDER BY " + k +
              "), DENSE_RANK() OVER (ORDER BY PaperSize)" + kBetween + "GROUP BY " + k +
              ", PaperSize, Color ORDER BY 7";
    }
    return Query(
        session, sql, binder,
        {TFieldType::Text, TFieldType::Text, TFieldType::Text, TFieldType::Text, TFieldType::Double,
         TFieldType::DateTime, TFieldType::Integer, TFieldType::Integer});
}

struct TPaper {
    std::string Name, FirstTime;
    int No = 0;
    size_t Column = 0;
};

// The paper sizes of the groups by number, and in the order they first
// appear in the log.
std::vector<TPaper*> PapersInOrder(soci::session& session,
                                   const std::vector<std::vector<TValue>>& groups,
                                   const TSumSource& sums, TReportSource source,
                                   std::map<int, TPaper>& papers) {
    for (const auto& g : groups) {
        TPaper& p = papers[AsInteger(g[7])];
        if (source == TReportSource::Sums) {
            if (p.No == 0) {
                auto first = sums.FirstOfPaper(session, g[2]);
                p = {first ? first->first : AsText(g[2]), first ? first->second : std::string(),
                     AsInteger(g[7]), 0};
            }
            continue;
        }
        const std::string time = AsText(g[5]);
        if (p.No == 0 || time < p.FirstTime) {
            p = {AsText(g[2]), time, AsInteger(g[7]), 0};
        }
    }
    std::vector<TPaper*> order;
    for (auto& [no, p] : papers) {
        order.push_back(&p);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const TPaper* a, const TPaper* b) { return a->FirstTime < b->FirstTime; });
    return order;
}

// Each row's last column: the sum of its others; the rows largest first.
void SumAndSortRows(TReportData& data) {
    for (auto& row : data.Rows) {
        double sum = 0;
        for (size_t i = 3; i + 1 < row.size(); ++i) {
            sum += std::get<double>(row[i]);
        }
        row.back() = Round3(sum);
    }
    std::stable_sort(data.Rows.begin(), data.Rows.end(), [](const auto& a, const auto& b) {
        return std::get<double>(a.back()) > std::get<double>(b.back());
    });
}

}  // namespace

TReportData BuildSumTable(soci::session& session, TDBKind kind, const std::string& StartTime,
                          const std::string& StopTime, const std::string& CountType,
                          const std::string& DataDisp, TReportSource source) {
    const TKeyColumns keys = KeysOf(CountType);
    const std::string total = TotalOf(DataDisp);
    const std::string start = ReportBoundText(StartTime, "StartTime");
    const std::string stop = ReportBoundText(StopTime, "StopTime");
    const TSumSource sums(session, kind, start, stop);
    const auto groups =
        SumTableGroups(session, kind, keys, CountType, DataDisp, total, start, stop, sums, source);
    std::map<int, TPaper> papers;
    const std::vector<TPaper*> order = PapersInOrder(session, groups, sums, source, papers);

    TReportData data;
    data.Fields = KeyFields(keys);
    for (TPaper* p : order) {
        p->Column = data.Fields.size();
        data.Fields.push_back({"M_" + p->Name, TFieldType::Double, 0, false});
        data.Fields.push_back({"C_" + p->Name, TFieldType::Double, 0, false});
    }
    if (!order.empty()) {
        data.Fields.push_back({"Summary", TFieldType::Double, 0, false});
    }

    int keyNo = 0;
    for (const auto& g : groups) {
        if (AsInteger(g[6]) != keyNo) {
            keyNo = AsInteger(g[6]);
            std::vector<TValue> row = {NewGuidString(), g[0], g[1]};
            row.resize(data.Fields.size(), TValue(0.0));
            data.Rows.push_back(std::move(row));
        }
        const std::string color = AsText(g[3]);
        const size_t column = papers[AsInteger(g[7])].Column;
        // Only "N" (black and white) and "Y" (colour) are counted, as the columns say.
        if (SameTextAscii(color, "N") || SameTextAscii(color, "Y")) {
            double& cell = std::get<double>(data.Rows.back()[column + (SameTextAscii(color, "Y"))]);
            cell = Round3(cell + AsDouble(g[4]));
        }
    }
    if (!order.empty()) {
        SumAndSortRows(data);
    }
    return data;
}

}  // namespace vl
