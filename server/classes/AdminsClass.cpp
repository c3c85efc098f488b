#include "server/classes/AdminsClass.h"

#include <soci/soci.h>

#include <exception>
#include <stdexcept>

#include "common/Clock.h"
#include "common/EventLogs.h"
#include "common/LoginThrottle.h"
#include "common/RemoteInterface.h"
#include "server/base/Constant.h"
#include "server/base/EventIds.h"
#include "server/data/DataModule.h"
#include "server/job/ServerContext.h"
#include "server/remote/Admission.h"

namespace vl {

namespace {

const char* kUpdated = "更新成功";
const char* kNotUpdated = "更新失败";
const char* kKeepOneAdmin = "至少保留一个可用的管理员";
const char* kTooManyFailures = "旧密码错误次数过多，请稍后再试";

// Whether the account of name is gone or disabled: it can no longer log in.
// Read in a transaction of its own: it waits for an apply under way.
bool AccountEnded(TDM& dm, const std::string& name) {
    TTransaction tx(dm);
    std::string hash, disabled;
    return !ReadAdminAccount(tx.Session(), tx.Kind(), name, hash, disabled) || disabled == "Y";
}

// Whether a login of name reaches the account changed: names compare as
// the database compares them, so "BOB" logs in as "bob".
bool SameAccount(TDM& dm, const std::string& changed, const std::string& name) {
    TTransaction tx(dm);
    TBinder binder(tx.Kind());
    const TFieldDef& key = Table("Admins").Key();
    const auto rows =
        Query(tx.Session(),
              "SELECT COUNT(*) FROM Admins WHERE AdminName = " + binder.Add(key, changed) +
                  " AND AdminName = " + binder.Add(key, name),
              binder, {TFieldType::Integer});
    return !rows.empty() && AsInt64(rows[0][0]) > 0;
}

}  // namespace

void TAdmins::GetFieldsValues(const std::string& _AdminName, const std::string& _AdminPWD,
                              const std::string& _RealName, const std::string& _IsDisabled,
                              const std::string& _IsAdmin) {
    AdminName = _AdminName;
    AdminPWD = HashPassword(_AdminPWD, Session().Server().Settings.PasswordSalt);
    RealName = _RealName;
    IsDisabled = _IsDisabled;
    IsAdmin = _IsAdmin;
    LastLoginDttm = NowText();
}

bool TAdmins::Save() {
    try {
        TDM& dm = *Session().Server().DM;
        TTransaction tx(dm);
        std::string hash, disabled;
        if (!ReadAdminAccount(tx.Session(), tx.Kind(), AdminName, hash, disabled)) {
            tx.Insert("Admins", {{"AdminName", AdminName},
                                 {"AdminPWD", AdminPWD},
                                 {"RealName", RealName},
                                 {"IsDisabled", IsDisabled},
                                 {"IsAdmin", IsAdmin},
                                 {"LastLoginDttm",
                                  LastLoginDttm.empty() ? TValue() : TValue(LastLoginDttm)}});
        }
        tx.Commit();
        return true;
    } catch (const std::exception& e) {
        WriteErrorLog(kEvtAdminSave, e.what());
        return false;
    }
}

// The old password is checked as a login of that account would be: through
// the login throttle, its failures logged, so another administrator cannot
// test guesses of it at full speed.
std::string TAdmins::ChangePWD(const std::string& _AdminName, const std::string& _OldPWD,
                               const std::string& _NewPWD) {
    TLoginThrottle& throttle = Session().Server().Throttle;
    const TLoginOrigin& origin = Session().Origin();
    bool checking = false;
    try {
        TDM& dm = *Session().Server().DM;
        const std::string& salt = Session().Server().Settings.PasswordSalt;
        TTransaction tx(dm);
        std::string hash, disabled;
        if (!ReadAdminAccount(tx.Session(), tx.Kind(), _AdminName, hash, disabled)) {
            return {};
        }
        const auto now = TLoginThrottle::TClock::now();
        const std::string what = "Password change of \"" + _AdminName + "\" by \"" +
                                 Session().UserName() + "\" from " + origin.From;
        if (!throttle.MayCheck(origin.Address, _AdminName, now, origin.ByAddress)) {
            if (throttle.Refused(origin.Address, _AdminName, false, now, origin.ByAddress).LogEach)
                WriteErrorLog(kEvtLoginRefused, what + " refused: too many wrong old passwords");
            return kTooManyFailures;
        }
        checking = true;
        if (!SameHash(HashPassword(_OldPWD, salt), hash)) {
            checking = false;
            if (throttle.Refused(origin.Address, _AdminName, true, now, origin.ByAddress).LogEach)
                WriteErrorLog(kEvtLoginRefused, what + " refused: the old password is not right");
            return kNotUpdated;
        }
        // The time of this connection's last GetFieldsValues, else now.
        tx.Modify("Admins", _AdminName,
                  {{"AdminPWD", HashPassword(_NewPWD, salt)},
                   {"LastLoginDttm", LastLoginDttm.empty() ? NowText() : LastLoginDttm}});
        tx.Commit();
        checking = false;
        throttle.Admitted(origin.Address, _AdminName, origin.ByAddress);
        EndOtherLogins(_AdminName);
        return kUpdated;
    } catch (const std::exception& e) {
        if (checking)
            throttle.Unchecked(origin.Address, _AdminName, origin.ByAddress);
        WriteErrorLog(kEvtAdminChangePWD, e.what());
        return kNotUpdated;
    }
}

// The old password opens no connection any more: every other one logged in
// to the account ends at once, as for a deleted account; this one goes on.
// The change stands when that fails.
void TAdmins::EndOtherLogins(const std::string& changed) {
    TDM& dm = *Session().Server().DM;
    try {
        Session().EndAccounts(
            [&](const std::string& name) { return SameAccount(dm, changed, name); }, true);
    } catch (const std::exception& e) {
        WriteErrorLog(kEvtAdminChangePWD, "ending the other connections of \"" + changed +
                                              "\" after its password changed: " + e.what());
    }
}

TServerClassDef AdminsClassDef() {
    TServerClassBuilder<TAdmins> builder("TAdmins", false);
    VL_ADD_SERVER_METHODS(TAdmins, VL_REMOTE_TAdmins);
    TProviderDef provider;
    provider.Name = "DSP_Admins";
    // The hash never leaves the server, and cannot be written through the provider.
    provider.Fields = PacketFields(Table("Admins"), {"AdminPWD"});
    provider.Table = "Admins";
    provider.Fetch = [](TServerObject& object) {
        TDM& dm = *object.Session().Server().DM;
        auto session = dm.Database().Acquire();
        TBinder none(dm.Kind());
        return Query(*session,
                     std::string("SELECT AdminName, RealName, IsDisabled, IsAdmin, LastLoginDttm "
                                 "FROM Admins ORDER BY ") +
                         InsertionOrder(dm.Kind()),
                     none,
                     {TFieldType::Text, TFieldType::Text, TFieldType::Text, TFieldType::Text,
                      TFieldType::DateTime});
    };
    // A disabled account cannot log in: a change that leaves none enabled
    // would lock every console out. Appliers of the table take turns (SQLite's
    // write lock; on MariaDB the rows are locked before they are written and
    // counted by a locking read), so two consoles each taking away a
    // different account cannot both pass the check.
    provider.BeforeApply = [](TServerObject&, TTransaction& tx) {
        if (tx.Kind() == TDBKind::MySQL) {
            long long rows = 0;
            tx.Session() << "SELECT COUNT(AdminName) FROM Admins FOR UPDATE", soci::into(rows);
        }
    };
    provider.AfterApply = [](TServerObject&, TTransaction& tx) {
        long long enabled = 0;
        tx.Session() << std::string(
                            "SELECT COUNT(*) FROM Admins WHERE COALESCE(IsDisabled, 'N') "
                            "<> 'Y'") +
                            (tx.Kind() == TDBKind::MySQL ? " FOR UPDATE" : ""),
            soci::into(enabled);
        if (enabled == 0)
            throw std::runtime_error(kKeepOneAdmin);
    };
    // A deleted or disabled account keeps no open connection: its consoles'
    // sessions end at their next request.
    provider.AfterCommit = [](TServerObject& object) {
        TDM& dm = *object.Session().Server().DM;
        try {
            object.Session().EndAccounts(
                [&dm](const std::string& name) { return AccountEnded(dm, name); }, false);
        } catch (const std::exception& e) {
            WriteErrorLog(kEvtAdminSave, std::string("ending the connections of changed "
                                                     "accounts: ") +
                                             e.what());
        }
    };
    builder.AddProvider(std::move(provider));
    return builder.Build();
}

}  // namespace vl
