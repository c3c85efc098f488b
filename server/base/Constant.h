#pragma once

#include <string>

#include "common/NetRoutines.h"
#include "common/TextRoutines.h"
#include "server/base/ConnDataClass.h"

namespace vl {

// The process-wide copies of the settings that the server's classes read. They
// are built once at start-up of a service run and only read afterwards; a run
// with a command-line switch leaves them empty (ports 0).
struct TSharedSettings {
    std::string DBType;
    std::string PrintContentPath;  // ends with "/" unless empty
    int AppServerPort = 0;
    int FtpServerPort = 0;
    int HttpServerPort = 0;
};

// The content path with a trailing "/": an empty path stays empty, a path that
// has one keeps it.
std::string ContentPathWithSlash(const std::string& path);

// The content path as a folder to use: a relative path is taken from the
// program folder (a service's working folder is "/"); empty stays empty.
std::string ResolveContentPath(const std::string& contentPath, const std::string& appPath);

// Builds the copies from the settings; a failure writes event 8950 and leaves
// the copies not yet made at their empty values.
TSharedSettings BuildSharedSettings(const TConnData& data);

// The administrator password hash: MD5 of the salt followed by the password,
// both in the GBK code page (characters it lacks become "?"), as 32 upper-case
// hexadecimal digits.
std::string HashPassword(const std::string& password, const std::string& salt);

// UTF-8 text in the GBK (CP936) code page; characters it lacks become "?".
std::string ToGbk(const std::string& utf8);

}  // namespace vl
