// TJob: the setters, the subject resolution and the policy check.

#include <soci/soci.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "common/Clock.h"
#include "common/EventLogs.h"
#include "common/RemoteInterface.h"
#include "common/TextRoutines.h"
#include "server/base/EventIds.h"
#include "server/data/DataModule.h"
#include "server/data/Schema.h"
#include "server/job/JobClass.h"
#include "server/job/ServerContext.h"

namespace vl {

namespace {

// Pages times copies, refused when either is negative or the product overflows.
int PagesTimesCopies(int pages, int copies) {
    if (pages < 0 || copies < 0) {
        throw std::invalid_argument("page and copy counts cannot be negative");
    }
    int64_t total = int64_t(pages) * copies;
    if (total > std::numeric_limits<int>::max()) {
        throw std::invalid_argument("pages times copies is too large");
    }
    return static_cast<int>(total);
}

// The first row by insertion order, of rows whose last column is that order
// (without it). The job road's lookups ask for it rather than for ORDER BY:
// MariaDB sorts even the single row an index finds, at more than the cost of
// finding it.
std::optional<std::vector<TValue>> Earliest(std::vector<std::vector<TValue>> rows) {
    auto first = std::min_element(rows.begin(), rows.end(), [](const auto& x, const auto& y) {
        return AsDouble(x.back()) < AsDouble(y.back());
    });
    if (first == rows.end()) {
        return std::nullopt;
    }
    first->pop_back();
    return std::move(*first);
}

// The first value of the first row, or nothing.
std::optional<std::string> First(soci::session& s, TDBKind kind, const std::string& select,
                                 const std::string& table,
                                 std::vector<std::pair<std::string, TValue>> where) {
    TBinder binder(kind);
    const TTableDef& def = Table(table);
    std::string sql =
        "SELECT " + select + ", " + InsertionOrder(kind) + " FROM " + def.Name + " WHERE ";
    for (size_t i = 0; i < where.size(); ++i) {
        sql += (i ? " AND " : "") +
               NameEquals(binder, where[i].first, *def.Field(where[i].first), where[i].second);
    }
    auto row = Earliest(Query(s, sql, binder, {TFieldType::Text, TFieldType::Double}));
    if (!row) {
        return std::nullopt;
    }
    return AsText((*row)[0]);
}

const TFieldDef& PortField() {
    static const TFieldDef& field = *Table("Printers").Field("PrinterPort");
    return field;
}

// Users u of the name in groups g of the domain.
std::string UserInDomain(TBinder& b, const std::string& user, const std::string& domain) {
    static const TFieldDef& name = *Table("Users").Field("UserName");
    static const TFieldDef& domainName = *Table("Groups").Field("DomainName");
    return NameEquals(b, "u.UserName", name, user) + " AND " +
           NameEquals(b, "g.DomainName", domainName, domain);
}

bool Exists(soci::session& s, TDBKind kind, const std::string& table,
            std::vector<std::pair<std::string, TValue>> where) {
    const TTableDef& def = Table(table);
    return First(s, kind, def.Fields[0].Name, table, std::move(where)).has_value();
}

// Runs a lookup that may fail: the failure is logged with its event and the
// job is refused (a failed lookup must never become a key).
template <class F>
void Lookup(int event, bool& failed, F f) {
    if (failed)
        return;
    try {
        f();
    } catch (const std::exception& e) {
        WriteErrorLog(event, e.what());
        failed = true;
    }
}

// An agent's text as the save records it: cut to the smallest of the columns
// it is written to ("Table.Field"), so the check decides on what the save can
// store, on every database kind.
std::string Fit(const std::string& text, std::initializer_list<const char*> columns) {
    static const auto fields = [] {
        std::unordered_map<std::string, const TFieldDef*> byName;
        for (const TTableDef& table : SchemaTables()) {
            for (const TFieldDef& field : table.Fields)
                byName.emplace(table.Name + "." + field.Name, &field);
        }
        return byName;
    }();
    std::string fitted = text;
    for (const char* column : columns) {
        fitted = FitToField(fitted, *fields.at(column));
    }
    return fitted;
}

}  // namespace

std::string FitPortName(const std::string& port) {
    return Fit(port, {"Printers.PrinterPort", "PrintLogs.PrinterPort", "MonitorPort.PortName"});
}

void TJob::ReleaseLock() {
    Session().Server().JobLock.Release(Session().ClientID());
}

void TJob::SetFields_PrintLogs(bool, const std::string& _Computer, const std::string& _DomainName,
                               const std::string& _IP, const std::string& _MAC,
                               const std::string& _Document, const std::string& _DocType,
                               int _TotalBytes, int _TotalPages, int _Copies, int _PaperWidth,
                               int _PaperHeight, int _PaperPixelWidth, int _PaperPixelHeight,
                               const std::string& _Orientation, const std::string& _Color,
                               const std::string& _Duplex, const std::string& _ImgFileName,
                               const std::string& _PdfFileName, int _ProjectID,
                               const std::string& _ProjectName) {
    const int totalPages = PagesTimesCopies(_TotalPages, _Copies);
    job_.Computer = Fit(_Computer, {"PrintLogs.Computer"});
    job_.DomainName = Fit(_DomainName, {"PrintLogs.DomainName", "Groups.DomainName"});
    job_.IP = Fit(_IP, {"PrintLogs.IP"});
    job_.MAC = Fit(_MAC, {"PrintLogs.MAC"});
    job_.Document = Fit(_Document, {"PrintLogs.Document"});
    job_.DocType = Fit(_DocType, {"PrintLogs.DocType"});
    job_.TotalBytes = _TotalBytes;
    job_.TotalPages = totalPages;
    job_.Copies = _Copies;
    job_.SubmitTime = NowText();
    job_.PaperWidth = _PaperWidth + 10;
    job_.PaperHeight = _PaperHeight + 10;
    job_.PaperPixelWidth = _PaperPixelWidth;
    job_.PaperPixelHeight = _PaperPixelHeight;
    job_.Orientation = Fit(_Orientation, {"PrintLogs.Orientation"});
    job_.Color = Fit(_Color, {"PrintLogs.Color", "Printers.Color"});
    job_.Duplex = Fit(_Duplex, {"PrintLogs.Duplex"});
    job_.ImgFileName = Fit(_ImgFileName, {"PrintLogs.ImgFileName"});
    job_.PdfFileName = Fit(_PdfFileName, {"PrintLogs.PdfFileName"});
    job_.ProjectID = _ProjectID;
    job_.ProjectName = Fit(_ProjectName, {"PrintLogs.ProjectName"});
}

void TJob::SetFields_Users(const std::string& _UserName, const std::string& _UserType,
                           const std::string& _UserEmail, const std::string& _UserFullName,
                           const std::string& _ClientLanguage, const std::string& _UserPassword) {
    job_.UserName = Fit(_UserName, {"Users.UserName", "PrintLogs.UserName"});
    job_.UserType = Fit(_UserType, {"Users.UserType"});
    job_.UserEmail = Fit(_UserEmail, {"Users.UserEmail"});
    job_.UserFullName = Fit(_UserFullName, {"Users.UserFullName", "PrintLogs.UserFullName"});
    job_.ClientLanguage = Fit(_ClientLanguage, {"Users.ClientLanguage"});
    job_.UserPassword = Fit(_UserPassword, {"Users.UserPassword"});
}

void TJob::SetFields_Groups(const std::string& _GroupName, const std::string& _GroupType,
                            const std::string& _GroupDesc) {
    job_.GroupName = Fit(_GroupName, {"Groups.GroupName", "PrintLogs.GroupName"});
    job_.GroupType = Fit(_GroupType, {"Groups.GroupType"});
    job_.GroupDesc = Fit(_GroupDesc, {"Groups.GroupDesc"});
}

void TJob::SetFields_Printers(const std::string& _PrinterName, const std::string& _PrinterPort,
                              const std::string& _PrinterDesc, int _DPI,
                              const std::string& _PrinterType, const std::string& _PrinterIP) {
    job_.PrinterName = Fit(_PrinterName, {"Printers.PrinterName", "PrintLogs.PrinterName"});
    agentPort_ = _PrinterPort;  // the key made of it is cut by the check
    job_.PrinterPort = FitPortName(_PrinterPort);
    job_.PrinterDesc = Fit(_PrinterDesc, {"Printers.PrinterDesc"});
    job_.DPI = _DPI;
    job_.PrinterType = Fit(_PrinterType, {"Printers.PrinterType"});
    job_.PrinterIP = Fit(_PrinterIP, {"Printers.PrinterIP"});
}

void TJob::SetFields_PageCount_Copies_ImgFileName(int _TotalPages, int _Copies,
                                                  const std::string& _ImgFileName) {
    job_.TotalPages = PagesTimesCopies(_TotalPages, _Copies);
    job_.Copies = _Copies;
    job_.ImgFileName = Fit(_ImgFileName, {"PrintLogs.ImgFileName"});
    priced_ = false;  // the save prices the new count
}

// A printer or user found is kept for the next jobs while its tables keep
// their generation (the road's own writes leave them alone); one not found is
// looked for again, as the save is about to add it.
void TJob::Resolve(soci::session& s) {
    const std::optional<std::string> printerGroupConfig = ResolvePrinter(s);
    const std::optional<std::string> groupConfig = ResolveUser(s);
    if (lookupFailed_) {
        return;
    }
    ResolveConfigIDs(s, groupConfig, printerGroupConfig);
}

std::optional<std::string> TJob::ResolvePrinter(soci::session& s) {
    const TDBKind kind = Session().Server().DM->Kind();
    const std::string order = InsertionOrder(kind);
    TJobRecord& j = job_;
    TLookupCache& cache = Session().Server().LookupCache;
    static const std::vector<std::string> printerTables = {"Printers", "PrinterGroup"};

    j.PrintServer.clear();
    j.PrinterPort = FitPortName(NormalizePrinterPort(agentPort_, j));
    // The printer of the port comes with its name, group and both
    // configuration ids; a port known only as a monitor port needs a second
    // statement.
    std::optional<std::vector<TValue>> printer;
    const std::string printerColumns =
        "SELECT p.PrinterID, p.PrinterName, p.ConfigID, p.PrinterGroupID, pg.ConfigID, p." + order +
        " FROM Printers p LEFT JOIN PrinterGroup pg ON pg.PrinterGroupID = " +
        "p.PrinterGroupID WHERE ";
    std::vector<TFieldType> printerTypes(5, TFieldType::Text);
    printerTypes.push_back(TFieldType::Double);
    Lookup(kEvtFindPrinter, lookupFailed_, [&] {
        std::optional<std::string> id;
        if (!j.PrinterPort.empty()) {
            printer =
                cache.GetFound<std::vector<TValue>>("printer:" + j.PrinterPort, printerTables, [&] {
                    TBinder b(kind);
                    return Earliest(Query(
                        s,
                        printerColumns + NameEquals(b, "p.PrinterPort", PortField(), j.PrinterPort),
                        b, printerTypes));
                });
            if (printer) {
                id = AsText((*printer)[0]);
            } else {
                id = First(s, kind, "PrinterID", "MonitorPort", {{"PortName", j.PrinterPort}});
            }
        }
        newPrinter_ = !id;
        j.PrinterID = id ? *id : NewGuidString();
    });
    std::optional<std::string> printerGroupConfig;
    Lookup(kEvtPrinterName, lookupFailed_, [&] {
        j.PConfigID.clear();
        if (!printer) {
            TBinder b(kind);
            printer = Earliest(
                Query(s, printerColumns + "p.PrinterID = " + b.Add(j.PrinterID), b, printerTypes));
        }
        if (printer) {
            const auto& row = *printer;
            // Rows written before the size rule (SQLite keeps any length) are
            // cut as the agent's texts are.
            if (!AsText(row[1]).empty())
                j.PrinterName = Fit(AsText(row[1]), {"PrintLogs.PrinterName"});
            j.PConfigID = AsText(row[2]);
            j.PrinterGroupID = AsText(row[3]);
            printerGroupConfig = AsText(row[4]);
        } else {
            j.PrinterGroupID = kPrinterTempGroupID;
        }
    });
    return printerGroupConfig;
}

std::optional<std::string> TJob::ResolveUser(soci::session& s) {
    const TDBKind kind = Session().Server().DM->Kind();
    const std::string order = InsertionOrder(kind);
    TJobRecord& j = job_;
    TLookupCache& cache = Session().Server().LookupCache;
    static const std::vector<std::string> userTables = {"Users", "Groups"};
    std::optional<std::string> groupConfig;
    j.UConfigID.clear();
    Lookup(kEvtFindUser, lookupFailed_, [&] {
        // The first user of the name whose group is in the domain; its group
        // and both configuration ids come with it.
        // The balance comes along for the save, which knows when it may
        // take it on trust.
        userKey_ = "user:" + j.DomainName + "\n" + j.UserName;
        bool fromCache = false;
        auto user = cache.GetFound<std::vector<TValue>>(
            userKey_, userTables,
            [&] {
                TBinder b(kind);
                std::string sql =
                    "SELECT u.UserID, u.ConfigID, g.GroupID, g.GroupName, g.ConfigID, "
                    "u.QuotaLastUpdate, u.CurrentQuota, u." +
                    order + " FROM Users u JOIN Groups g ON g.GroupID = u.GroupID WHERE " +
                    UserInDomain(b, j.UserName, j.DomainName);
                return Earliest(Query(s, sql, b,
                                      {TFieldType::Text, TFieldType::Text, TFieldType::Text,
                                       TFieldType::Text, TFieldType::Text, TFieldType::DateTime,
                                       TFieldType::Double, TFieldType::Double}));
            },
            &fromCache);
        newUser_ = !user;
        j.UserID = newUser_ ? NewGuidString() : AsText((*user)[0]);
        if (user) {
            const auto& row = *user;
            j.UConfigID = AsText(row[1]);
            j.GroupID = AsText(row[2]);
            j.GroupName = Fit(AsText(row[3]), {"PrintLogs.GroupName"});
            groupConfig = AsText(row[4]);
            // A kept balance was read in no commit: SQLite's save reads it again.
            balance_ = TBalance{row[kUserLastUpdate], AsDouble(row[kUserQuota]),
                                fromCache ? nullptr : Session().Server().JobWriter.OpenBatch()};
        }
    });
    if (newUser_) {
        Lookup(kEvtFindGroup, lookupFailed_, [&] {
            std::optional<std::string> group;
            if (j.UserType == "COMPUTER") {
                group = First(s, kind, "GroupID", "Groups",
                              {{"GroupName", j.GroupName}, {"DomainName", j.DomainName}});
            } else {
                TBinder b(kind);
                std::string sql = "SELECT u.GroupID, g.GroupName, u." + order +
                                  " FROM Users u JOIN Groups g ON g.GroupID = u.GroupID WHERE " +
                                  UserInDomain(b, j.GroupName, j.DomainName);
                auto row = Earliest(
                    Query(s, sql, b, {TFieldType::Text, TFieldType::Text, TFieldType::Double}));
                if (row) {
                    group = AsText((*row)[0]);
                    j.GroupName = Fit(AsText((*row)[1]), {"PrintLogs.GroupName"});
                } else {
                    group = kUserTempGroupID;
                    j.GroupName = "[UserTempGroupName]";
                }
            }
            j.GroupID = group ? *group : NewGuidString();
        });
    }
    return groupConfig;
}

void TJob::ResolveConfigIDs(soci::session& s, const std::optional<std::string>& groupConfig,
                            const std::optional<std::string>& printerGroupConfig) {
    const TDBKind kind = Session().Server().DM->Kind();
    TJobRecord& j = job_;
    // A new user has no row yet, so no ConfigID of its own.
    j.GConfigID = groupConfig ? *groupConfig
                  : j.GroupID.empty()
                      ? ""
                      : First(s, kind, "ConfigID", "Groups", {{"GroupID", j.GroupID}}).value_or("");
    j.PGConfigID = printerGroupConfig ? *printerGroupConfig
                                      : First(s, kind, "ConfigID", "PrinterGroup",
                                              {{"PrinterGroupID", j.PrinterGroupID}})
                                            .value_or("");
    j.FileTypeID = Session().Server().LookupCache.Get<std::string>(
        "filetype:" + j.DocType, {"FileTypes"}, [&] {
            return First(s, kind, "FileTypeID", "FileTypes", {{"FileTypeName", j.DocType}})
                .value_or("");
        });
}

void TJob::PriceJob(soci::session& s, const TFeeHeaders* fees) {
    const TDBKind kind = Session().Server().DM->Kind();
    auto priceAt = [&](const std::string& configID, bool group) {
        std::optional<TFeeRow> row;
        if (!configID.empty() && fees != nullptr) {
            if (auto found = fees->find(configID); found != fees->end()) {
                const auto& r = found->second;
                row = TFeeRow{AsText(r[0]), AsDouble(r[1]), AsDouble(r[2])};
            }
        } else if (!configID.empty()) {
            TBinder b(kind);
            auto fee = Earliest(Query(
                s,
                "SELECT FeeMode, GrayFee, ColorFee, " + std::string(InsertionOrder(kind)) +
                    " FROM Fee WHERE ConfigID = " + b.Add(configID),
                b, {TFieldType::Text, TFieldType::Double, TFieldType::Double, TFieldType::Double}));
            if (fee)
                row = TFeeRow{AsText((*fee)[0]), AsDouble((*fee)[1]), AsDouble((*fee)[2])};
        }
        std::optional<TPaperType> paper;
        std::optional<TFeeItemPrice> item;
        if (row && (row->FeeMode == "Area" || row->FeeMode == "Adv")) {
            TBinder b(kind);
            auto found = Earliest(
                Query(s,
                      "SELECT PaperTypeID, PaperTypeName, PaperWidth, "
                      "PaperHeight, " +
                          std::string(InsertionOrder(kind)) +
                          " FROM PaperTypes WHERE PaperTypeName = " + b.Add(job_.PaperSize),
                      b,
                      {TFieldType::Text, TFieldType::Text, TFieldType::Integer, TFieldType::Integer,
                       TFieldType::Double}));
            if (found) {
                const auto& r = *found;
                paper = TPaperType{AsText(r[0]), AsText(r[1]), AsInteger(r[2]), AsInteger(r[3])};
                TBinder bi(kind);
                auto price = Earliest(
                    Query(s,
                          "SELECT GrayFee, ColorFee, " + std::string(InsertionOrder(kind)) +
                              " FROM FeeItem WHERE ConfigID = " + bi.Add(configID) +
                              " AND PaperTypeID = " + bi.Add(paper->PaperTypeID),
                          bi, {TFieldType::Double, TFieldType::Double, TFieldType::Double}));
                if (price)
                    item = TFeeItemPrice{AsDouble((*price)[0]), AsDouble((*price)[1])};
            }
        }
        return CalcJobFee(row, group, paper, item, job_);
    };
    try {
        if (priceAt(job_.PConfigID, false) == TCheck::AskGroup) {
            priceAt(job_.PGConfigID, true);
        }
    } catch (const std::exception& e) {
        WriteErrorLog(kEvtFeeFailed, e.what());
        job_.UnitCost = job_.TotalCost = 0;
    }
}

namespace {

using THeaderRows = std::map<std::string, std::map<std::string, std::vector<TValue>>>;

// One policy table's header fields, in the order its check reads them.
struct TPolicyHeader {
    const char* Table;
    std::vector<std::pair<const char*, bool>> Fields;  // name, is a number
};

// The header tables the check and the price read. The first one fills every
// column of the combined statement, so each column has one type.
const std::vector<TPolicyHeader>& PolicyHeaders() {
    static const std::vector<TPolicyHeader> headers = {
        {"ConfigFile",
         {{"AllowOrDenyAllFile", false},
          {"MaxPages", true},
          {"MaxCost", true},
          {"DenyKeywords", false},
          {"DenyPaperTypes", false},
          {"DenyColor", false},
          {"DenyOrientation", false},
          {"DenyDuplex", false}}},
        {"MonitorCapture", {{"IsMonitored", false}, {"IsSaveImg", false}}},
        {"ConfigUser", {{"AllowOrDenyAllUser", false}}},
        {"ConfigPrinter", {{"AllowOrDenyAllPrinter", false}}},
        {"ConfigTime", {{"NoPrintFlag", false}}},
        {"Fee", {{"FeeMode", false}, {"GrayFee", true}, {"ColorFee", true}}},
    };
    return headers;
}

constexpr size_t kTextSlots = 6, kNumberSlots = 2;
// Typed empty columns: a column that is NULL in every row has no type.
constexpr const char* kNoText = "CAST(NULL AS CHAR)";
constexpr const char* kNoNumber = "CAST(NULL AS DOUBLE)";

struct TPolicyRows {
    THeaderRows Headers;  // every table gets its entry, also when it has no row
    std::vector<TPaperType> PaperTypes;
};

// The header rows of every policy table for the given subjects and the paper
// types, with one statement: each statement is a round trip to the database
// while the job lock is held.
TPolicyRows LoadPolicyRows(soci::session& s, TDBKind kind, const std::set<std::string>& configIDs,
                           bool withPaper) {
    TPolicyRows rows;
    TBinder b(kind);
    std::string sql;
    auto branch = [&](const char* tag, const char* key, const std::vector<std::string>& text,
                      const std::vector<std::string>& numbers, const char* table,
                      const std::string& where) {
        sql += std::string(sql.empty() ? "" : " UNION ALL ") + "SELECT '" + tag + "' AS RowKind, " +
               key + ", " + JoinStrings(text, ", ") + ", " + JoinStrings(numbers, ", ") + ", " +
               InsertionOrder(kind) + " AS RowOrder FROM " + table + where;
    };
    if (!configIDs.empty()) {
        for (const TPolicyHeader& h : PolicyHeaders()) {
            rows.Headers[h.Table];
            std::vector<std::string> text(kTextSlots, kNoText), numbers(kNumberSlots, kNoNumber);
            size_t t = 0, n = 0;
            for (const auto& [field, number] : h.Fields) {
                (number ? numbers[n++] : text[t++]) = field;
            }
            branch(h.Table, "ConfigID", text, numbers, h.Table,
                   " WHERE ConfigID IN (" + b.AddList(configIDs) + ")");
        }
    }
    if (withPaper) {
        std::vector<std::string> paperText(kTextSlots, kNoText);
        paperText[0] = "PaperTypeName";
        branch("PaperTypes", "PaperTypeID", paperText, {"PaperWidth", "PaperHeight"}, "PaperTypes",
               "");
    }
    if (sql.empty()) {
        return rows;
    }
    // No ORDER BY: sorting the union costs MariaDB a temporary table and a
    // file sort, several times the reads. The first row in insertion order
    // is picked here.
    std::vector<TFieldType> types = {TFieldType::Text, TFieldType::Text};
    types.insert(types.end(), kTextSlots, TFieldType::Memo);
    types.insert(types.end(), kNumberSlots, TFieldType::Double);
    types.push_back(TFieldType::Double);  // RowOrder
    auto read = Query(s, sql, b, types);
    std::stable_sort(read.begin(), read.end(), [](const auto& x, const auto& y) {
        return AsDouble(x.back()) < AsDouble(y.back());
    });
    for (auto& row : read) {
        const std::string kind = AsText(row[0]);
        if (kind == "PaperTypes") {
            rows.PaperTypes.push_back({AsText(row[1]), AsText(row[2]),
                                       static_cast<int>(AsDouble(row[2 + kTextSlots])),
                                       static_cast<int>(AsDouble(row[3 + kTextSlots]))});
            continue;
        }
        for (const TPolicyHeader& h : PolicyHeaders()) {
            if (kind != h.Table)
                continue;
            std::vector<TValue> values;
            size_t t = 0, n = 0;
            for (const auto& field : h.Fields) {
                values.push_back(field.second ? row[2 + kTextSlots + n++] : row[2 + t++]);
            }
            rows.Headers[kind].try_emplace(AsText(row[1]), std::move(values));
        }
    }
    return rows;
}

using TIdHeaders = std::map<std::string, std::vector<TValue>>;  // table -> row

const std::vector<std::string>& HeaderTables() {
    static const std::vector<std::string> tables = [] {
        std::vector<std::string> names;
        for (const TPolicyHeader& h : PolicyHeaders())
            names.push_back(h.Table);
        return names;
    }();
    return tables;
}

// The policy header rows of one job's configuration ids. Those kept between
// jobs are taken from the cache, the others read with one statement; should
// that fail, each table is read on its first use, so a failure counts against
// that table's step alone.
class TJobPolicies {
  public:
    TJobPolicies(soci::session& s, TDBKind kind, const TJobRecord& j) : S(s), Kind(kind) {
        for (const std::string* id : {&j.PConfigID, &j.PGConfigID, &j.UConfigID, &j.GConfigID}) {
            if (!id->empty())
                configIDs_.insert(*id);
        }
    }

    // Fills the kept and read rows; the paper types when kept or read with them.
    std::optional<std::vector<TPaperType>> Load(TLookupCache& cache) {
        const std::vector<std::string>& headerTables = HeaderTables();
        static const std::vector<std::string> paperTables = {"PaperTypes"};
        const auto headerGenerations = TableGenerations(headerTables);
        const auto paperGenerations = TableGenerations(paperTables);
        for (const TPolicyHeader& h : PolicyHeaders())
            headers_[h.Table];
        std::set<std::string> missing;
        for (const std::string& id : configIDs_) {
            if (auto cached = cache.Find<TIdHeaders>("policy:" + id, headerTables))
                Take(id, *cached);
            else
                missing.insert(id);
        }
        std::optional<std::vector<TPaperType>> paperTypes =
            cache.Find<std::vector<TPaperType>>("paper", paperTables);
        try {
            TPolicyRows rows = LoadPolicyRows(S, Kind, missing, !paperTypes);
            for (const std::string& id : missing) {
                TIdHeaders own;
                for (const auto& [table, byID] : rows.Headers) {
                    if (auto found = byID.find(id); found != byID.end())
                        own.emplace(table, found->second);
                }
                Take(id, own);
                cache.Put("policy:" + id, headerGenerations, std::move(own));
            }
            if (!paperTypes) {
                paperTypes = rows.PaperTypes;
                cache.Put("paper", paperGenerations, rows.PaperTypes);
            }
        } catch (const std::exception&) {
            headers_.clear();
            paperTypes.reset();
        }
        return paperTypes;
    }

    // A table's header row of a configuration id; a table not loaded is read
    // now for all the job's ids.
    std::optional<std::vector<TValue>> Header(const char* table, const std::string& fields,
                                              const std::string& configID,
                                              std::vector<TFieldType> types) {
        if (configID.empty())
            return std::nullopt;
        auto [loaded, fresh] = headers_.try_emplace(table);
        if (fresh) {
            TBinder b(Kind);
            const std::string in = b.AddList(configIDs_);
            types.insert(types.begin(), TFieldType::Text);
            auto rows =
                Query(S,
                      "SELECT ConfigID, " + fields + " FROM " + std::string(table) +
                          " WHERE ConfigID IN (" + in + ") ORDER BY " + InsertionOrder(Kind),
                      b, types);
            for (auto& row : rows) {
                std::string id = AsText(row[0]);
                row.erase(row.begin());
                loaded->second.try_emplace(std::move(id), std::move(row));  // the first row wins
            }
        }
        auto found = loaded->second.find(configID);
        if (found == loaded->second.end())
            return std::nullopt;
        return found->second;
    }

    // The fee headers when loaded, else null.
    const std::map<std::string, std::vector<TValue>>* Fees() const {
        auto fees = headers_.find("Fee");
        return fees == headers_.end() ? nullptr : &fees->second;
    }

    soci::session& S;
    const TDBKind Kind;

  private:
    void Take(const std::string& id, const TIdHeaders& rows) {
        for (const auto& [table, row] : rows)
            headers_[table].try_emplace(id, row);
    }

    std::set<std::string> configIDs_;
    THeaderRows headers_;
};

// The own configuration's check, and its group's when the own one asks.
template <class F>
void Chain(const std::string& own, const std::string& group, F check) {
    if (check(own, false) == TCheck::AskGroup)
        check(group, true);
}

// Sets IsMonitored (and capture) from the printer's, then the user's, chain.
void CheckMonitoring(TJobPolicies& p, TJobRecord& j) {
    auto monitor = [&](const std::string& id, bool level) {
        auto row = p.Header("MonitorCapture", "IsMonitored, IsSaveImg", id,
                            {TFieldType::Text, TFieldType::Text});
        return CheckMonitorCapture(
            row ? std::optional(TMonitorCaptureRow{AsText((*row)[0]), AsText((*row)[1])})
                : std::nullopt,
            level, j);
    };
    Chain(j.PConfigID, j.PGConfigID, monitor);
    if (j.IsMonitored != "Y")
        return;
    Chain(j.UConfigID, j.GConfigID, monitor);
}

// A failed paper match is logged and the job goes on without a paper size.
void MatchPaper(TJobPolicies& p, std::optional<std::vector<TPaperType>>& paperTypes,
                TJobRecord& j) {
    try {
        if (!paperTypes) {
            TBinder b(p.Kind);
            auto rows = Query(
                p.S,
                "SELECT PaperTypeID, PaperTypeName, PaperWidth, PaperHeight FROM "
                "PaperTypes ORDER BY " +
                    std::string(InsertionOrder(p.Kind)),
                b, {TFieldType::Text, TFieldType::Text, TFieldType::Integer, TFieldType::Integer});
            paperTypes.emplace();
            for (auto& r : rows)
                paperTypes->push_back(
                    {AsText(r[0]), AsText(r[1]), AsInteger(r[2]), AsInteger(r[3])});
        }
        j.PaperSize = MatchPaperSize(j.Orientation, j.PaperWidth, j.PaperHeight, *paperTypes);
    } catch (const std::exception& e) {
        WriteErrorLog(kEvtPaperMatch, e.what());
        j.PaperSize.clear();
    }
}

// The printer's list of users, then the user's list of printers.
void CheckLists(TJobPolicies& p, TJobRecord& j) {
    auto list = [&](const char* table, const char* field, const char* itemTable,
                    const char* itemField, const std::string& value, const char* tag) {
        return [&, table, field, itemTable, itemField, tag](const std::string& id, bool level) {
            auto row = p.Header(table, field, id, {TFieldType::Text});
            bool listed =
                row && Exists(p.S, p.Kind, itemTable, {{"ConfigID", id}, {itemField, value}});
            return CheckList(row ? std::optional(AsText((*row)[0])) : std::nullopt, listed, level,
                             tag, j);
        };
    };
    Chain(j.PConfigID, j.PGConfigID,
          list("ConfigUser", "AllowOrDenyAllUser", "ConfigUserItem", "UserID", j.UserID,
               "[UserInExceptList]"));
    if (j.ResultCode == kSuccess) {
        Chain(j.UConfigID, j.GConfigID,
              list("ConfigPrinter", "AllowOrDenyAllPrinter", "ConfigPrinterItem", "PrinterID",
                   j.PrinterID, "[PrinterInExceptList]"));
    }
}

// The hours printing is blocked, the printer's then the user's.
void CheckTimes(TJobPolicies& p, TJobRecord& j) {
    const LocalDateTime now = Now();
    auto time = [&](const std::string& id, bool level) {
        auto row = p.Header("ConfigTime", "NoPrintFlag", id, {TFieldType::Text});
        bool blocked =
            row && Exists(p.S, p.Kind, "ConfigTimeItem",
                          {{"ConfigID", id}, {"WeekDay", WeekDayOf(now)}, {"ItemTime", now.Hour}});
        return CheckPrintTime(row ? std::optional(AsText((*row)[0])) : std::nullopt, blocked, level,
                              j);
    };
    if (j.ResultCode == kSuccess)
        Chain(j.PConfigID, j.PGConfigID, time);
    if (j.ResultCode == kSuccess)
        Chain(j.UConfigID, j.GConfigID, time);
}

// The file limits, the printer's then the user's, against the priced job.
void CheckFiles(TJobPolicies& p, TJobRecord& j) {
    const double cost = j.TotalCost;
    auto files = [&](const std::string& id, bool level) {
        auto row = p.Header(
            "ConfigFile",
            "AllowOrDenyAllFile, MaxPages, MaxCost, DenyKeywords, DenyPaperTypes, DenyColor, "
            "DenyOrientation, DenyDuplex",
            id,
            {TFieldType::Text, TFieldType::Double, TFieldType::Double, TFieldType::Memo,
             TFieldType::Memo, TFieldType::Text, TFieldType::Text, TFieldType::Text});
        std::optional<TFileLimitsRow> limits;
        if (row) {
            const auto& r = *row;
            limits = TFileLimitsRow{AsText(r[0]), AsDouble(r[1]), AsDouble(r[2]), AsText(r[3]),
                                    AsText(r[4]), AsText(r[5]),   AsText(r[6]),   AsText(r[7])};
        }
        bool listed =
            row && !j.FileTypeID.empty() &&
            Exists(p.S, p.Kind, "ConfigFileItem", {{"ConfigID", id}, {"FileTypeID", j.FileTypeID}});
        return CheckFileLimits(limits, listed, cost, level, j);
    };
    if (j.ResultCode == kSuccess)
        Chain(j.PConfigID, j.PGConfigID, files);
    if (j.ResultCode == kSuccess)
        Chain(j.UConfigID, j.GConfigID, files);
}

}  // namespace

std::string TJob::NewConfigID() {
    // Nothing can refer to a new id yet: its subject's next job need not ask.
    std::string id = NewGuidString();
    TLookupCache& cache = Session().Server().LookupCache;
    cache.Put("policy:" + id, TableGenerations(HeaderTables()), TIdHeaders{});
    cache.Put("quota:" + id, TableGenerations({"ConfigQuota"}), std::optional<TQuotaRow>{});
    return id;
}

void TJob::CheckPolicies(soci::session& s) {
    TJobRecord& j = job_;
    TJobPolicies policies(s, Session().Server().DM->Kind(), j);
    std::optional<std::vector<TPaperType>> paperTypes =
        policies.Load(Session().Server().LookupCache);
    CheckMonitoring(policies, j);
    if (j.IsMonitored != "Y")
        return;
    MatchPaper(policies, paperTypes, j);
    j.ResultCode = kSuccess;
    j.ResultDesc.clear();
    CheckLists(policies, j);
    CheckTimes(policies, j);
    // The cost limit needs the job's own cost.
    PriceJob(s, policies.Fees());
    priced_ = true;
    CheckFiles(policies, j);
}

bool TJob::CheckPrintLimit(bool& _IsMonitor, bool& _IsCapture) {
    // The job lock is taken by the gate before this runs.
    TJobRecord& j = job_;
    checked_ = true;
    recorded_ = false;
    lookupFailed_ = false;
    priced_ = false;
    balanceBefore_.reset();
    j.TotalJobs = 1;
    j.IsMonitored = j.IsSaveImg = "Y";
    // Nothing derived is kept from the previous job of the connection.
    j.PaperSize.clear();
    j.ResultCode = kSuccess;
    j.ResultDesc.clear();
    j.UnitCost = j.TotalCost = 0;
    j.CurrentQuota = j.NewUserQuotaValue = 0;
    j.QuotaLastUpdate.clear();
    balance_.reset();
    try {
        TJobWriter& writer = Session().Server().JobWriter;
        TDM& dm = *Session().Server().DM;
        if (dm.StartPending()) {
            // Tables missing or half changed: no lookup can be trusted.
            throw std::runtime_error("The database is not ready: " + dm.StartProblem());
        }
        auto resolveAndCheck = [&](soci::session& s) {
            Resolve(s);
            if (!lookupFailed_) {
                CheckPolicies(s);
            }
        };
        const TJobRecord asSet = j;  // the check replaces some of what the agent set
        if (writer.Read(dm, resolveAndCheck) && (newPrinter_ || newUser_)) {
            // A commit on its way to the disk may hold this printer or user:
            // looked up again once it has ended, the job does not add it twice.
            j = asSet;
            lookupFailed_ = false;
            balance_.reset();
            writer.Read(dm, resolveAndCheck, true);
        }
        if (lookupFailed_) {
            j.ResultCode = kFailed;
            j.TotalJobs = j.TotalPages = j.Copies = 0;
            return false;
        }
        _IsMonitor = j.IsMonitored == "Y";
        _IsCapture = j.IsSaveImg == "Y";
        if (balance_) {
            balanceBefore_ = balance_->Quota;
        }
        if (j.ResultCode != kSuccess) {
            j.TotalJobs = j.TotalPages = j.Copies = 0;
            j.TotalCost = 0;
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        WriteErrorLog(kEvtJobCheck, e.what());
        lookupFailed_ = true;
        _IsMonitor = j.IsMonitored == "Y";
        _IsCapture = j.IsSaveImg == "Y";
        return false;
    }
}

TServerClassDef JobClassDef() {
    TServerClassBuilder<TJob> builder("TJob", true);
    VL_ADD_SERVER_METHODS(TJob, VL_REMOTE_TJob);
    // The setters only fill the record.
    builder.NeverBlocks({"SetFields_PrintLogs", "SetFields_Users", "SetFields_Groups",
                         "SetFields_Printers", "SetFields_PageCount_Copies_ImgFileName"});
    builder.Gate(
        [](TSessionContext& session, const std::string& method, std::function<void()> proceed) {
            if (method == "TJob.CheckPrintLimit") {
                session.Server().JobLock.Acquire(session.ClientID(), std::move(proceed));
            } else {
                proceed();
            }
        });
    builder.GateHeld([](TSessionContext& session) {
        return session.Server().JobLock.HeldBy(session.ClientID());
    });
    // A waiting or holding job of an ended connection must not block the others.
    builder.SessionEnded(
        [](TSessionContext& session) { session.Server().JobLock.Abandon(session.ClientID()); });
    return builder.Build();
}

}  // namespace vl
