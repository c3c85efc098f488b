/*
 * Sends the console exactly the bytes a test chooses, either over bare TCP from a chosen loopback
 * source or over a Unix socket. RawExchange and RawUnixExchange chain connect, send,
 * read-until-close and close into one call, and StatusOf and BodyOf split the answer apart. The
 * request builders and RawNewPage, RawEvent and RawLogin add the page protocol on top: a GET
 * yields the page state that each event POST must carry.
 */
#include "webconsole/tests/RawHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <regex>

namespace vl::test {

// Binding to from before connecting makes that address the peer the console sees, while the
// destination is always 127.0.0.1. Any failure of socket, bind or connect closes what was opened
// and yields -1.
int RawConnect(unsigned short port, const std::string& from) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

int RawUnixConnect(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    // The zero-filled sockaddr_un supplies the terminating zero after the copy, so a path must be
    // shorter than sun_path. A longer path is refused with -1 rather than truncated.
    if (fd < 0 || path.size() >= sizeof to.sun_path) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    path.copy(to.sun_path, path.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Loops from the first unsent byte because send may take only part of the text. MSG_NOSIGNAL turns
// a peer that has closed into a failed send instead of a SIGPIPE that would end the test process.
bool RawSend(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Each round polls only for the time left to one fixed deadline, so many small pieces cannot
// stretch the total wait. A timeout, a poll error, end of stream and a receive error all just
// return what was gathered, so an empty answer can mean any of them.
std::string RawReadAll(int fd, std::chrono::milliseconds wait) {
    std::string answer;
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) {
            return answer;
        }
        char buffer[65536];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return answer;
        }
        answer.append(buffer, static_cast<size_t>(n));
    }
}

// Drains pending data without blocking, then judges the next read. A result of 0 is an orderly
// close, and any error other than EAGAIN/EWOULDBLOCK, such as a reset, also counts as closed.
// EAGAIN means the connection is still open with nothing pending.
bool RawClosed(int fd) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            continue;  // an answer before the end
        }
        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
}

// Returns early only when the console closes the connection; otherwise it waits out RawReadAll's
// default 15 seconds. A failed connect gives an empty answer, which StatusOf reads as 0.
std::string RawExchange(unsigned short port, const std::string& request, const std::string& from) {
    int fd = RawConnect(port, from);
    if (fd < 0) {
        return {};
    }
    RawSend(fd, request);
    std::string answer = RawReadAll(fd);
    ::close(fd);
    return answer;
}

std::string RawUnixExchange(const std::string& path, const std::string& request) {
    int fd = RawUnixConnect(path);
    if (fd < 0) {
        return {};
    }
    RawSend(fd, request);
    std::string answer = RawReadAll(fd);
    ::close(fd);
    return answer;
}

// "HTTP/1.1 404 Not Found" gives 404, and an answer without a status line at its very start gives
// 0.
int StatusOf(const std::string& answer) {
    static const std::regex status(R"(^HTTP/1\.[01] (\d{3}))");
    std::smatch m;
    return std::regex_search(answer, m, status) ? std::stoi(m[1]) : 0;
}

// The body follows the first blank line: for "HTTP/1.1 200 OK", CR LF, CR LF, "abc" it is "abc".
// With no blank line the result is empty.
std::string BodyOf(const std::string& answer) {
    const size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// The final CR LF is the blank line that ends the header block, since each caller-supplied header
// line brings its own CR LF.
std::string NewPageRequest(const std::string& headers) {
    return "GET / HTTP/1.1\r\nHost: c\r\n" + headers + "\r\n";
}

std::string EventRequest(const PageState& state, const std::string& event,
                         const std::map<std::string, std::string>& values, const std::string& arg,
                         const std::string& headers) {
    const std::string body = EventBody(state, event, values, arg);
    return "POST /event HTTP/1.1\r\nHost: c\r\nContent-Type: text/plain; charset=utf-8\r\n" +
           headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

PageState RawNewPage(unsigned short port, const std::string& from, const std::string& headers) {
    return StateOf(BodyOf(RawExchange(port, NewPageRequest(headers), from)));
}

std::string RawEvent(unsigned short port, const std::string& from, const PageState& state,
                     const std::string& event, const std::map<std::string, std::string>& values,
                     const std::string& arg, const std::string& headers) {
    return HtmlOf(
        BodyOf(RawExchange(port, EventRequest(state, event, values, arg, headers), from)));
}

// Uses two connections from the same address: the first fetches a login page, and the ButLogin
// event on the second must carry that page's state.
std::string RawLogin(unsigned short port, const std::string& from, const std::string& password,
                     const std::string& name) {
    return RawEvent(port, from, RawNewPage(port, from), "ButLogin",
                    {{"EditLoginUserName", name}, {"EditLoginPWD", password}});
}

std::string LoginMessageOf(const std::string& html) {
    static const std::regex message(R"re(id="LabelLoginMsg"[^>]*>([^<]*)<)re");
    std::smatch m;
    return std::regex_search(html, m, message) ? std::string(m[1]) : std::string();
}

// "VmRSS:   5120 kB" gives 5120, because stol skips the spaces and stops at " kB". A process that
// is gone, or a status without that line, gives 0.
long ResidentKiB(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

}  // namespace vl::test
