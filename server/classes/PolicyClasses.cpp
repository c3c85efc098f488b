/*
 * Server classes that read and save the print policy of a subject: allowed users, allowed
 * printers, file-type limits, blocked hours, quota, fees, and monitoring or capture. A reading
 * method finds the subject's ConfigID through its Users, Groups, Printers or PrinterGroup row and
 * reads the policy's header row into the out parameters. Where the class has a provider, it also
 * stores a condition with SetListing, so that a later open of that provider on the same connection
 * lists the matching rows. A saving method runs SavePolicy inside Saving, which uses one
 * transaction: it either deletes the subject's policy rows (inherit) or replaces the header and
 * item rows, and it commits only at the end. Failures are logged under the method's event id and
 * returned as false; the ClassDef functions register each class's methods and providers.
 */
#include "server/classes/PolicyClasses.h"

#include <soci/soci.h>

#include <cmath>
#include <initializer_list>
#include <set>

#include "common/Amounts.h"
#include "common/EventLogs.h"
#include "common/PolicyLists.h"
#include "common/RemoteInterface.h"
#include "common/TextRoutines.h"
#include "server/base/EventIds.h"
#include "server/classes/ProviderClasses.h"
#include "server/data/DataModule.h"
#include "server/job/ServerContext.h"

namespace vl {

namespace {

// A request the server refuses before anything is written.
class TRefused : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Maps a ForWho code to its subject table: "U" Users, "G" Groups, "P" Printers, "PG" PrinterGroup;
// any other code gives null.
const char* SubjectTable(const std::string& forWho) {
    if (forWho == "U")
        return "Users";
    if (forWho == "G")
        return "Groups";
    if (forWho == "P")
        return "Printers";
    if (forWho == "PG")
        return "PrinterGroup";
    return nullptr;
}

// The ConfigID of the subject; refused for a code the class does not take, a
// subject that does not exist and one without a ConfigID.
std::string SubjectConfigID(soci::session& session, TDBKind kind, const std::string& id,
                            const std::string& forWho, const std::vector<const char*>& accepted) {
    // Builds the acceptance test and the list for the error text in the same loop; for example,
    // accepted {"U", "G"} gives codes "U, G".
    bool ok = false;
    std::string codes;
    for (const char* code : accepted) {
        ok = ok || forWho == code;
        codes += (codes.empty() ? "" : ", ") + std::string(code);
    }
    if (!ok) {
        throw TRefused("ForWho \"" + forWho + "\" is not one of " + codes);
    }
    // Reached only after forWho matched an accepted code, so SubjectTable is asked only for codes
    // the class takes.
    const TTableDef& t = Table(SubjectTable(forWho));
    TBinder binder(kind);
    // Ordered by insertion order, so when several rows share the key, the first one inserted
    // decides the ConfigID.
    auto rows = Query(session,
                      "SELECT ConfigID FROM " + t.Name + " WHERE " + t.KeyField + " = " +
                          binder.Add(t.Key(), id) + " ORDER BY " + InsertionOrder(kind),
                      binder, {TFieldType::Text});
    // A missing subject is refused here, before any policy row is read or written.
    if (rows.empty()) {
        throw TRefused("no " + t.Name + " row " + t.KeyField + " \"" + id + "\"");
    }
    std::string configID = AsText(rows[0][0]);
    // A blank or whitespace-only ConfigID is refused, because every policy row of the subject is
    // found and deleted by this value.
    if (Trim(configID).empty()) {
        throw TRefused(t.Name + " row \"" + id + "\" has no ConfigID");
    }
    return configID;
}

// The named fields of the header row of configID, or nothing.
std::optional<std::vector<TValue>> ReadHeader(soci::session& session, TDBKind kind,
                                              const char* tableName, const std::string& configID,
                                              const std::vector<const char*>& fields) {
    // The column types come from the table definition, so each value returns with its schema type;
    // fields must name columns of the table, since t.Field(f) is dereferenced.
    const TTableDef& t = Table(tableName);
    TBinder binder(kind);
    std::string columns;
    std::vector<TFieldType> types;
    for (const char* f : fields) {
        columns += (columns.empty() ? "" : ", ") + std::string(f);
        types.push_back(t.Field(f)->Type);
    }
    // When several header rows share the ConfigID, the earliest inserted is the one returned.
    auto rows = Query(session,
                      "SELECT " + columns + " FROM " + t.Name + " WHERE ConfigID = " +
                          binder.Add(t.Key(), configID) + " ORDER BY " + InsertionOrder(kind),
                      binder, types);
    // No header row means the subject has no policy of its own; every reader then returns false,
    // and its provider listing stays empty.
    if (rows.empty()) {
        return std::nullopt;
    }
    return rows[0];
}

// The field of the item rows of configID, in table order.
std::vector<std::string> ItemKeys(soci::session& session, TDBKind kind, const char* tableName,
                                  const char* field, const std::string& configID) {
    // The keys are read as text, whatever the column type, and kept in insertion order; none gives
    // an empty list.
    const TTableDef& t = Table(tableName);
    TBinder binder(kind);
    auto rows = Query(session,
                      "SELECT " + std::string(field) + " FROM " + t.Name +
                          " WHERE ConfigID = " + binder.Add(*t.Field("ConfigID"), configID) +
                          " ORDER BY " + InsertionOrder(kind),
                      binder, {TFieldType::Text});
    std::vector<std::string> keys;
    for (const auto& row : rows) {
        keys.push_back(AsText(row[0]));
    }
    return keys;
}

// Removes every row of the table with this ConfigID; it is used for header tables, item tables,
// and the whole policy on inherit.
void DeleteByConfigID(TTransaction& tx, const char* tableName, const std::string& configID) {
    const TTableDef& t = Table(tableName);
    TBinder binder(tx.Kind());
    Execute(
        tx.Session(),
        "DELETE FROM " + t.Name + " WHERE ConfigID = " + binder.Add(*t.Field("ConfigID"), configID),
        binder);
}

// The header of configID becomes exactly these values.
void ReplaceHeader(TTransaction& tx, const char* tableName, const std::string& configID,
                   TFieldValues values) {
    // Deleting first means the insert leaves a single header row for the ConfigID, even if earlier
    // data held several; ConfigID is put at the front of the values.
    DeleteByConfigID(tx, tableName, configID);
    values.insert(values.begin(), {"ConfigID", configID});
    tx.Insert(tableName, values);
}

// Every key must name a row of the table.
void CheckKeysExist(TTransaction& tx, const char* tableName, const std::vector<std::string>& keys) {
    // An empty list needs no query and always passes.
    if (keys.empty()) {
        return;
    }
    const TTableDef& t = Table(tableName);
    std::set<std::string> found;
    // Keys are checked in chunks of 500 per IN list; for example, 1200 keys give queries for
    // 0–499, 500–999 and 1000–1199.
    for (size_t at = 0; at < keys.size(); at += 500) {
        std::vector<std::string> part(keys.begin() + at,
                                      keys.begin() + std::min(keys.size(), at + 500));
        TBinder binder(tx.Kind());
        TCondition in = TCondition::AnyOf(t, t.KeyField, part);
        for (const auto& row :
             Query(tx.Session(), "SELECT " + t.KeyField + " FROM " + t.Name + in.Where(binder),
                   binder, {TFieldType::Text})) {
            // Both the found keys and the requested keys are upper-cased (ASCII), so a key the
            // database matched in another letter case still counts as present.
            found.insert(UpperCaseAscii(AsText(row[0])));
        }
    }
    // The first missing key refuses the request; every caller runs this check before its first
    // write in the transaction.
    for (const std::string& key : keys) {
        if (!found.count(UpperCaseAscii(key))) {
            throw TRefused("no " + t.Name + " row " + t.KeyField + " \"" + key + "\"");
        }
    }
}

void CheckAmount(double value, const char* what) {
    // Refuses NaN, infinity, negatives and anything above kMaxAmount; 0 and kMaxAmount themselves
    // are allowed.
    if (!std::isfinite(value) || value < 0 || value > kMaxAmount) {
        throw TRefused(std::string(what) + " must be a number from 0 to " + kMaxAmountText);
    }
}

// A reading method: its provider serves no rows unless the body publishes
// some; any failure is the method's event and false.
template <class Body>
bool Reading(TListingObject& self, const char* provider, int eventID, Body&& body) {
    // The listing is reset before the read, so a failed read or a false result leaves the provider
    // with no rows instead of the previous listing. A null provider is used by classes that
    // publish none.
    if (provider != nullptr) {
        self.SetListing(provider, TCondition::Nothing());
    }
    try {
        // The body returns false without logging when no header exists; only exceptions are
        // written to the error log.
        return body();
    } catch (const std::exception& e) {
        WriteErrorLog(eventID, e.what());
        return false;
    }
}

// A saving method: everything in one transaction, rolled back on any failure.
template <class Body>
bool Saving(int eventID, Body&& body) {
    // Exceptions from checks made before the transaction, from SavePolicy, and TRefused alike are
    // logged under the method's event and turned into false; the transaction object has already
    // been destroyed by then, uncommitted.
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        WriteErrorLog(eventID, e.what());
        return false;
    }
}

// The ConfigID of a subject the policy of this table is set for (as
// SubjectConfigID).
std::string PolicyConfigID(soci::session& session, TDBKind kind, const char* table,
                           const std::string& id, const std::string& forWho) {
    // The subject codes accepted for this policy come from the policy definition of the header
    // table.
    return SubjectConfigID(session, kind, id, forWho, PolicyOfTable(table).Subjects);
}

// The inherit rule of every saving method, in one transaction: inheriting,
// the subject's rows of the policy (header and items) are deleted, so its
// group's setting applies; else write(tx, configID) stores its own.
template <class Write>
void SavePolicy(TDM& dm, const char* headerTable, const std::string& id, const std::string& forWho,
                bool inherit, Write&& write) {
    // The policy definition gives both the accepted subject codes and every table (header and
    // items) that inherit clears.
    const TPolicyTables& policy = PolicyOfTable(headerTable);
    TTransaction tx(dm);
    // The subject lookup runs on the transaction's own session, so it reads the same state the
    // writes go to.
    std::string config = SubjectConfigID(tx.Session(), tx.Kind(), id, forWho, policy.Subjects);
    // Inherit deletes rows only; nothing is inserted, and write is never called.
    if (inherit) {
        for (const char* table : policy.Tables) {
            DeleteByConfigID(tx, table, config);
        }
    } else {
        write(tx, config);
    }
    // Nothing is committed unless write returns; a throw from it or from any delete leaves the
    // transaction uncommitted.
    tx.Commit();
}

}  // namespace

// --- TConfigPrinter: allowed users of a printer ---

bool TConfigPrinter::OutPutUserList(const std::string& _ID, const std::string& ForWho,
                                    std::string& _AllowOrDeny) {
    // Lists the Users rows whose UserID appears in the subject's ConfigUserItem rows; the policy's
    // header table is ConfigUser.
    return Reading(*this, "Dsp_ConfigPrinter", kEvtOutPutUserList, [&] {
        // One pooled connection serves all three queries of this read.
        auto session = DM().Database().Acquire();
        std::string config = PolicyConfigID(*session, DM().Kind(), "ConfigUser", _ID, ForWho);
        auto header =
            ReadHeader(*session, DM().Kind(), "ConfigUser", config, {"AllowOrDenyAllUser"});
        if (!header)
            return false;
        _AllowOrDeny = AsText((*header)[0]);
        // The provider is opened later by the same connection and runs this condition against
        // Users.
        SetListing(
            "Dsp_ConfigPrinter",
            TCondition::AnyOf(Table("Users"), "UserID",
                              ItemKeys(*session, DM().Kind(), "ConfigUserItem", "UserID", config)));
        return true;
    });
}

bool TConfigPrinter::SaveConfigPrinter(const std::string& _ID, const std::string& ForWho,
                                       const std::string& _AllowOrDeny, const std::string& _UserIDs,
                                       bool IsInherit) {
    return Saving(kEvtSaveConfigPrinter, [&] {
        SavePolicy(
            DM(), "ConfigUser", _ID, ForWho, IsInherit,
            [&](TTransaction& tx, const std::string& config) {
                // The id list is decoded and every user checked before the header is touched, so a
                // bad id leaves the stored policy as it was.
                auto users = DecodeIdList(_UserIDs);
                CheckKeysExist(tx, "Users", users);
                ReplaceHeader(tx, "ConfigUser", config, {{"AllowOrDenyAllUser", _AllowOrDeny}});
                // Item rows are replaced wholesale, and each new row gets a fresh GUID as its ID.
                DeleteByConfigID(tx, "ConfigUserItem", config);
                // A user listed once per ConfigID; other printers' lists are not consulted.
                for (const std::string& user : users) {
                    tx.Insert("ConfigUserItem",
                              {{"ID", NewGuidString()}, {"ConfigID", config}, {"UserID", user}});
                }
            });
    });
}

// --- TConfigUser: allowed printers of a user ---

bool TConfigUser::OutPutPrinterList(const std::string& _ID, const std::string& ForWho,
                                    std::string& _AllowOrDeny) {
    // Mirror of OutPutUserList: the ConfigPrinter header and its ConfigPrinterItem rows give the
    // Printers rows to list.
    return Reading(*this, "Dsp_ConfigUser", kEvtOutPutPrinterList, [&] {
        auto session = DM().Database().Acquire();
        std::string config = PolicyConfigID(*session, DM().Kind(), "ConfigPrinter", _ID, ForWho);
        auto header =
            ReadHeader(*session, DM().Kind(), "ConfigPrinter", config, {"AllowOrDenyAllPrinter"});
        if (!header)
            return false;
        _AllowOrDeny = AsText((*header)[0]);
        SetListing("Dsp_ConfigUser",
                   TCondition::AnyOf(
                       Table("Printers"), "PrinterID",
                       ItemKeys(*session, DM().Kind(), "ConfigPrinterItem", "PrinterID", config)));
        return true;
    });
}

bool TConfigUser::SaveConfigUser(const std::string& _ID, const std::string& ForWho,
                                 const std::string& _AllowOrDeny, const std::string& _PrinterIDs,
                                 bool IsInherit) {
    return Saving(kEvtSaveConfigUser, [&] {
        SavePolicy(DM(), "ConfigPrinter", _ID, ForWho, IsInherit,
                   [&](TTransaction& tx, const std::string& config) {
                       // Printer ids are decoded and checked against Printers before any write in
                       // the transaction.
                       auto printers = DecodeIdList(_PrinterIDs);
                       CheckKeysExist(tx, "Printers", printers);
                       ReplaceHeader(tx, "ConfigPrinter", config,
                                     {{"AllowOrDenyAllPrinter", _AllowOrDeny}});
                       DeleteByConfigID(tx, "ConfigPrinterItem", config);
                       for (const std::string& printer : printers) {
                           // ServerID is always stored as an empty string by this method.
                           tx.Insert("ConfigPrinterItem", {{"ID", NewGuidString()},
                                                           {"ConfigID", config},
                                                           {"ServerID", std::string()},
                                                           {"PrinterID", printer}});
                       }
                   });
    });
}

// --- TConfigFileType: document limits ---

bool TConfigFileType::OutPutFileTypeList(const std::string& _ID, const std::string& ForWho,
                                         std::string& _AllowOrDeny, double& _MaxFileSize,
                                         double& _MaxPages, double& _MaxCost,
                                         std::string& _DenyKeywords, std::string& _DenyPaperTypes,
                                         std::string& _DenyColor, std::string& _DenyOrientation,
                                         std::string& _DenyDuplex) {
    // Reads the nine limit fields of the ConfigFile header and lists the FileTypes rows named in
    // ConfigFileItem.
    return Reading(*this, "Dsp_ConfigFileType", kEvtOutPutFileTypeList, [&] {
        auto session = DM().Database().Acquire();
        std::string config = PolicyConfigID(*session, DM().Kind(), "ConfigFile", _ID, ForWho);
        // The index of each value in h follows the order of this field list; changing the list
        // means changing the reads below.
        auto h =
            ReadHeader(*session, DM().Kind(), "ConfigFile", config,
                       {"AllowOrDenyAllFile", "MaxFileSize", "MaxPages", "MaxCost", "DenyKeywords",
                        "DenyPaperTypes", "DenyColor", "DenyOrientation", "DenyDuplex"});
        if (!h)
            return false;
        _AllowOrDeny = AsText((*h)[0]);
        _MaxFileSize = AsDouble((*h)[1]);
        _MaxPages = AsDouble((*h)[2]);
        _MaxCost = AsDouble((*h)[3]);
        _DenyKeywords = AsText((*h)[4]);
        _DenyPaperTypes = AsText((*h)[5]);
        _DenyColor = AsText((*h)[6]);
        _DenyOrientation = AsText((*h)[7]);
        _DenyDuplex = AsText((*h)[8]);
        SetListing("Dsp_ConfigFileType",
                   TCondition::AnyOf(
                       Table("FileTypes"), "FileTypeID",
                       ItemKeys(*session, DM().Kind(), "ConfigFileItem", "FileTypeID", config)));
        return true;
    });
}

bool TConfigFileType::SaveConfigFileType(
    const std::string& _ID, const std::string& ForWho, const std::string& _AllowOrDeny,
    const std::string& _FileTypeIDs, double _MaxFileSize, double _MaxPages, double _MaxCost,
    const std::string& _DenyKeywords, const std::string& _DenyPaperTypes,
    const std::string& _DenyColor, const std::string& _DenyOrientation,
    const std::string& _DenyDuplex, bool IsInherit) {
    return Saving(kEvtSaveConfigFileType, [&] {
        SavePolicy(DM(), "ConfigFile", _ID, ForWho, IsInherit,
                   [&](TTransaction& tx, const std::string& config) {
                       // The amounts are checked inside the transaction, after the subject is
                       // resolved and before any write; on inherit they are not checked at all.
                       CheckAmount(_MaxFileSize, "MaxFileSize");
                       CheckAmount(_MaxPages, "MaxPages");
                       CheckAmount(_MaxCost, "MaxCost");
                       auto types = DecodeIdList(_FileTypeIDs);
                       CheckKeysExist(tx, "FileTypes", types);
                       // Every limit field is written on each save, so omitted text values are
                       // stored as whatever the caller passed, including empty strings.
                       ReplaceHeader(tx, "ConfigFile", config,
                                     {{"AllowOrDenyAllFile", _AllowOrDeny},
                                      {"MaxFileSize", _MaxFileSize},
                                      {"MaxPages", _MaxPages},
                                      {"MaxCost", _MaxCost},
                                      {"DenyKeywords", _DenyKeywords},
                                      {"DenyPaperTypes", _DenyPaperTypes},
                                      {"DenyColor", _DenyColor},
                                      {"DenyOrientation", _DenyOrientation},
                                      {"DenyDuplex", _DenyDuplex}});
                       DeleteByConfigID(tx, "ConfigFileItem", config);
                       for (const std::string& type : types) {
                           tx.Insert("ConfigFileItem", {{"ID", NewGuidString()},
                                                        {"ConfigID", config},
                                                        {"FileTypeID", type}});
                       }
                   });
    });
}

// --- TConfigTime: blocked hours ---

bool TConfigTime::OutPutConfigTime(const std::string& _ID, const std::string& ForWho,
                                   std::string& _NoPrintFlag) {
    // Unlike the other readers, the listing is the ConfigTimeItem rows themselves, chosen by
    // ConfigID, not a reference table.
    return Reading(*this, "Dsp_ConfigTime", kEvtOutPutConfigTime, [&] {
        auto session = DM().Database().Acquire();
        std::string config = PolicyConfigID(*session, DM().Kind(), "ConfigTime", _ID, ForWho);
        auto header = ReadHeader(*session, DM().Kind(), "ConfigTime", config, {"NoPrintFlag"});
        if (!header)
            return false;
        _NoPrintFlag = AsText((*header)[0]);
        SetListing("Dsp_ConfigTime",
                   TCondition::Equals(Table("ConfigTimeItem"), "ConfigID", config));
        return true;
    });
}

bool TConfigTime::SaveConfigTime(const std::string& _ID, const std::string& ForWho,
                                 const std::string& _NoPrintFlag, const std::string& _WeekDayTimes,
                                 bool IsInherit) {
    return Saving(kEvtSaveConfigTime, [&] {
        // Time items are decoded before the transaction opens, and only when not inheriting, so a
        // decoding failure returns false with nothing opened or written.
        std::vector<TTimeItem> items;
        if (!IsInherit) {
            items = DecodeTimeItems(_WeekDayTimes);
        }
        SavePolicy(DM(), "ConfigTime", _ID, ForWho, IsInherit,
                   [&](TTransaction& tx, const std::string& config) {
                       ReplaceHeader(tx, "ConfigTime", config, {{"NoPrintFlag", _NoPrintFlag}});
                       DeleteByConfigID(tx, "ConfigTimeItem", config);
                       for (const TTimeItem& t : items) {
                           // Each saved time item starts with IsMonitored "N".
                           tx.Insert("ConfigTimeItem", {{"ID", NewGuidString()},
                                                        {"ConfigID", config},
                                                        {"WeekDay", t.WeekDay},
                                                        {"ItemTime", t.Hour},
                                                        {"IsMonitored", std::string("N")}});
                       }
                   });
    });
}

// --- TConfigQuota ---

bool TConfigQuota::OutPutConfigQuota(const std::string& _ID, const std::string& ForWho,
                                     double& _QuotaValue, std::string& _QuotaType) {
    // The quota class has no provider, so no listing is kept.
    return Reading(*this, nullptr, kEvtOutPutConfigQuota, [&] {
        auto session = DM().Database().Acquire();
        std::string config = PolicyConfigID(*session, DM().Kind(), "ConfigQuota", _ID, ForWho);
        auto header =
            ReadHeader(*session, DM().Kind(), "ConfigQuota", config, {"QuotaValue", "QuotaType"});
        if (!header)
            return false;
        _QuotaValue = AsDouble((*header)[0]);
        _QuotaType = AsText((*header)[1]);
        return true;
    });
}

bool TConfigQuota::SaveConfigQuota(const std::string& _ID, const std::string& ForWho,
                                   double _QuotaValue, const std::string& _QuotaType,
                                   bool IsInherit) {
    return Saving(kEvtSaveConfigQuota, [&] {
        // Validation runs before the transaction and only when not inheriting; QuotaType must be
        // one of the seven single-letter codes.
        if (!IsInherit) {
            CheckAmount(_QuotaValue, "QuotaValue");
            static const std::set<std::string> types = {"U", "H", "D", "W", "M", "Q", "Y"};
            if (!types.count(_QuotaType)) {
                throw TRefused("QuotaType \"" + _QuotaType +
                               "\" is not one of U, H, D, W, M, Q, Y");
            }
        }
        SavePolicy(DM(), "ConfigQuota", _ID, ForWho, IsInherit,
                   [&](TTransaction& tx, const std::string& config) {
                       ReplaceHeader(tx, "ConfigQuota", config,
                                     {{"QuotaValue", _QuotaValue}, {"QuotaType", _QuotaType}});
                   });
    });
}

// --- TConfigFee ---

bool TConfigFee::OutPutConfigFee(const std::string& _ID, const std::string& ForWho,
                                 std::string& _FeeMode, double& _GrayFee, double& _ColorFee) {
    // Cleared before every read, so a failed read or a mode other than Adv leaves the
    // Dsp_ConfigFeeItem provider with no ConfigID, and so with no rows.
    feeItemConfigID_.reset();
    return Reading(*this, nullptr, kEvtOutPutConfigFee, [&] {
        auto session = DM().Database().Acquire();
        std::string config = PolicyConfigID(*session, DM().Kind(), "Fee", _ID, ForWho);
        auto header =
            ReadHeader(*session, DM().Kind(), "Fee", config, {"FeeMode", "GrayFee", "ColorFee"});
        if (!header)
            return false;
        _FeeMode = AsText((*header)[0]);
        _GrayFee = AsDouble((*header)[1]);
        _ColorFee = AsDouble((*header)[2]);
        // Only the Adv mode has per-paper-type fee items, so only then is the ConfigID kept for
        // the provider.
        if (_FeeMode == "Adv") {
            feeItemConfigID_ = config;
        }
        return true;
    });
}

bool TConfigFee::SaveConfigFee(const std::string& _ID, const std::string& ForWho,
                               const std::string& _FeeMode, const std::string& _PaperTypesIDs,
                               double _GrayFee, double _ColorFee, bool IsInherit) {
    return Saving(kEvtSaveConfigFee, [&] {
        std::vector<TFeeItem> items;
        // The mode and both fees are checked before the transaction, and only when not inheriting;
        // items are decoded only in Adv mode.
        const bool adv = _FeeMode == "Adv";
        if (!IsInherit) {
            if (_FeeMode != "Simple" && _FeeMode != "Area" && !adv) {
                throw TRefused("FeeMode \"" + _FeeMode + "\" is not Simple, Area or Adv");
            }
            CheckAmount(_GrayFee, "GrayFee");
            CheckAmount(_ColorFee, "ColorFee");
            if (adv) {
                items = DecodeFeeItems(_PaperTypesIDs);
            }
        }
        SavePolicy(DM(), "Fee", _ID, ForWho, IsInherit,
                   [&](TTransaction& tx, const std::string& config) {
                       // Outside Adv mode the list is empty, so CheckKeysExist returns without
                       // querying.
                       std::vector<std::string> paperTypes;
                       for (const TFeeItem& item : items)
                           paperTypes.push_back(item.PaperTypeID);
                       CheckKeysExist(tx, "PaperTypes", paperTypes);
                       ReplaceHeader(
                           tx, "Fee", config,
                           {{"FeeMode", _FeeMode}, {"GrayFee", _GrayFee}, {"ColorFee", _ColorFee}});
                       // FeeItem rows are replaced only in Adv mode; saving Simple or Area writes
                       // the header alone and leaves existing FeeItem rows as they are.
                       if (adv) {
                           DeleteByConfigID(tx, "FeeItem", config);
                           for (const TFeeItem& item : items) {
                               tx.Insert("FeeItem", {{"ItemID", NewGuidString()},
                                                     {"ConfigID", config},
                                                     {"PaperTypeID", item.PaperTypeID},
                                                     {"GrayFee", item.GrayFee},
                                                     {"ColorFee", item.ColorFee}});
                           }
                       }
                   });
    });
}

// --- TConfigMonitorCapture ---

bool TConfigMonitorCapture::OutPutConfig(const std::string& _ID, const std::string& ForWho,
                                         std::string& _IsMonitor, std::string& _IsCapture) {
    return Reading(*this, nullptr, kEvtOutPutMonitorCapture, [&] {
        auto session = DM().Database().Acquire();
        std::string config = PolicyConfigID(*session, DM().Kind(), "MonitorCapture", _ID, ForWho);
        auto header = ReadHeader(*session, DM().Kind(), "MonitorCapture", config,
                                 {"IsMonitored", "IsSaveImg"});
        if (!header)
            return false;
        _IsMonitor = AsText((*header)[0]);
        _IsCapture = AsText((*header)[1]);
        return true;
    });
}

bool TConfigMonitorCapture::SaveConfig(const std::string& _ID, const std::string& ForWho,
                                       const std::string& _IsMonitor, const std::string& _IsCapture,
                                       bool IsInherit) {
    return Saving(kEvtSaveMonitorCapture, [&] {
        SavePolicy(DM(), "MonitorCapture", _ID, ForWho, IsInherit,
                   [&](TTransaction& tx, const std::string& config) {
                       ReplaceHeader(tx, "MonitorCapture", config,
                                     {{"IsMonitored", _IsMonitor}, {"IsSaveImg", _IsCapture}});
                   });
    });
}

// --- Reference tables ---

bool TFileTypes::OutPutTable() {
    // Lists every FileTypes row.
    SetListing("DSP_FileTypes", TCondition::All());
    return true;
}

bool TFileTypes::OutPutTableQuery(const std::string& QueryStr) {
    // The listing becomes the condition ConditionOrRemoteError gives for QueryStr on FileTypes;
    // the method reports true in either case.
    SetListing("DSP_FileTypes",
               ConditionOrRemoteError(*this, "DSP_FileTypes", QueryStr, Table("FileTypes")));
    return true;
}

bool TNotify::OutPutTable() {
    SetListing("DSP_Notify", TCondition::All());
    return true;
}

TServerClassDef ConfigPrinterClassDef() {
    TServerClassBuilder<TConfigPrinter> builder("TConfigPrinter", false);
    VL_ADD_SERVER_METHODS(TConfigPrinter, VL_REMOTE_TConfigPrinter);
    // A read-only provider on Users that lists no row until OutPutUserList has set a listing on
    // the connection.
    builder.AddProvider(TableProvider("Dsp_ConfigPrinter", "Users", false, false));
    return builder.Build();
}

TServerClassDef ConfigUserClassDef() {
    TServerClassBuilder<TConfigUser> builder("TConfigUser", false);
    VL_ADD_SERVER_METHODS(TConfigUser, VL_REMOTE_TConfigUser);
    builder.AddProvider(TableProvider("Dsp_ConfigUser", "Printers", false, false));
    return builder.Build();
}

TServerClassDef ConfigFileTypeClassDef() {
    TServerClassBuilder<TConfigFileType> builder("TConfigFileType", false);
    VL_ADD_SERVER_METHODS(TConfigFileType, VL_REMOTE_TConfigFileType);
    builder.AddProvider(TableProvider("Dsp_ConfigFileType", "FileTypes", false, false));
    return builder.Build();
}

TServerClassDef ConfigTimeClassDef() {
    TServerClassBuilder<TConfigTime> builder("TConfigTime", false);
    VL_ADD_SERVER_METHODS(TConfigTime, VL_REMOTE_TConfigTime);
    // The time items are listed from ConfigTimeItem itself, read-only, and empty until
    // OutPutConfigTime sets a listing.
    builder.AddProvider(TableProvider("Dsp_ConfigTime", "ConfigTimeItem", false, false));
    return builder.Build();
}

TServerClassDef ConfigQuotaClassDef() {
    TServerClassBuilder<TConfigQuota> builder("TConfigQuota", false);
    VL_ADD_SERVER_METHODS(TConfigQuota, VL_REMOTE_TConfigQuota);
    return builder.Build();
}

TServerClassDef ConfigFeeClassDef() {
    TServerClassBuilder<TConfigFee> builder("TConfigFee", false);
    VL_ADD_SERVER_METHODS(TConfigFee, VL_REMOTE_TConfigFee);
    TProviderDef provider;
    provider.Name = "Dsp_ConfigFeeItem";
    const TTableDef& fee = Table("FeeItem");
    const TTableDef& paper = Table("PaperTypes");
    // Text sizes are taken from the FeeItem and PaperTypes definitions, so the packet fields
    // follow the schema's column sizes.
    provider.Fields = {
        {"ItemID", TFieldType::Text, fee.Field("ItemID")->Size, true},
        {"ConfigID", TFieldType::Text, fee.Field("ConfigID")->Size, false},
        {"PaperTypeID", TFieldType::Text, paper.Field("PaperTypeID")->Size, false},
        {"PaperTypeName", TFieldType::Text, paper.Field("PaperTypeName")->Size, false},
        {"PaperWidth", TFieldType::Integer, 0, false},
        {"PaperHeight", TFieldType::Integer, 0, false},
        {"GrayFee", TFieldType::Double, 0, false},
        {"ColorFee", TFieldType::Double, 0, false}};
    // The column types are computed once, when the class is built, and shared by every open of the
    // provider.
    provider.Open = [types = FieldTypes(provider.Fields)](
                        TServerObject& object,
                        TDatabase::TLease lease) -> std::unique_ptr<TRowCursor> {
        auto& self = static_cast<TConfigFee&>(object);
        TDM& dm = self.DM();
        auto binder = std::make_unique<TBinder>(dm.Kind());
        // The fee items joined with their paper types, for one ConfigID; none: no row.
        std::string config = binder->Add(*Table("FeeItem").Field("ConfigID"),
                                         self.FeeItemConfigID().value_or(std::string()));
        std::string sql =
            "SELECT b.ItemID, b.ConfigID, a.PaperTypeID, a.PaperTypeName, a.PaperWidth, "
            "a.PaperHeight, b.GrayFee, b.ColorFee FROM PaperTypes a, FeeItem b "
            "WHERE a.PaperTypeID = b.PaperTypeID AND b.ConfigID = " +
            config + (self.FeeItemConfigID() ? "" : " AND 1=0") + " ORDER BY b." +
            InsertionOrder(dm.Kind());
        // The cursor takes the lease and holds the pooled connection until it is freed.
        return std::make_unique<TQueryCursor>(std::move(lease), sql, std::move(binder), types);
    };
    builder.AddProvider(std::move(provider));
    return builder.Build();
}

TServerClassDef ConfigMonitorCaptureClassDef() {
    TServerClassBuilder<TConfigMonitorCapture> builder("TConfigMonitorCapture", false);
    VL_ADD_SERVER_METHODS(TConfigMonitorCapture, VL_REMOTE_TConfigMonitorCapture);
    return builder.Build();
}

TServerClassDef FileTypesClassDef() {
    TServerClassBuilder<TFileTypes> builder("TFileTypes", false);
    VL_ADD_SERVER_METHODS(TFileTypes, VL_REMOTE_TFileTypes);
    // Unlike the policy providers, FileTypes is writable and lists every row before the first
    // listing is made.
    builder.AddProvider(TableProvider("DSP_FileTypes", "FileTypes"));
    return builder.Build();
}

TServerClassDef NotifyClassDef() {
    TServerClassBuilder<TNotify> builder("TNotify", false);
    VL_ADD_SERVER_METHODS(TNotify, VL_REMOTE_TNotify);
    // Notify is writable and lists every row by default; OutPutTable sets the same full listing
    // explicitly.
    builder.AddProvider(TableProvider("DSP_Notify", "Notify"));
    return builder.Build();
}

}  // namespace vl
