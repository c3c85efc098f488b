#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace vl {

// Four dot-separated numbers 0 to 255 (leading zeros allowed), nothing else.
bool IsIPv4Address(std::string_view text);

// How long a name lookup may keep its caller waiting.
inline constexpr std::chrono::milliseconds kLookupWait{2000};

// The host name of an IPv4 address, cut before its first "."; empty when the
// address has no name or the answer does not come within the wait.
std::string GetHostNameByIP(const std::string& ip, std::chrono::milliseconds wait = kLookupWait);

// The first IPv4 address of a host name as "a.b.c.d"; empty when the name does
// not resolve or the answer does not come within the wait.
std::string GetIPByHostName(const std::string& hostName,
                            std::chrono::milliseconds wait = kLookupWait);

// A host name up to its first ".".
std::string ShortHostName(std::string_view name);

}  // namespace vl
