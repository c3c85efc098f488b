#pragma once

#include <string>
#include <string_view>

namespace vl {

// The server discovery exchange: one datagram each way, plain ASCII.
inline constexpr std::string_view kDiscoveryRequest = "GET_SERVER_IP";
inline constexpr std::string_view kDiscoveryAnswerPrefix = "RESULT_SERVER_IP&";
inline constexpr unsigned short kDiscoveryPort = 9675;

// "RESULT_SERVER_IP&" + AppServerPort + "$" + FtpServerPort
std::string DiscoveryAnswer(int appServerPort, int ftpServerPort);

struct HostPort {
    std::string Host;
    unsigned short Port = 0;
};

// Where discovery is asked and answered: the broadcast address and port 9675,
// or VL_DISCOVERY_ADDR ("host:port") so tests stay on loopback. The responder
// binds to the same address ("0.0.0.0" for every local address). A malformed
// VL_DISCOVERY_ADDR throws std::invalid_argument rather than falling back.
HostPort DiscoveryAddress(std::string_view defaultHost);

// Parses "host:port"; false when it is not one.
bool ParseHostPort(std::string_view text, HostPort& out);

}  // namespace vl
