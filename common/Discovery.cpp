/*
 * Builds the discovery answer and works out the address that discovery uses. VL_DISCOVERY_ADDR
 * replaces the default host and port when it is set and not empty.
 */
#include "common/Discovery.h"

#include <cstdlib>
#include <stdexcept>

#include "common/IniFiles.h"

namespace vl {

std::string DiscoveryAnswer(int appServerPort, int ftpServerPort) {
    // Ports 8080 and 21 give "RESULT_SERVER_IP&8080$21".
    return std::string(kDiscoveryAnswerPrefix) + std::to_string(appServerPort) + "$" +
           std::to_string(ftpServerPort);
}

bool ParseHostPort(std::string_view text, HostPort& out) {
    // The last colon splits the text, so the host part may itself hold colons. A colon in first
    // place leaves no host and fails.
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) {
        return false;
    }
    int port = 0;
    // TryStrToInt also accepts "$" or "0x" hexadecimal. out is written only after both parts pass.
    if (!TryStrToInt(text.substr(colon + 1), port) || port < 0 || port > 65535) {
        return false;
    }
    out.Host = std::string(text.substr(0, colon));
    out.Port = static_cast<unsigned short>(port);
    return true;
}

HostPort DiscoveryAddress(std::string_view defaultHost) {
    HostPort address{std::string(defaultHost), kDiscoveryPort};
    if (const char* env = std::getenv("VL_DISCOVERY_ADDR"); env != nullptr && *env != '\0') {
        if (!ParseHostPort(env, address)) {
            throw std::invalid_argument(std::string("VL_DISCOVERY_ADDR is not host:port: ") + env);
        }
    }
    return address;
}

}  // namespace vl
