#pragma once

// Plain sockets to the console, from a loopback address of the test's choice
// (127.0.0.2 and up count as other browsers), for requests no HTTP client
// library would send.

#include <chrono>
#include <map>
#include <string>

#include "webconsole/tests/WebFixture.h"

namespace vl::test {

// A connection to 127.0.0.1:port from the address from; -1 when it failed.
int RawConnect(unsigned short port, const std::string& from = "127.0.0.1");
// A connection to the Unix socket at path, as a proxy on the host makes it.
int RawUnixConnect(const std::string& path);
// Sends text; false when the console closed the connection first.
bool RawSend(int fd, const std::string& text);
// Everything the console answers until it closes the connection (or wait ends).
std::string RawReadAll(int fd, std::chrono::milliseconds wait = std::chrono::seconds(15));
// Whether the console has closed the connection (it reads as ended or reset).
bool RawClosed(int fd);
// One request on a new connection: the whole answer.
std::string RawExchange(unsigned short port, const std::string& request,
                        const std::string& from = "127.0.0.1");
// The same through the Unix socket at path.
std::string RawUnixExchange(const std::string& path, const std::string& request);
int StatusOf(const std::string& answer);
std::string BodyOf(const std::string& answer);

// The request of a new page, and of one event of a page; headers: more header
// lines, each ending in CR LF.
std::string NewPageRequest(const std::string& headers = "");
std::string EventRequest(const PageState& state, const std::string& event,
                         const std::map<std::string, std::string>& values,
                         const std::string& arg = "", const std::string& headers = "");

// GET / from an address: the new login page's state.
PageState RawNewPage(unsigned short port, const std::string& from, const std::string& headers = "");
// An event posted from an address: the answer's page HTML.
std::string RawEvent(unsigned short port, const std::string& from, const PageState& state,
                     const std::string& event, const std::map<std::string, std::string>& values,
                     const std::string& arg = "", const std::string& headers = "");
// A login from an address on a new login page: the answer's page HTML.
std::string RawLogin(unsigned short port, const std::string& from, const std::string& password,
                     const std::string& name = "Admin");
// The text of the login page's message in a page's HTML.
std::string LoginMessageOf(const std::string& html);

// Resident memory of a process in KiB.
long ResidentKiB(int pid);

}  // namespace vl::test
