#pragma once

#include <string>

#include "common/NetRoutines.h"
#include "common/TextRoutines.h"
#include "server/ConnDataClass.h"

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

// Builds the copies from the settings; a failure writes event 8950 and leaves
// the copies not yet made at their empty values.
TSharedSettings BuildSharedSettings(const TConnData& data);

}  // namespace vl
