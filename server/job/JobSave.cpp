// TJob: charging and recording a job, and the user's message.

#include <soci/soci.h>

#include <map>
#include <set>
#include <stdexcept>

#include "common/Clock.h"
#include "common/EventLogs.h"
#include "common/NetRoutines.h"
#include "common/TextRoutines.h"
#include "server/base/EventIds.h"
#include "server/base/TrayMessages.h"
#include "server/data/DataModule.h"
#include "server/data/Schema.h"
#include "server/job/JobClass.h"
#include "server/job/ServerContext.h"

namespace vl {

namespace {

// A step that failed has written its own event; the save rolls back.
struct TStepFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

template <class F>
void Step(int event, F f) {
    try {
        f();
    } catch (const TStepFailed&) {
        throw;
    } catch (const std::exception& e) {
        WriteErrorLog(event, e.what());
        throw TStepFailed(e.what());
    }
}

// The assignments that add the job to a row's totals.
std::string TotalsAssignments(TBinder& b, const char* table, const std::string& alias,
                              const TJobRecord& j) {
    const std::string c = alias.empty() ? "" : alias + ".";
    std::string sql = c + "TotalJobs = COALESCE(" + c + "TotalJobs, 0) + " + b.Add(j.TotalJobs) +
                      ", " + c + "TotalPages = COALESCE(" + c + "TotalPages, 0) + " +
                      b.Add(j.TotalPages) + ", " + c + "TotalCost = COALESCE(" + c +
                      "TotalCost, 0) + " + b.Add(j.TotalCost);
    const TTableDef& def = Table(table);
    if (def.Field("UpdateDate") != nullptr) {
        sql += ", " + c + "UpdateDate = " + b.Add(*def.Field("UpdateDate"), j.SubmitTime);
    }
    return sql;
}

// Adds the job to a row's totals; false when the row does not exist.
bool AddTotals(TTransaction& tx, const char* table, const char* keyField, const std::string& key,
               const TJobRecord& j, const TFieldValues& also = {}) {
    TBinder b(tx.Kind());
    std::string sql = std::string("UPDATE ") + table + " SET " + TotalsAssignments(b, table, "", j);
    const TTableDef& def = Table(table);
    for (const auto& [field, value] : also) {
        sql += ", " + field + " = " + b.Add(*def.Field(field), value);
    }
    sql += std::string(" WHERE ") + keyField + " = " + b.Add(key);
    return Execute(tx.Session(), sql, b) > 0;
}

// The user's new balance, written with its totals.
TFieldValues BalanceValues(const TJobRecord& j) {
    return {{"CurrentQuota", j.CurrentQuota}, {"QuotaLastUpdate", j.SubmitTime}};
}

// MySQL: the user's balance and totals and the totals of its group, the
// printer and the printer's group with one statement (one round trip while
// the job lock is held). False, with nothing written, when any of the four
// rows is missing, or the user's balance is no longer the one expected.
bool AddTotalsTogether(TTransaction& tx, const TJobRecord& j, const TJob::TBalance* expected) {
    TBinder b(tx.Kind());
    std::string sql = "UPDATE Users u, Groups g, Printers p, PrinterGroup pg SET " +
                      TotalsAssignments(b, "Users", "u", j);
    const TTableDef& users = Table("Users");
    for (const auto& [field, value] : BalanceValues(j)) {
        sql += ", u." + field + " = " + b.Add(*users.Field(field), value);
    }
    sql += ", " + TotalsAssignments(b, "Groups", "g", j) + ", " +
           TotalsAssignments(b, "Printers", "p", j) + ", " +
           TotalsAssignments(b, "PrinterGroup", "pg", j) + " WHERE u.UserID = " + b.Add(j.UserID) +
           " AND g.GroupID = " + b.Add(j.GroupID) + " AND p.PrinterID = " + b.Add(j.PrinterID) +
           " AND pg.PrinterGroupID = " + b.Add(j.PrinterGroupID);
    if (expected != nullptr) {
        sql += " AND u.CurrentQuota = " + b.Add(expected->Quota) + " AND u.QuotaLastUpdate <=> " +
               b.Add(*users.Field("QuotaLastUpdate"), expected->LastUpdate);
    }
    const long long rows = Execute(tx.Session(), sql, b);  // found rows, not changed ones
    if (rows != 0 && rows != 4) {
        throw std::logic_error("the totals of " + std::to_string(rows) + " rows changed, not 4");
    }
    return rows == 4;
}

// The other name (address or host name) of a new printer's host with the
// port's second part, or empty when it has none or the lookup fails.
std::string OtherPortName(const std::string& printerPort) {
    TStringList parts;
    SplitByChar(printerPort, '&', parts);
    if (parts.size() < 2)
        return "";
    std::string other =
        IsIPv4Address(parts[0]) ? GetHostNameByIP(parts[0]) : GetIPByHostName(parts[0]);
    return other.empty() ? "" : FitPortName(other + "&" + parts[1]);
}

// The quota rows of the user and its group: kept between jobs, else read with
// one statement.
std::map<std::string, TQuotaRow> QuotaRows(TTransaction& tx, TLookupCache& cache,
                                           const TJobRecord& j) {
    static const std::vector<std::string> quotaTables = {"ConfigQuota"};
    std::map<std::string, TQuotaRow> quotas;
    std::set<std::string> missing;
    for (const std::string* id : {&j.UConfigID, &j.GConfigID}) {
        if (id->empty())
            continue;
        if (auto cached = cache.Find<std::optional<TQuotaRow>>("quota:" + *id, quotaTables)) {
            if (*cached)
                quotas.try_emplace(*id, **cached);
        } else {
            missing.insert(*id);
        }
    }
    if (missing.empty())
        return quotas;
    const auto generations = TableGenerations(quotaTables);
    TBinder q(tx.Kind());
    const std::string in = q.AddList(missing);
    std::map<std::string, TQuotaRow> read;
    for (const auto& r : Query(tx.Session(),
                               "SELECT ConfigID, QuotaValue, QuotaType FROM ConfigQuota "
                               "WHERE ConfigID IN (" +
                                   in + ") ORDER BY " + InsertionOrder(tx.Kind()),
                               q, {TFieldType::Text, TFieldType::Double, TFieldType::Text})) {
        read.try_emplace(AsText(r[0]), TQuotaRow{AsDouble(r[1]), AsText(r[2])});
    }
    for (const std::string& id : missing) {
        auto found = read.find(id);
        std::optional<TQuotaRow> row;
        if (found != read.end()) {
            row = found->second;
            quotas.try_emplace(id, found->second);
        }
        cache.Put("quota:" + id, generations, row);
    }
    return quotas;
}

}  // namespace

bool TJob::Save() {
    TJobRecord& j = job_;
    // Only the job this connection checked is recorded, once.
    if (!checked_ || !Session().Server().JobLock.HeldBy(Session().ClientID())) {
        if (checked_) {
            // Checked, but the lock was taken back: its lease ran out.
            WriteErrorLog(kEvtJobLease, "Save of connection " + Session().ClientID() +
                                            " refused: the job lock's lease ran out after its "
                                            "check; the job is not recorded");
        }
        checked_ = false;
        return false;
    }
    checked_ = false;
    if (lookupFailed_) {
        ReleaseLock();
        return false;
    }
    TJobWriter& writer = Session().Server().JobWriter;
    TJobWriter::TTicket ticket;
    try {
        TDM& dm = *Session().Server().DM;
        // Looked up before the transaction so a slow resolver holds no
        // database lock.
        const std::string otherPort = newPrinter_ ? OtherPortName(j.PrinterPort) : "";
        ticket = writer.Write(dm, [&](TTransaction& tx) {
            if (!priced_) {
                PriceJob(tx.Session());
            }
            // MySQL: the totals of all four rows went with the user's balance.
            bool together = false;
            Step(kEvtSaveUser, [&] { together = SaveUser(tx); });
            if (j.PrinterName.empty() || j.PrinterPort.empty()) {
                WriteErrorLog(kEvtSaveNoPrinter, "Printer Name or Printer Port is NULL");
                throw TStepFailed("no printer");
            }
            Step(kEvtSavePrintLog, [&] { SavePrintLog(tx); });
            if (!together) {
                Step(kEvtSaveGroup, [&] { SaveGroup(tx); });
                Step(kEvtSavePrinter, [&] { SavePrinter(tx, otherPort); });
                Step(kEvtSavePrinterGroup, [&] { SavePrinterGroup(tx); });
            }
            tx.AfterCommit([] { PostTrayMessage(kMsgJobCommitted); });
        });
    } catch (const TStepFailed&) {
    } catch (const std::exception& e) {
        WriteErrorLog(kEvtSave, e.what());
    }
    // The next job may go on while this one waits for its commit.
    ReleaseLock();
    recorded_ = ticket && writer.Wait(ticket);
    return recorded_;
}

bool TJob::SaveUser(TTransaction& tx) {
    TJobRecord& j = job_;
    TJobWriter& writer = Session().Server().JobWriter;
    // The balance written below derives from the one read here, so a
    // balance changed by the console in between must not be
    // overwritten. On MySQL the check's read is taken on trust when
    // the write then names it: it succeeds only while the balance is
    // still what was read, else it is read again and locked until
    // the commit. SQLite's commit holds the write lock from its
    // start: the check's read serves when it was made in that commit.
    const bool allTogether = tx.Kind() == TDBKind::MySQL && !j.GroupID.empty() && !newPrinter_;
    std::optional<TBalance> checked = std::move(balance_);
    balance_.reset();
    const bool trusted =
        checked &&
        (tx.Kind() == TDBKind::MySQL ? allTogether : checked->Batch == writer.OpenBatch());
    TLookupCache& cache = Session().Server().LookupCache;
    const std::map<std::string, TQuotaRow> quotas = QuotaRows(tx, cache, j);
    const TJobRecord asChecked = j;
    bool together = false;
    bool exists = ChargeUser(tx, trusted ? &*checked : nullptr, quotas);
    if (exists && allTogether) {
        together = AddTotalsTogether(tx, j, trusted ? &*checked : nullptr);
        if (!together && trusted) {
            // The balance moved since the check, or a row is missing.
            j = asChecked;
            exists = ChargeUser(tx, nullptr, quotas);
            if (exists)
                together = AddTotalsTogether(tx, j, nullptr);
        }
    }
    if (!exists) {
        InsertUser(tx);
        return together;
    }
    if (!together)
        AddTotals(tx, "Users", "UserID", j.UserID, j, BalanceValues(j));
    // The kept row now holds what was written. Should the commit
    // fail, MySQL's next write finds the balance changed and
    // reads it again; SQLite reads a kept balance again anyway.
    cache.Update<std::vector<TValue>>(userKey_, [&](std::vector<TValue>& row) {
        if (AsText(row[0]) == j.UserID) {
            row[kUserLastUpdate] = j.SubmitTime;
            row[kUserQuota] = j.CurrentQuota;
        }
    });
    return together;
}

bool TJob::ChargeUser(TTransaction& tx, const TBalance* fromCheck,
                      const std::map<std::string, TQuotaRow>& quotas) {
    TJobRecord& j = job_;
    bool exists = true;
    if (fromCheck != nullptr) {
        j.QuotaLastUpdate = AsText(fromCheck->LastUpdate);
        j.CurrentQuota = fromCheck->Quota;
    } else {
        TBinder b(tx.Kind());
        auto rows = Query(tx.Session(),
                          "SELECT QuotaLastUpdate, CurrentQuota FROM Users WHERE "
                          "UserID = " +
                              b.Add(j.UserID) + (tx.Kind() == TDBKind::MySQL ? " FOR UPDATE" : ""),
                          b, {TFieldType::DateTime, TFieldType::Double});
        exists = !rows.empty();
        if (exists) {
            j.QuotaLastUpdate = AsText(rows[0][0]);
            j.CurrentQuota = AsDouble(rows[0][1]);
            balanceBefore_ = j.CurrentQuota;
        }
    }
    auto quotaAt = [&](const std::string& id, bool level) {
        std::optional<TQuotaRow> row;
        if (auto found = quotas.find(id); !id.empty() && found != quotas.end())
            row = found->second;
        return CheckQuota(row, level, !exists, Now(), j);
    };
    if (quotaAt(j.UConfigID, false) == TCheck::AskGroup)
        quotaAt(j.GConfigID, true);
    j.CurrentQuota -= j.TotalCost;
    return exists;
}

void TJob::InsertUser(TTransaction& tx) {
    const TJobRecord& j = job_;
    tx.Insert("Users", {{"UserID", j.UserID},
                        {"GroupID", j.GroupID},
                        {"UserName", j.UserName},
                        {"UserType", j.UserType},
                        {"UserEmail", j.UserEmail},
                        {"AddDate", j.SubmitTime},
                        {"UpdateDate", j.SubmitTime},
                        {"TotalJobs", j.TotalJobs},
                        {"TotalPages", j.TotalPages},
                        {"TotalCost", j.TotalCost},
                        {"CurrentQuota", j.CurrentQuota},
                        {"QuotaLastUpdate", j.SubmitTime},
                        {"IsDeleted", "N"},
                        {"IsMonitored", ""},
                        {"ConfigID", NewConfigID()},
                        {"UserFullName", j.UserFullName},
                        {"IsSaveImg", ""},
                        {"IsManualAudit", ""},
                        {"ClientLanguage", j.ClientLanguage},
                        {"UserPassword", j.UserPassword}});
}

void TJob::SavePrintLog(TTransaction& tx) {
    const TJobRecord& j = job_;
    tx.Insert("PrintLogs", {{"JobID", NewGuidString()},
                            {"PrinterName", j.PrinterName},
                            {"PrinterPort", j.PrinterPort},
                            {"Computer", j.Computer},
                            {"UserName", j.UserName},
                            {"UserFullName", j.UserFullName},
                            {"GroupName", j.GroupName},
                            {"DomainName", j.DomainName},
                            {"IP", j.IP},
                            {"MAC", j.MAC},
                            {"Document", j.Document},
                            {"DocType", j.DocType},
                            {"TotalBytes", j.TotalBytes},
                            {"TotalPages", j.TotalPages},
                            {"Copies", j.Copies},
                            {"SubmitTime", j.SubmitTime},
                            {"Orientation", j.Orientation},
                            {"PaperSize", j.PaperSize},
                            {"Color", j.Color},
                            {"Duplex", j.Duplex},
                            {"UnitCost", j.UnitCost},
                            {"TotalCost", j.TotalCost},
                            {"ResultCode", j.ResultCode},
                            {"ResultDesc", j.ResultDesc},
                            {"GroupID", j.GroupID},
                            {"UserID", j.UserID},
                            {"ImgFileName", j.ImgFileName},
                            {"PdfFileName", j.PdfFileName},
                            {"ProjectID", j.ProjectID},
                            {"ProjectName", j.ProjectName},
                            {"VirtualGroupID", 0},
                            {"VirtualGroupName", ""}});
}

void TJob::SaveGroup(TTransaction& tx) {
    const TJobRecord& j = job_;
    if (j.GroupID.empty() || AddTotals(tx, "Groups", "GroupID", j.GroupID, j))
        return;
    tx.Insert("Groups", {{"GroupID", j.GroupID},
                         {"GroupName", j.GroupName},
                         {"GroupType", j.GroupType},
                         {"GroupDesc", j.GroupDesc},
                         {"DomainName", j.DomainName},
                         {"AddDate", j.SubmitTime},
                         {"UpdateDate", j.SubmitTime},
                         {"TotalJobs", j.TotalJobs},
                         {"TotalPages", j.TotalPages},
                         {"TotalCost", j.TotalCost},
                         {"IsDeleted", "N"},
                         {"ConfigID", NewConfigID()}});
}

void TJob::SavePrinter(TTransaction& tx, const std::string& otherPort) {
    TJobRecord& j = job_;
    if (AddTotals(tx, "Printers", "PrinterID", j.PrinterID, j))
        return;
    tx.Insert("Printers", {{"PrinterID", j.PrinterID},
                           {"PrinterName", j.PrinterName},
                           {"PrinterPort", j.PrinterPort},
                           {"PrinterDesc", j.PrinterDesc},
                           {"PrinterGroupID", kPrinterTempGroupID},
                           {"AddDate", j.SubmitTime},
                           {"UpdateDate", j.SubmitTime},
                           {"TotalJobs", j.TotalJobs},
                           {"TotalPages", j.TotalPages},
                           {"TotalCost", j.TotalCost},
                           {"Color", j.Color},
                           {"IsMonitored", ""},
                           {"IsDeleted", "N"},
                           {"ConfigID", NewConfigID()},
                           {"IsSaveImg", ""},
                           {"DPI", j.DPI},
                           {"IsManualAudit", ""},
                           {"IsCopyConfigFee", ""},
                           {"PrinterType", j.PrinterType},
                           {"PrinterIP", j.PrinterIP}});
    tx.Insert("MonitorPort",
              {{"ID", NewGuidString()}, {"PrinterID", j.PrinterID}, {"PortName", j.PrinterPort}});
    if (!otherPort.empty()) {
        tx.Insert("MonitorPort",
                  {{"ID", NewGuidString()}, {"PrinterID", j.PrinterID}, {"PortName", otherPort}});
    }
    j.PrinterGroupID = kPrinterTempGroupID;
}

void TJob::SavePrinterGroup(TTransaction& tx) {
    const TJobRecord& j = job_;
    if (AddTotals(tx, "PrinterGroup", "PrinterGroupID", j.PrinterGroupID, j))
        return;
    // A printer whose group is gone counts under the temporary group.
    if (AddTotals(tx, "PrinterGroup", "PrinterGroupID", kPrinterTempGroupID, j))
        return;
    tx.Insert("PrinterGroup", {{"PrinterGroupID", kPrinterTempGroupID},
                               {"PrinterGroupName", "[PrinterTempGroupName]"},
                               {"PrinterGroupDesc", "[PrinterTempGroupDesc]"},
                               {"AddDate", j.SubmitTime},
                               {"UpdateDate", j.SubmitTime},
                               {"TotalJobs", j.TotalJobs},
                               {"TotalPages", j.TotalPages},
                               {"TotalCost", j.TotalCost},
                               {"ConfigID", kPrinterTempGroupConfigID}});
}

std::string TJob::Notify(bool& IsSuccess) {
    // The texts are kept between jobs while the table is unchanged.
    auto texts =
        Session().Server().LookupCache.Get<std::vector<TNotifyRow>>("notify", {"Notify"}, [&] {
            TDM& dm = *Session().Server().DM;
            auto session = dm.Database().Acquire();
            TBinder b(dm.Kind());
            auto rows = Query(*session,
                              "SELECT InUse, NotifyText FROM Notify ORDER BY " +
                                  std::string(InsertionOrder(dm.Kind())),
                              b, {TFieldType::Text, TFieldType::Memo});
            std::vector<TNotifyRow> read;
            for (const auto& r : rows)
                read.push_back({AsText(r[0]), AsText(r[1])});
            return read;
        });
    if (job_.ResultCode != kSuccess || recorded_) {
        return NotifyText(texts, job_, IsSuccess);
    }
    // Checked, but its save failed (or never came): nothing of it was logged
    // or charged, so it is told as refused, never as printed.
    TJobRecord told = job_;
    told.ResultCode = kFailed;
    told.ResultDesc = kNotRecordedDesc;
    told.TotalPages = told.Copies = 0;
    told.TotalCost = 0;
    told.CurrentQuota = balanceBefore_.value_or(0);
    return NotifyText(texts, told, IsSuccess);
}

}  // namespace vl
