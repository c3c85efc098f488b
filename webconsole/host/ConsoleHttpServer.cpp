#include "webconsole/host/ConsoleHttpServer.h"

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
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

namespace {

// After a refusal the rest of what the client sends is read and dropped for a
// while, so the answer is not lost to a reset.
constexpr std::chrono::seconds kLinger{2};
constexpr size_t kLingerBytes = 1024 * 1024;

// The path of a request target, %XX decoded; the query is dropped. A bad
// escape leaves the path as it came (no file has such a name).
std::string TargetPath(std::string_view target) {
    target = target.substr(0, target.find('?'));
    std::string path;
    return UrlDecode(target, path, false) ? path : std::string(target);
}

// The address a proxy put last into X-Forwarded-For: the one it saw itself.
std::string ForwardedFor(std::string_view header) {
    const size_t comma = header.rfind(',');
    return std::string(Trim(comma == std::string_view::npos ? header : header.substr(comma + 1)));
}

}  // namespace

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
    std::optional<tcp::acceptor> acceptor;
    std::optional<asio::steady_timer> acceptPause;
    asio::thread_pool workers;

    bool IsProxy(const std::string& address) const {
        return std::find(proxies.begin(), proxies.end(), address) != proxies.end();
    }
    void Accept();
};

namespace {

class TConnection : public std::enable_shared_from_this<TConnection> {
  public:
    // share: the key the peer's connections are counted by.
    TConnection(TConsoleHttpServer::Impl* server, tcp::socket socket, std::string peer,
                std::string share, bool proxy)
        : server_(server),
          stream_(std::move(socket)),
          peer_(std::move(peer)),
          share_(std::move(share)),
          proxy_(proxy) {
        if (!proxy_)
            ++server_->perPeer[share_];
    }
    ~TConnection() {
        if (proxy_)
            return;
        auto it = server_->perPeer.find(share_);
        if (it != server_->perPeer.end() && --it->second == 0)
            server_->perPeer.erase(it);
    }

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
    void OnHeader(beast::error_code ec) {
        if (ec == http::error::header_limit) {
            return Refuse(431, "Request header fields too large");
        }
        if (ec == http::error::body_limit) {
            return Refuse(400, "Request too large");
        }
        if (ec) {
            return Close();
        }
        const auto& fields = parser_.get();
        if (static_cast<size_t>(std::distance(fields.begin(), fields.end())) >
            server_->limits.MaxHeaderLines) {
            return Refuse(431, "Request header fields too large");
        }
        if (parser_.is_done()) {
            return Dispatch();
        }
        stream_.expires_after(server_->limits.BodyDeadline);
        if (beast::iequals(fields[http::field::expect], "100-continue")) {
            // The client waits for leave to send its body.
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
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
        stream_.expires_never();
        auto message = parser_.release();
        THttpRequest request;
        request.Method = std::string(message.method_string());
        const auto target = message.target();
        request.Path = TargetPath(std::string_view(target.data(), target.size()));
        request.ContentType = std::string(message[http::field::content_type]);
        request.Body = std::move(message.body());
        request.PeerAddress = peer_;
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

    void Refuse(int status, const std::string& text) {
        THttpResponse r;
        r.Status = status;
        r.Body = text;
        r.Headers = {{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}};
        Write(std::move(r), true);
    }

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
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        if (!linger_) {
            return Close();
        }
        stream_.expires_after(kLinger);
        Drain();
    }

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

    void Close() {
        beast::error_code ignored;
        stream_.socket().close(ignored);
    }

    TConsoleHttpServer::Impl* server_;
    beast::tcp_stream stream_;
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

void TConsoleHttpServer::Impl::Accept() {
    acceptor->async_accept([self = this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !self->acceptor->is_open()) {
            return;
        }
        if (ec) {
            // Out of descriptors or memory: wait a little instead of spinning.
            self->acceptPause->expires_after(
                IsAcceptShortage(ec.value()) ? kAcceptPause : std::chrono::milliseconds(0));
            self->acceptPause->async_wait([self](beast::error_code e) {
                if (!e)
                    self->Accept();
            });
            return;
        }
        beast::error_code peerError;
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
            auto count = self->perPeer.find(share);
            if (proxy || count == self->perPeer.end() ||
                count->second < self->limits.MaxConnectionsPerPeer) {
                socket.set_option(tcp::no_delay(true), peerError);
                std::make_shared<TConnection>(self, std::move(socket), text, std::move(share),
                                              proxy)
                    ->Start();
            }
            // Over the peer's share the socket closes as it goes out of scope.
        }
        self->Accept();
    });
}

TConsoleHttpServer::TConsoleHttpServer(THandler handler, std::vector<std::string> proxies,
                                       THttpLimits limits)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(proxies), limits)) {}

TConsoleHttpServer::~TConsoleHttpServer() {
    Stop();
}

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
    if (acceptor.open(at.protocol(), ec) ||
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec) || acceptor.bind(at, ec) ||
        acceptor.listen(asio::socket_base::max_listen_connections, ec)) {
        throw std::runtime_error(ec.message());
    }
    const unsigned short bound = acceptor.local_endpoint().port();
    impl_->acceptor.emplace(std::move(acceptor));
    impl_->acceptPause.emplace(impl_->io);
    return bound;
}

void TConsoleHttpServer::Run() {
    if (!impl_->acceptor) {
        throw std::logic_error("TConsoleHttpServer::Run before Listen");
    }
    impl_->Accept();
    impl_->io.run();
    // Pages still running finish; their answers go nowhere.
    impl_->workers.join();
}

void TConsoleHttpServer::Stop() {
    impl_->io.stop();
}

}  // namespace vl
