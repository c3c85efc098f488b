// VLWeb: the console as a library a host web server loads. Config.ini comes
// from the host program's folder, Files/ and Logs/ from the library's (VL_HOME
// names one folder for both). No HTTP server of its own.

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "common/AppPath.h"
#include "common/EventLogs.h"
#include "common/VLWebIsapi.h"
#include "webconsole/host/ServerController.h"

namespace {

// gMutex guards only the reading and swapping of gController; requests copy the shared pointer
// under it and then run unlocked, so the controller object outlives TerminateExtension until the
// last running request drops its copy.
std::mutex gMutex;
std::shared_ptr<vl::TIWServerController> gController;

// Event number written to Logs.txt when the console fails to start.
constexpr int kEvtStart = 5101;

// The first that works: VL_HOME when set and not empty; then the folder of the loaded library,
// found by asking dladdr which file holds this library's own exported function and resolving links
// with canonical; then the host program's folder.
std::string LibraryFolder() {
    if (const char* home = std::getenv("VL_HOME"); home != nullptr && *home != '\0') {
        return vl::JoinPath(home, "");
    }
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&GetExtensionVersion), &info) != 0 &&
        info.dli_fname != nullptr) {
        std::error_code ec;
        auto path = std::filesystem::canonical(info.dli_fname, ec);
        if (!ec) {
            return path.parent_path().string() + "/";
        }
    }
    return vl::GetAppPath();
}

// Any status not listed gets the plain phrase "Status"; the status line still carries the real
// number.
const char* ReasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// Sends the status line and headers in one call, then writes the body in pieces of at most 1 << 20
// = 1048576 bytes; a failed or zero-byte write ends the sending quietly, with nothing told to the
// caller.
void Send(EXTENSION_CONTROL_BLOCK* ecb, const vl::THttpResponse& r) {
    ecb->dwHttpStatusCode = static_cast<std::uint32_t>(r.Status);
    const std::string status = std::to_string(r.Status) + " " + ReasonPhrase(r.Status);
    std::string headers = "Content-Type: " + r.ContentType + "\r\n";
    for (const auto& [name, value] : r.Headers) {
        headers += name + ": " + value + "\r\n";
    }
    // Content-Length always comes from the body's size, never from the response's own headers; the
    // empty line ends the header block.
    headers += "Content-Length: " + std::to_string(r.Body.size()) + "\r\nConnection: close\r\n\r\n";
    HSE_SEND_HEADER_EX_INFO info{status.c_str(), headers.c_str(),
                                 static_cast<std::uint32_t>(status.size()),
                                 static_cast<std::uint32_t>(headers.size()), 0};
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER_EX, &info, nullptr,
                               nullptr);
    size_t sent = 0;
    while (sent < r.Body.size()) {
        std::uint32_t n =
            static_cast<std::uint32_t>(std::min<size_t>(r.Body.size() - sent, 1 << 20));
        if (ecb->WriteClient(ecb->ConnID, r.Body.data() + sent, &n, 0) == 0 || n == 0) {
            return;
        }
        sent += n;
    }
}

}  // namespace

// The controller is started before it is published in gController, so no request ever reaches one
// whose threads are not running. Returning 0 tells the host the extension did not load.
extern "C" __attribute__((visibility("default"))) std::int32_t GetExtensionVersion(
    HSE_VERSION_INFO* pVer) {
    try {
        const std::string files = LibraryFolder();
        // Config.ini beside the host program (or in VL_HOME).
        vl::TConsoleConfig config = vl::TConsoleConfig::Load(vl::GetAppPath(), files);
        auto controller = std::make_shared<vl::TIWServerController>(std::move(config));
        controller->Start();
        {
            std::lock_guard lock(gMutex);
            gController = std::move(controller);
        }
        if (pVer != nullptr) {
            pVer->dwExtensionVersion = HSE_VERSION;
            std::snprintf(pVer->lpszExtensionDesc, sizeof pVer->lpszExtensionDesc, "%s",
                          "Vellumark Web Server");
        }
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "VLWeb: the console could not start: " << e.what() << "\n";
        // The error goes both to stderr and to Logs.txt in the library's folder, found again
        // because files is out of scope here.
        vl::TLogsWriter("Logs.txt", LibraryFolder()).WriteError(kEvtStart, e.what());
        return 0;
    }
}

// Before a successful start or after TerminateExtension there is no controller, and the request
// gets HSE_STATUS_ERROR with no answer sent.
extern "C" __attribute__((visibility("default"))) std::uint32_t HttpExtensionProc(
    EXTENSION_CONTROL_BLOCK* pECB) {
    std::shared_ptr<vl::TIWServerController> controller;
    {
        std::lock_guard lock(gMutex);
        controller = gController;
    }
    if (pECB == nullptr || controller == nullptr) {
        return HSE_STATUS_ERROR;
    }
    try {
        vl::THttpRequest request;
        request.Method = pECB->lpszMethod ? pECB->lpszMethod : "";
        request.Path = pECB->lpszPathInfo ? pECB->lpszPathInfo : "";
        request.ContentType = pECB->lpszContentType ? pECB->lpszContentType : "";
        if (pECB->cbTotalBytes > vl::kMaxEventBody) {
            vl::THttpRequest tooLarge = request;
            tooLarge.Body.assign(vl::kMaxEventBody + 1, '\0');  // refused without reading on
            Send(pECB, controller->Handle(tooLarge));
            return HSE_STATUS_SUCCESS;
        }
        // The first cbAvailable bytes are already in lpbData; the min keeps the copy inside the
        // declared total.
        const std::uint32_t available = std::min(pECB->cbAvailable, pECB->cbTotalBytes);
        request.Body.assign(reinterpret_cast<const char*>(pECB->lpbData), available);
        // The rest comes in 16384-byte reads, each asking only for what remains of cbTotalBytes.
        while (request.Body.size() < pECB->cbTotalBytes) {
            char buffer[16384];
            std::uint32_t n = static_cast<std::uint32_t>(
                std::min<size_t>(sizeof buffer, pECB->cbTotalBytes - request.Body.size()));
            if (pECB->ReadClient(pECB->ConnID, buffer, &n) == 0 || n == 0) {
                break;  // the client went away: what came is what is answered
            }
            request.Body.append(buffer, n);
        }
        Send(pECB, controller->Handle(request));
        return HSE_STATUS_SUCCESS;
    } catch (const std::exception&) {
        return HSE_STATUS_ERROR;
    }
}

// The swap leaves gController null, so new requests fail at once, and Stop runs outside gMutex so
// they never wait on it; a second call finds nothing and only returns 1.
extern "C" __attribute__((visibility("default"))) std::int32_t TerminateExtension(std::uint32_t) {
    std::shared_ptr<vl::TIWServerController> controller;
    {
        std::lock_guard lock(gMutex);
        controller.swap(gController);
    }
    if (controller) {
        controller->Stop();  // ends the sessions, joins the threads
    }
    return 1;
}
