#pragma once

#include <soci/soci.h>

#include <string>

#include "server/data/DataModule.h"

namespace vl {

// Compares two password hashes in constant time.
bool SameHash(const std::string& a, const std::string& b);

// The stored hash and the disabled flag of an administrator account; false
// when there is none.
bool ReadAdminAccount(soci::session& session, TDBKind kind, const std::string& name,
                      std::string& hash, std::string& disabled);

// The login check of an administrator connection: the name's account exists,
// is not disabled and the password's hash matches; then its LastLoginDttm is
// set. False otherwise.
bool CheckAdminLogin(TDM& dm, const std::string& salt, const std::string& name,
                     const std::string& password);

}  // namespace vl
