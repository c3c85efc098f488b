#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "synctool/core/Directory.h"
#include "synctool/ldap/DirectorySettings.h"

typedef struct ldap LDAP;

namespace vl::sync {

// A failed connection, bind or search; the text says which step and why, never
// a password.
class TLdapError : public EDirectoryError {
  public:
    // uri: the directory's, for the kind libldap's code tells (unreachable,
    // log-on refused).
    explicit TLdapError(const std::string& what, int code = 0, const std::string& uri = {});
    TLdapError(const std::string& what, TDirectoryFailure kind, const std::string& subject)
        : EDirectoryError(what, kind, subject), code_(0) {}
    // libldap's result code, 0 when the failure was not the library's.
    int Code() const { return code_; }
    // The connection was lost (a server closes idle connections).
    bool ConnectionLost() const;

  private:
    int code_;
};

// One entry of a search result; attribute names compare without letter case.
struct TLdapEntry {
    std::string Dn;
    std::vector<std::pair<std::string, std::vector<std::string>>> Attributes;

    // The values of an attribute; null when the entry has none.
    const std::vector<std::string>* Values(std::string_view name) const;
    // The first value, or empty.
    std::string First(std::string_view name) const;
};

enum class TLdapScope { Base, OneLevel, Subtree };

// One bound connection to the directory.
//
// Referrals are not chased, connecting and every operation are bounded in time,
// every search that can answer more than one entry asks for pages (RFC 2696) of
// at most PageSize entries, and a simple bind happens only when TLS with a
// verified certificate is in place: over ldaps:// or after StartTLS; otherwise
// it is refused before the password leaves the process.
class TLdapConnection {
  public:
    static constexpr int PageSize = 1000;

    // Connects and binds; throws TLdapError.
    explicit TLdapConnection(const TDirectorySettings& settings);
    ~TLdapConnection();
    TLdapConnection(const TLdapConnection&) = delete;
    TLdapConnection& operator=(const TLdapConnection&) = delete;

    // Reads one entry (a base search); nothing when it does not exist.
    std::optional<TLdapEntry> Read(const std::string& dn, const std::vector<std::string>& attrs);

    // Calls onEntry for every entry found, page by page, in the server's order;
    // onEntry answers false to stop (the server is told to drop the rest).
    // A search the server cuts short (size or time limit) throws: a partial
    // answer is never taken for a whole one.
    void Search(const std::string& base, TLdapScope scope, const std::string& filter,
                const std::vector<std::string>& attrs,
                const std::function<bool(const TLdapEntry&)>& onEntry);

    // Whether the connection runs over TLS.
    bool Encrypted() const;

  private:
    void Connect();
    void BindSimple();
    void BindGssapi();
    std::string Describe(const char* step, int rc) const;

    TDirectorySettings settings_;
    LDAP* ld_ = nullptr;
};

}  // namespace vl::sync
