#pragma once

// The hosting interface VLWeb exports: a host web server calls
// GetExtensionVersion once after loading the library, HttpExtensionProc for
// each request (from any of its threads), and TerminateExtension before
// unloading it. Our own definitions of the structures they exchange, in
// fixed-width types so host and library agree on their layout.

#include <cstdint>

extern "C" {

inline constexpr std::uint32_t HSE_VERSION = (8u << 16) | 0u;  // major 8, minor 0
inline constexpr std::uint32_t HSE_MAX_EXT_DLL_NAME_LEN = 256;
inline constexpr std::uint32_t HSE_STATUS_SUCCESS = 1;
inline constexpr std::uint32_t HSE_STATUS_ERROR = 4;
inline constexpr std::uint32_t HSE_REQ_SEND_RESPONSE_HEADER_EX = 1016;
inline constexpr std::uint32_t HSE_TERM_MUST_UNLOAD = 1;

struct HSE_VERSION_INFO {
    std::uint32_t dwExtensionVersion;
    char lpszExtensionDesc[HSE_MAX_EXT_DLL_NAME_LEN];
};

// The four callbacks of a request. Each answers non-zero for success.
using PFN_GetServerVariable = std::int32_t (*)(void* hConn, const char* lpszVariableName,
                                               void* lpvBuffer, std::uint32_t* lpdwSize);
// Writes *lpdwBytes bytes of the body; sets *lpdwBytes to what was written.
using PFN_WriteClient = std::int32_t (*)(void* ConnID, const void* Buffer, std::uint32_t* lpdwBytes,
                                         std::uint32_t dwReserved);
// Reads up to *lpdwSize more bytes of the body beyond cbAvailable; sets
// *lpdwSize to what was read (0 at the end).
using PFN_ReadClient = std::int32_t (*)(void* ConnID, void* lpvBuffer, std::uint32_t* lpdwSize);
using PFN_ServerSupportFunction = std::int32_t (*)(void* hConn, std::uint32_t dwHSERequest,
                                                   void* lpvBuffer, std::uint32_t* lpdwSize,
                                                   std::uint32_t* lpdwDataType);

struct EXTENSION_CONTROL_BLOCK {
    std::uint32_t cbSize;
    std::uint32_t dwVersion;
    void* ConnID;
    std::uint32_t dwHttpStatusCode;  // set by the extension
    char lpszLogData[80];
    const char* lpszMethod;
    const char* lpszQueryString;
    const char* lpszPathInfo;  // decoded, below the extension's mount point
    const char* lpszPathTranslated;
    std::uint32_t cbTotalBytes;  // the whole body
    std::uint32_t cbAvailable;   // the part of it at lpbData
    std::uint8_t* lpbData;
    const char* lpszContentType;
    PFN_GetServerVariable GetServerVariable;
    PFN_WriteClient WriteClient;
    PFN_ReadClient ReadClient;
    PFN_ServerSupportFunction ServerSupportFunction;
};

// lpvBuffer of HSE_REQ_SEND_RESPONSE_HEADER_EX: the status ("200 OK") and
// the header lines, each ending in CR LF, with the empty line after them.
struct HSE_SEND_HEADER_EX_INFO {
    const char* pszStatus;
    const char* pszHeader;
    std::uint32_t cchStatus;
    std::uint32_t cchHeader;
    std::int32_t fKeepConn;
};

std::int32_t GetExtensionVersion(HSE_VERSION_INFO* pVer);
std::uint32_t HttpExtensionProc(EXTENSION_CONTROL_BLOCK* pECB);
std::int32_t TerminateExtension(std::uint32_t dwFlags);
}
