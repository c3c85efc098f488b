/*
 * Serves HTTP for the console with Boost.Beast on one Asio loop, over TCP and optionally over a
 * Unix socket for a local reverse proxy. Each accepted socket becomes a TConnection that reads one
 * request under deadlines, hands it to the handler on the worker pool, and gets the answer posted
 * back to the loop to write, always with the connection closed afterwards. Impl holds the
 * acceptors, the worker pool and the per-peer connection counts, which only the loop's thread
 * touches. Listen, and optionally ListenProxySocket, must come before Run, which blocks until Stop
 * and then waits for running pages.
 */
#include "webconsole/host/ConsoleHttpServer.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>

#include "common/AcceptPause.h"
#include "common/LoginThrottle.h"
#include "common/TextRoutines.h"

namespace vl {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using local = asio::local::stream_protocol;

namespace {

// After a refusal the rest of what the client sends is read and dropped for a
// while, so the answer is not lost to a reset.
constexpr std::chrono::seconds kLinger{2};
// The linger ends at whichever comes first: kLinger passing, or more than this many bytes (1 MiB)
// drained.
constexpr size_t kLingerBytes = 1024 * 1024;

// The path of a request target, %XX decoded; the query is dropped. A bad
// escape leaves the path as it came (no file has such a name).
std::string TargetPath(std::string_view target) {
    // The query is cut before decoding, so an encoded "%3F" stays part of the path. For example,
    // "/files/a%20b.txt?x=1" gives "/files/a b.txt". The false keeps '+' as '+' in a path.
    target = target.substr(0, target.find('?'));
    std::string path;
    return UrlDecode(target, path, false) ? path : std::string(target);
}

// ":" and a port number.
bool IsPortPart(std::string_view text) {
    // Accepts a colon followed by one to five digits: ":443" passes, while ":" and ":123456" do
    // not. The number is not checked against 65535.
    return text.size() >= 2 && text.size() <= 6 && text[0] == ':' &&
           std::all_of(text.begin() + 1, text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The address a proxy put last into X-Forwarded-For: the one it saw itself.
// Some proxies write it with the browser's port or an IPv6 address in
// brackets ("10.0.0.1:5555", "[::1]", "[::1]:443"): the address alone is
// taken. Text that holds no address stays as it came, and the login page
// refuses it.
std::string ForwardedFor(std::string_view header) {
    const size_t comma = header.rfind(',');
    const std::string_view last =
        Trim(comma == std::string_view::npos ? header : header.substr(comma + 1));
    std::string_view host = last;
    // "[::1]:443" has close at 4, and the rest ":443" is a port part, so host becomes "::1". For
    // "[::1]x" the brackets stay, make_address fails, and the trimmed entry is returned as it
    // came.
    if (const size_t close = host.find(']'); host.starts_with('[') && close != host.npos) {
        if (close + 1 == host.size() || IsPortPart(host.substr(close + 1)))
            host = host.substr(1, close - 1);
    } else if (const size_t colon = host.find(':');
               colon != host.npos && IsPortPart(host.substr(colon))) {
        host = host.substr(0, colon);  // one colon only: an IPv6 address has two or more
    }
    boost::system::error_code bad;
    const auto address = asio::ip::make_address(std::string(host), bad);
    // A parsed address comes back in asio's text form, not as the header spelled it.
    return bad ? std::string(last) : address.to_string();
}

}  // namespace

// State shared by the server and all its connections. Everything except handler and workers is
// used on the loop's thread.
struct TConsoleHttpServer::Impl {
    Impl(THandler h, std::vector<std::string> p, THttpLimits l)
        : handler(std::move(h)), proxies(std::move(p)), limits(l), workers(l.RequestThreads) {}

    THandler handler;
    std::vector<std::string> proxies;
    THttpLimits limits;
    // Open connections by peer, on the loop's thread. Declared before the loop:
    // connections still queued in it are ended when it goes.
    std::map<std::string, size_t> perPeer;
    asio::io_context io;
    // Empty until Listen. Run throws without it.
    std::optional<tcp::acceptor> acceptor;
    // Delays the next accept after an accept error. Made together with acceptor.
    std::optional<asio::steady_timer> acceptPause;
    // The proxy's Unix socket, and the file it made (removed when it goes).
    std::optional<local::acceptor> proxyAcceptor;
    std::optional<asio::steady_timer> proxyAcceptPause;
    std::string proxyPath;
    // Device and inode of the socket file made by ListenProxySocket, so that RemoveProxySocket can
    // recognise that file later.
    dev_t proxyDevice = 0;
    ino_t proxyInode = 0;
    // Runs the handler on RequestThreads threads, so a slow page never blocks the loop.
    asio::thread_pool workers;

    // An exact text compare, so the list must hold addresses in the same form as asio's to_string;
    // Load stores them that way.
    bool IsProxy(const std::string& address) const {
        return std::find(proxies.begin(), proxies.end(), address) != proxies.end();
    }
    void Accept();
    void AcceptProxy();
    void RemoveProxySocket();
};

namespace {

// A connection over TCP or over the proxy's Unix socket.
template <class Protocol>
class TConnection : public std::enable_shared_from_this<TConnection<Protocol>> {
    using std::enable_shared_from_this<TConnection<Protocol>>::shared_from_this;

  public:
    // share: the key the peer's connections are counted by.
    TConnection(TConsoleHttpServer::Impl* server, typename Protocol::socket socket,
                std::string peer, std::string share, bool proxy)
        : server_(server),
          stream_(std::move(socket)),
          peer_(std::move(peer)),
          share_(std::move(share)),
          proxy_(proxy) {
        // Proxy connections carry many browsers, so they are not counted against one peer.
        if (!proxy_)
            ++server_->perPeer[share_];
    }
    // Runs wherever the last shared_ptr drops. Dispatch posts the reference back to the loop so
    // that this happens on the loop's thread.
    ~TConnection() {
        if (proxy_)
            return;
        auto it = server_->perPeer.find(share_);
        if (it != server_->perPeer.end() && --it->second == 0)
            server_->perPeer.erase(it);
    }

    // The limits go into the parser before the first read. HeaderDeadline is set once, so it
    // covers the whole header read however slowly bytes arrive.
    void Start() {
        const THttpLimits& limits = server_->limits;
        parser_.header_limit(static_cast<std::uint32_t>(limits.MaxHeaderBytes));
        parser_.body_limit(limits.MaxBody);
        stream_.expires_after(limits.HeaderDeadline);
        http::async_read_header(
            stream_, buffer_, parser_,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
    }

  private:
    // Header limits get an answer that the client can still read, while any other read error or
    // timeout just closes.
    void OnHeader(beast::error_code ec) {
        if (ec == http::error::header_limit) {
            return Refuse(431, "Request header fields too large");
        }
        // Beast reports a Content-Length above MaxBody here, while the header is read, before any
        // body byte arrives.
        if (ec == http::error::body_limit) {
            return Refuse(400, "Request too large");
        }
        if (ec) {
            return Close();
        }
        const auto& fields = parser_.get();
        // Byte size is checked by the parser, but the number of fields is counted only after the
        // header is complete.
        if (static_cast<size_t>(std::distance(fields.begin(), fields.end())) >
            server_->limits.MaxHeaderLines) {
            return Refuse(431, "Request header fields too large");
        }
        // A request with no body, such as a GET without Content-Length, is complete already.
        if (parser_.is_done()) {
            return Dispatch();
        }
        // Replaces the header deadline: the body gets its own BodyDeadline, measured from now.
        stream_.expires_after(server_->limits.BodyDeadline);
        if (beast::iequals(fields[http::field::expect], "100-continue")) {
            // The client waits for leave to send its body.
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            // The size minus one leaves out the array's terminating NUL.
            return asio::async_write(stream_, asio::buffer(kContinue, sizeof kContinue - 1),
                                     [self = shared_from_this()](beast::error_code ec, size_t) {
                                         if (ec) {
                                             return self->Close();
                                         }
                                         self->ReadBody();
                                     });
        }
        ReadBody();
    }

    // Continues with the same parser and buffer until the message is complete. A chunked body
    // growing past MaxBody is refused here.
    void ReadBody() {
        http::async_read(stream_, buffer_, parser_,
                         [self = shared_from_this()](beast::error_code ec, size_t) {
                             if (ec == http::error::body_limit) {
                                 return self->Refuse(400, "Request too large");
                             }
                             if (ec) {
                                 return self->Close();
                             }
                             self->Dispatch();
                         });
    }

    // The page runs on a request thread; the answer is written on the loop.
    void Dispatch() {
        // The handler may take longer than any read deadline, and no read is pending while it
        // runs.
        stream_.expires_never();
        auto message = parser_.release();
        THttpRequest request;
        request.Method = std::string(message.method_string());
        const auto target = message.target();
        request.Path = TargetPath(std::string_view(target.data(), target.size()));
        request.ContentType = std::string(message[http::field::content_type]);
        request.Body = std::move(message.body());
        request.PeerAddress = peer_;
        // Only a proxy connection may name the browser. A direct client's X-Forwarded-For is
        // ignored, and a proxy request without the header keeps an empty address.
        if (proxy_) {
            if (auto it = message.find("X-Forwarded-For"); it != message.end()) {
                request.PeerAddress =
                    ForwardedFor(std::string_view(it->value().data(), it->value().size()));
            }
        }
        asio::post(
            server_->workers, [self = shared_from_this(), request = std::move(request)]() mutable {
                THttpResponse answer;
                try {
                    // Any exception from a page becomes a 500 with a fixed body, so its text never
                    // reaches the client.
                    answer = self->server_->handler(request);
                } catch (...) {
                    answer.Status = 500;
                    answer.Body = "Internal error";
                }
                // The reference goes along: the connection must end on the loop's
                // thread, which alone counts connections per peer.
                asio::io_context& io = self->server_->io;
                asio::post(io, [self = std::move(self), answer = std::move(answer)]() mutable {
                    self->Write(std::move(answer), false);
                });
            });
    }

    // Refusals linger so that the client, which may still be sending, reads the answer instead of
    // a reset.
    void Refuse(int status, const std::string& text) {
        THttpResponse r;
        r.Status = status;
        r.Body = text;
        r.Headers = {{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}};
        Write(std::move(r), true);
    }

    // keep_alive(false) makes every connection serve exactly one request. prepare_payload sets
    // Content-Length from the body.
    void Write(THttpResponse answer, bool linger) {
        linger_ = linger;
        response_.result(static_cast<unsigned>(answer.Status));
        response_.set(http::field::content_type, answer.ContentType);
        for (const auto& [name, value] : answer.Headers) {
            response_.insert(name, value);
        }
        response_.body() = std::move(answer.Body);
        response_.keep_alive(false);
        response_.prepare_payload();
        serializer_.emplace(response_);
        WriteSome();
    }

    void WriteSome() {
        // The timer is renewed before each chunk, so a slow write that keeps progressing
        // continues, and only a stalled one is cut.
        stream_.expires_after(server_->limits.WriteIdle);
        http::async_write_some(stream_, *serializer_,
                               [self = shared_from_this()](beast::error_code ec, size_t) {
                                   if (ec) {
                                       return self->Close();
                                   }
                                   if (!self->serializer_->is_done()) {
                                       return self->WriteSome();
                                   }
                                   self->Finish();
                               });
    }

    void Finish() {
        beast::error_code ignored;
        // Shutting down the send side tells the client the answer is complete, while reading can
        // go on for the linger.
        stream_.socket().shutdown(asio::socket_base::shutdown_send, ignored);
        if (!linger_) {
            return Close();
        }
        stream_.expires_after(kLinger);
        Drain();
    }

    // Reads into drain_ and discards the bytes. Any error, including end of stream or the linger
    // timeout, ends it.
    void Drain() {
        stream_.async_read_some(asio::buffer(drain_),
                                [self = shared_from_this()](beast::error_code ec, size_t n) {
                                    self->drained_ += n;
                                    if (ec || self->drained_ > kLingerBytes) {
                                        return self->Close();
                                    }
                                    self->Drain();
                                });
    }

    // Closing cancels pending operations. The object goes when their handlers release the last
    // reference.
    void Close() {
        beast::error_code ignored;
        stream_.socket().close(ignored);
    }

    TConsoleHttpServer::Impl* server_;
    beast::basic_stream<Protocol> stream_;
    std::string peer_, share_;
    bool proxy_;
    beast::flat_buffer buffer_;
    http::request_parser<http::string_body> parser_;
    http::response<http::string_body> response_;
    std::optional<http::response_serializer<http::string_body>> serializer_;
    bool linger_ = false;
    char drain_[16384];
    size_t drained_ = 0;
};

}  // namespace

// Re-arms itself after each accept, including refused ones. The raw this works because io, which
// holds the handlers, is a member of this Impl.
void TConsoleHttpServer::Impl::Accept() {
    acceptor->async_accept([self = this](beast::error_code ec, tcp::socket socket) {
        // Aborted, or the acceptor is closed: accepting ends here without re-arming.
        if (ec == asio::error::operation_aborted || !self->acceptor->is_open()) {
            return;
        }
        if (ec) {
            // Out of descriptors or memory: wait a little instead of spinning.
            self->acceptPause->expires_after(
                IsAcceptShortage(ec.value()) ? kAcceptPause : std::chrono::milliseconds(0));
            // A zero pause still goes through the timer, so the retry starts from the loop instead
            // of calling itself directly.
            self->acceptPause->async_wait([self](beast::error_code e) {
                if (!e)
                    self->Accept();
            });
            return;
        }
        beast::error_code peerError;
        // Fails if the peer has already gone; the socket is then dropped and accepting continues.
        const auto peer = socket.remote_endpoint(peerError);
        if (!peerError) {
            auto address = peer.address();
            if (address.is_v6() && address.to_v6().is_v4_mapped()) {
                address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
            }
            const std::string text = address.to_string();
            const bool proxy = self->IsProxy(text);
            // An IPv6 host owns its whole /64: it counts as one peer.
            std::string share = ThrottleAddress(text);
            // Uses find, not operator[], so a refused peer leaves no entry behind.
            auto count = self->perPeer.find(share);
            if (proxy || count == self->perPeer.end() ||
                count->second < self->limits.MaxConnectionsPerPeer) {
                // A failure to set the option only lands in peerError and is ignored.
                socket.set_option(tcp::no_delay(true), peerError);
                std::make_shared<TConnection<tcp>>(self, std::move(socket), text, std::move(share),
                                                   proxy)
                    ->Start();
            }
            // Over the peer's share the socket closes as it goes out of scope.
        }
        self->Accept();
    });
}

// Works like Accept, but on the Unix socket. Its connections are always treated as proxy ones,
// with no peer address and no per-peer limit.
void TConsoleHttpServer::Impl::AcceptProxy() {
    proxyAcceptor->async_accept([self = this](beast::error_code ec, local::socket socket) {
        if (ec == asio::error::operation_aborted || !self->proxyAcceptor->is_open()) {
            return;
        }
        if (ec) {
            self->proxyAcceptPause->expires_after(
                IsAcceptShortage(ec.value()) ? kAcceptPause : std::chrono::milliseconds(0));
            self->proxyAcceptPause->async_wait([self](beast::error_code e) {
                if (!e)
                    self->AcceptProxy();
            });
            return;
        }
        // Only the proxy's group can connect: the browser is the one it names.
        std::make_shared<TConnection<local>>(self, std::move(socket), std::string(), std::string(),
                                             true)
            ->Start();
        self->AcceptProxy();
    });
}

// Compares device and inode, so a file that replaced this socket at the same path is left alone.
// Clearing the path makes a second call do nothing.
void TConsoleHttpServer::Impl::RemoveProxySocket() {
    if (proxyPath.empty()) {
        return;
    }
    // Only the file this server made: another may have taken the path since.
    struct stat st {};
    if (::lstat(proxyPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == proxyDevice &&
        st.st_ino == proxyInode) {
        ::unlink(proxyPath.c_str());
    }
    proxyPath.clear();
}

TConsoleHttpServer::TConsoleHttpServer(THandler handler, std::vector<std::string> proxies,
                                       THttpLimits limits)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(proxies), limits)) {}

// Stops the loop first, then removes the socket file. Impl then goes with impl_.
TConsoleHttpServer::~TConsoleHttpServer() {
    Stop();
    impl_->RemoveProxySocket();
}

// Port 0 lets the system choose. The returned port is the one actually bound. Only the first
// resolved endpoint is used, and numeric_service keeps service names out.
unsigned short TConsoleHttpServer::Listen(const std::string& address, int port) {
    if (port < 0 || port > 65535) {
        throw std::runtime_error("port " + std::to_string(port) + " is not a TCP port");
    }
    beast::error_code ec;
    tcp::resolver resolver(impl_->io);
    auto found = resolver.resolve(address, std::to_string(port),
                                  tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || found.empty()) {
        throw std::runtime_error("\"" + address + "\" is not an address of this host (" +
                                 ec.message() + ")");
    }
    const tcp::endpoint at = found.begin()->endpoint();
    tcp::acceptor acceptor(impl_->io);
    // reuse_address lets a restart bind while old connections still linger. The first failing
    // step's error becomes the exception text.
    if (acceptor.open(at.protocol(), ec) ||
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec) || acceptor.bind(at, ec) ||
        acceptor.listen(asio::socket_base::max_listen_connections, ec)) {
        throw std::runtime_error(ec.message());
    }
    // This is the port the system chose when 0 was given.
    const unsigned short bound = acceptor.local_endpoint().port();
    impl_->acceptor.emplace(std::move(acceptor));
    impl_->acceptPause.emplace(impl_->io);
    return bound;
}

void TConsoleHttpServer::ListenProxySocket(const std::string& path, const std::string& group) {
    // Without a group, the socket belongs to the process's effective group.
    gid_t gid = ::getegid();
    if (!group.empty()) {
        std::vector<char> buffer(16384);
        struct group entry {};
        struct group* found = nullptr;
        // A null found with error 0 means the group does not exist. A non-zero error is added to
        // the message.
        const int error = ::getgrnam_r(group.c_str(), &entry, buffer.data(), buffer.size(), &found);
        if (found == nullptr) {
            throw std::runtime_error(
                "there is no group \"" + group + "\"" +
                (error != 0 ? std::string(" (") + std::strerror(error) + ")" : std::string()));
        }
        gid = found->gr_gid;
    }
    local::endpoint at;
    try {
        at = local::endpoint(path);
    } catch (const std::exception& e) {
        throw std::runtime_error("\"" + path + "\" cannot name a socket (" + e.what() + ")");
    }
    beast::error_code ec;
    struct stat st {};
    // Only an existing socket may be replaced. A regular file or a folder at the path makes this
    // throw.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            throw std::runtime_error("\"" + path + "\" exists and is not a socket");
        }
        // Left by an earlier run, unless something still answers on it.
        local::socket probe(impl_->io);
        // A successful connect means a live listener, so that is refused. A failed connect marks a
        // stale socket, which is unlinked.
        if (!probe.connect(at, ec)) {
            throw std::runtime_error("another program listens on \"" + path + "\"");
        }
        ::unlink(path.c_str());
    }
    local::acceptor acceptor(impl_->io);
    bool made = false;
    // Reads errno before unlink can change it, and unlinks only a file that this call's bind made.
    auto fail = [&](const std::string& what) {
        const std::string why = what + ": " + std::strerror(errno);
        if (made) {
            ::unlink(path.c_str());
        }
        throw std::runtime_error(why);
    };
    if (acceptor.open(at.protocol(), ec)) {
        throw std::runtime_error(ec.message());
    }
    // The file bind makes takes the socket's own mode (less the umask), so it
    // is never open to others; nobody can connect before listen anyway.
    if (::fchmod(acceptor.native_handle(), 0660) != 0) {
        fail("cannot set the socket's mode");
    }
    if (acceptor.bind(at, ec)) {
        throw std::runtime_error("cannot make \"" + path + "\": " + ec.message());
    }
    made = true;
    // A uid of -1 keeps the owner and changes only the group.
    if (::chown(path.c_str(), static_cast<uid_t>(-1), gid) != 0) {
        fail("cannot give \"" + path + "\" to group " +
             (group.empty() ? std::to_string(gid) : "\"" + group + "\""));
    }
    // Sets the file's mode explicitly to 0660, whatever the umask left on it.
    if (::chmod(path.c_str(), 0660) != 0) {
        fail("cannot set the mode of \"" + path + "\"");
    }
    // Records the device and inode of the file just made, for RemoveProxySocket.
    if (::lstat(path.c_str(), &st) != 0) {
        fail("\"" + path + "\" went away");
    }
    if (acceptor.listen(asio::socket_base::max_listen_connections, ec)) {
        ::unlink(path.c_str());
        throw std::runtime_error(ec.message());
    }
    // Stored only once every step has succeeded. On failure nothing is kept, and a made file is
    // unlinked.
    impl_->proxyAcceptor.emplace(std::move(acceptor));
    impl_->proxyAcceptPause.emplace(impl_->io);
    impl_->proxyPath = path;
    impl_->proxyDevice = st.st_dev;
    impl_->proxyInode = st.st_ino;
}

// Blocks the calling thread. The proxy socket is served only if ListenProxySocket came first.
void TConsoleHttpServer::Run() {
    if (!impl_->acceptor) {
        throw std::logic_error("TConsoleHttpServer::Run before Listen");
    }
    impl_->Accept();
    if (impl_->proxyAcceptor) {
        impl_->AcceptProxy();
    }
    // Returns once Stop is called. An accept is always pending, so the loop never runs out of work
    // by itself.
    impl_->io.run();
    // Pages still running finish; their answers go nowhere.
    impl_->workers.join();
}

// Makes run return. Handlers not yet run stay queued and are destroyed with io, which ends their
// connections.
void TConsoleHttpServer::Stop() {
    impl_->io.stop();
}

}  // namespace vl
