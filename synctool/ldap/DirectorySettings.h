#pragma once

#include <chrono>
#include <string>

#include "common/IniFiles.h"
#include "synctool/core/Directory.h"

namespace vl::sync {

// How the tool authenticates to the directory.
enum class TDirectoryBind {
    GSSAPI,  // the operator's Kerberos ticket (SASL GSSAPI)
    Simple,  // a DN and a password from a file, only over verified TLS
};

// [Directory] of the tool's Config.ini.
struct TDirectorySettings {
    // One or more LDAP URIs; empty takes the defaults of ldap.conf.
    std::string URI;
    TDirectoryBind Bind = TDirectoryBind::GSSAPI;
    std::string BindDN;
    std::string PasswordFile;
    // The CA certificates that the directory's TLS certificate must chain to;
    // empty takes ldap.conf's TLS_CACERT, else the system's store.
    std::string CACertFile;

    // Not settings of the file: bounds on connecting and on one operation or
    // one page of a search.
    std::chrono::seconds NetworkTimeout{10};
    std::chrono::seconds OperationTimeout{60};
};

// Reads [Directory]. A Bind value other than GSSAPI or Simple (any letter case)
// throws std::runtime_error naming it; so does Simple without BindDN or
// PasswordFile.
TDirectorySettings ReadDirectorySettings(const TIniFile& ini);

// Reads the bind password from its file: the file must be a regular file owned
// by this process's user and not readable or writable by group or others; one
// trailing line break is dropped; an empty password is refused (it would make
// an unauthenticated bind). Throws EDirectoryError (PasswordFileUnsafe or
// PasswordFileUnreadable, the path as its subject) naming the file, never
// showing its content.
std::string ReadPasswordFile(const std::string& path);

}  // namespace vl::sync
