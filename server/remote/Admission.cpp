/*
 * Checks an administrator's login against the Admins table: it reads the stored hash and disabled
 * flag, compares hashes in constant time and, on success, records the login time in the same
 * transaction before committing.
 */
#include "server/remote/Admission.h"

#include <openssl/crypto.h>

#include "common/Clock.h"
#include "server/base/Constant.h"

namespace vl {

// Sizes are compared first because CRYPTO_memcmp reads the same count from both strings; through
// timing, only the length can show.
bool SameHash(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool ReadAdminAccount(soci::session& session, TDBKind kind, const std::string& name,
                      std::string& hash, std::string& disabled) {
    TBinder binder(kind);
    // If several rows share the name, the first in insertion order is the one checked.
    std::string sql = "SELECT AdminPWD, IsDisabled FROM Admins WHERE AdminName = " +
                      binder.Add(Table("Admins").Key(), name) + " ORDER BY " + InsertionOrder(kind);
    auto rows = Query(session, sql, binder, {TFieldType::Text, TFieldType::Text});
    if (rows.empty()) {
        return false;
    }
    hash = AsText(rows[0][0]);
    disabled = AsText(rows[0][1]);
    return true;
}

bool CheckAdminLogin(TDM& dm, const std::string& salt, const std::string& name,
                     const std::string& password) {
    TTransaction tx(dm, TDBWork::Login);
    std::string hash, disabled;
    if (!ReadAdminAccount(tx.Session(), tx.Kind(), name, hash, disabled) ||
        !SameHash(HashPassword(password, salt), hash) || disabled == "Y") {
        return false;
    }
    // Only an admitted login updates LastLoginDttm and commits.
    tx.Modify("Admins", name, {{"LastLoginDttm", NowText()}});
    tx.Commit();
    return true;
}

}  // namespace vl
