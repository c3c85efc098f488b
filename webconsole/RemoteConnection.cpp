/*
 * Runs a request and reply protocol with the server over one TCP socket. Open connects without
 * blocking past a timeout, then sends a connect message carrying the properties. Call,
 * OpenProviderFirst, FetchPacket and Apply each build one JSON request and pass it to Exchange,
 * which frames it, sends it and waits for one reply. Replies come out of a TFrameDecoder that is
 * fed raw bytes, so bytes of a later frame that arrive early stay buffered for the next Receive. A
 * transport failure closes the socket and throws TConnectionError, and a reply without ok throws
 * TRemoteError.
 */
#include "webconsole/RemoteConnection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/TextRoutines.h"

namespace vl {

// Returns the index of the first field whose name matches under SameTextAscii, or -1 when none
// does.
int TDataPacket::FieldIndex(const std::string& name) const {
    for (size_t i = 0; i < Fields.size(); ++i) {
        if (SameTextAscii(Fields[i].Name, name))
            return static_cast<int>(i);
    }
    return -1;
}

namespace {

// Returns true only when poll reports the descriptor. EINTR restarts the wait with the full
// timeout, so an interrupted wait can last longer than timeout.
bool WaitFor(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd p{fd, events, 0};
    for (;;) {
        int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (n < 0 && errno == EINTR)
            continue;
        return n == 1;
    }
}

}  // namespace

TRemoteConnection::~TRemoteConnection() {
    Close();
}

void TRemoteConnection::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // Resetting the decoder drops any half-received frame, so it cannot mix with the bytes of the
    // next connection.
    decoder_ = TFrameDecoder();
}

void TRemoteConnection::Open(const std::string& host, int port,
                             const std::map<std::string, std::string>& props,
                             std::chrono::milliseconds timeout) {
    Close();
    addrinfo hints{};
    // Resolves IPv4 addresses only, and only the first address returned is tried.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        throw TConnectionError("Cannot find " + host + ": " + ::gai_strerror(rc));
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int rc = fd < 0 ? -1 : ::connect(fd, found->ai_addr, found->ai_addrlen);
    ::freeaddrinfo(found);
    int err = rc == 0 ? 0 : errno;
    // A non-blocking connect normally returns EINPROGRESS. Writability then means the connect has
    // finished, and SO_ERROR tells whether it succeeded. No writability within the timeout counts
    // as ETIMEDOUT.
    if (rc != 0 && err == EINPROGRESS) {
        if (WaitFor(fd, POLLOUT, timeout)) {
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        } else {
            err = ETIMEDOUT;
        }
    }
    if (err != 0) {
        if (fd >= 0)
            ::close(fd);
        throw TConnectionError("Cannot connect to " + host + ":" + service + ": " +
                               std::strerror(err));
    }
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    fd_ = fd;
    // The handshake sends the properties as one props object. If the server refuses it, Exchange
    // closes the socket before throwing.
    json request = {{"op", "connect"}, {"props", json::object()}};
    for (const auto& [name, value] : props)
        request["props"][name] = value;
    json reply = Exchange(std::move(request));
    (void)reply;
}

void TRemoteConnection::Send(const std::string& frame) {
    size_t sent = 0;
    while (sent < frame.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. Partial
        // writes loop until the whole frame is out.
        ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            if (!WaitFor(fd_, POLLOUT, CallTimeout))
                break;
            continue;
        }
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    if (sent < frame.size()) {
        Close();
        throw TConnectionError("The connection to the server was lost");
    }
}

json TRemoteConnection::Receive() {
    json message;
    char buffer[65536];
    // The decoder is asked first because an earlier recv may already hold a complete frame.
    while (!decoder_.Next(message)) {
        if (!WaitFor(fd_, POLLIN, CallTimeout)) {
            Close();
            throw TConnectionError("The server did not answer in time");
        }
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // A recv result of 0 means the peer closed the connection.
        if (n <= 0) {
            Close();
            throw TConnectionError("The connection to the server was lost");
        }
        decoder_.Feed(buffer, static_cast<size_t>(n));
    }
    return message;
}

json TRemoteConnection::Exchange(json request) {
    if (fd_ < 0) {
        throw TConnectionError("Not connected to the server");
    }
    Send(EncodeFrame(request));
    json reply = Receive();
    // Only a refused connect closes the socket. Other remote errors leave the connection usable
    // for the next call.
    if (!reply.value("ok", false)) {
        std::string error = reply.value("error", "Remote error");
        if (request.value("op", "") == "connect")
            Close();
        throw TRemoteError(error);
    }
    return reply;
}

json TRemoteConnection::Call(const std::string& method, const json& args, json& vars) {
    // Each call gets the next id. vars defaults to an empty array and the result to null when the
    // reply lacks them.
    json reply = Exchange({{"op", "call"}, {"id", nextId_++}, {"method", method}, {"args", args}});
    vars = reply.value("vars", json::array());
    return reply.value("result", json());
}

namespace {

void AppendRows(const json& reply, TDataPacket& packet) {
    auto rows = reply.find("rows");
    if (rows == reply.end() || !rows->is_array())
        return;
    packet.Rows.reserve(packet.Rows.size() + rows->size());
    for (const json& r : *rows) {
        // Each row is converted to a vector of JSON values, one per field.
        packet.Rows.push_back(r.get<std::vector<json>>());
    }
}

}  // namespace

TDataPacket TRemoteConnection::OpenProviderFirst(const std::string& className,
                                                 const std::string& provider, bool& more) {
    json reply = Exchange({{"op", "open"}, {"class", className}, {"provider", provider}});
    TDataPacket packet;
    for (const json& f : reply.value("fields", json::array())) {
        packet.Fields.push_back(
            {f.value("name", ""), f.value("type", ""), f.value("size", 0), f.value("key", false)});
    }
    AppendRows(reply, packet);
    more = reply.value("more", false);
    return packet;
}

void TRemoteConnection::FetchPacket(TDataPacket& packet, bool& more) {
    json reply = Exchange({{"op", "fetch"}});
    AppendRows(reply, packet);
    more = reply.value("more", false);
}

TDataPacket TRemoteConnection::OpenProvider(const std::string& className,
                                            const std::string& provider) {
    bool more = false;
    TDataPacket packet = OpenProviderFirst(className, provider, more);
    // Keeps fetching until the server reports no more rows, so every row ends up in one packet.
    while (more) {
        FetchPacket(packet, more);
    }
    return packet;
}

std::vector<TApplyError> TRemoteConnection::Apply(const std::string& className,
                                                  const std::string& provider, const json& delta,
                                                  int maxErrors) {
    json reply = Exchange({{"op", "apply"},
                           {"class", className},
                           {"provider", provider},
                           {"maxErrors", maxErrors},
                           {"delta", delta}});
    std::vector<TApplyError> errors;
    for (const json& e : reply.value("errors", json::array())) {
        // A missing index reads as 0, and a missing message as an empty text.
        errors.push_back({e.value("index", size_t(0)), e.value("message", "")});
    }
    return errors;
}

}  // namespace vl
