/*
 * Builds the process-wide settings from the loaded connection data, with the content path brought
 * to a form that ends in a slash.
 */
#include "server/Constant.h"

#include <exception>

#include "common/EventLogs.h"
#include "server/EventIds.h"

namespace vl {

std::string ContentPathWithSlash(const std::string& path) {
    // For example, /var/print becomes /var/print/, while /var/print/ and the empty path come back
    // unchanged.
    if (path.empty() || path.back() == '/') {
        return path;
    }
    return path + "/";
}

TSharedSettings BuildSharedSettings(const TConnData& data) {
    TSharedSettings shared;
    try {
        shared.DBType = data.DBType;
        shared.PrintContentPath = ContentPathWithSlash(data.PrintContentPath);
        shared.AppServerPort = data.AppServerPort;
        shared.FtpServerPort = data.FtpServerPort;
        shared.HttpServerPort = data.HttpServerPort;
    } catch (const std::exception& e) {
        WriteErrorLog(kEvtSharedSettings, e.what());
    }
    return shared;
}

}  // namespace vl
