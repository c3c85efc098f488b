#include "server/remote/RemoteServer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <soci/soci.h>
#include <algorithm>
#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "common/AcceptPause.h"
#include "common/AppPath.h"
#include "common/Clock.h"
#include "common/EventLogs.h"
#include "common/LoginThrottle.h"
#include "common/TextRoutines.h"
#include "server/base/EventIds.h"
#include "server/data/DBValues.h"
#include "server/data/DataModule.h"
#include "server/remote/Admission.h"
#include "server/remote/PacketText.h"

namespace vl {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

const char* FieldTypeName(TFieldType type) {
    switch (type) {
        case TFieldType::Text:
            return "string";
        case TFieldType::Memo:
            return "memo";
        case TFieldType::Integer:
            return "integer";
        case TFieldType::Double:
            return "double";
        case TFieldType::DateTime:
            return "datetime";
        case TFieldType::Blob:
            return "blob";
    }
    return "string";
}

json ErrorReply(const json& request, const std::string& message) {
    json reply = {{"ok", false}, {"error", message}};
    if (request.contains("id"))
        reply["id"] = request["id"];
    return reply;
}

std::atomic<unsigned long long> g_nextClientID{1};

// Rows per packet of an open provider: a small first one answers soon.
constexpr size_t kFirstPacketRows = 500;
constexpr size_t kPacketRows = 5000;
constexpr size_t kPacketBytes = 8u << 20;  // a packet ends after the row that passes this

// A frame's body is read into a buffer that starts at this size (or the
// frame's) and doubles as bytes arrive: memory follows what a peer sent, not
// the length it announced (thousands of peers may each have sent one byte).
constexpr size_t kFirstBodyRead = 4u << 10;
// Ended throttling episodes are summarised this often.
constexpr std::chrono::seconds kThrottleSweep{5};

// The rows a provider's Fetch gave, as a cursor.
class TRowsCursor : public TRowCursor {
  public:
    explicit TRowsCursor(TRows rows) : rows_(std::move(rows)) {}
    bool Next(std::vector<TValue>& row) override {
        if (next_ >= rows_.size())
            return false;
        row = std::move(rows_[next_++]);
        return true;
    }

  private:
    TRows rows_;
    size_t next_ = 0;
};

std::string Endpoint(const tcp::endpoint& e) {
    return e.address().to_string() + ":" + std::to_string(e.port());
}

// A login from one of the consoles' addresses that presents the console's key.
bool IsConsole(const TConnData& settings, const std::string& address, const std::string& key) {
    const auto& consoles = settings.ConsoleAddresses;
    return std::find(consoles.begin(), consoles.end(), address) != consoles.end() &&
           !settings.ConsoleKey.empty() && key.size() == settings.ConsoleKey.size() &&
           CRYPTO_memcmp(key.data(), settings.ConsoleKey.data(), key.size()) == 0;
}

}  // namespace

class TSession;

struct TRemoteServer::Impl : std::enable_shared_from_this<Impl> {
    Impl(asio::io_context& io, TRemoteContext& context, std::string bindAddress, size_t threads,
         size_t listingThreads, TListingBounds bounds)
        : io(io),
          context(context),
          bindAddress(std::move(bindAddress)),
          work(threads),
          listingWork(listingThreads),
          bounds(bounds) {
        // One event loop per core, each on one thread: a connection's reads,
        // writes and replies stay on its loop's thread instead of passing
        // between threads for every message.
        const unsigned n = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i) {
            auto& loop = loops.emplace_back(std::make_unique<asio::io_context>(1));
            // A loop makes its descriptors (epoll, eventfd, timerfd) with its
            // first I/O object: made now, not by a connection at the
            // descriptor limit, where failing to make them ends the process.
            asio::steady_timer made(*loop);
            guards.push_back(asio::make_work_guard(*loop));
            loopThreads.emplace_back([&loop = *loop] { loop.run(); });
        }
    }

    ~Impl() { StopLoops(); }

    // Once the sessions are closed: lets the loops finish what they hold.
    void StopLoops() {
        guards.clear();
        for (auto& t : loopThreads) {
            if (t.joinable() && t.get_id() != std::this_thread::get_id()) {
                t.join();
            } else if (t.joinable()) {
                t.detach();
            }
        }
    }

    asio::io_context& NextLoop() { return *loops[nextLoop++ % loops.size()]; }

    asio::io_context& io;
    TRemoteContext& context;
    std::string bindAddress;
    asio::thread_pool work;
    // Where listings read their rows: every piece of work there holds a place
    // in the listings' share, so it never waits for these threads long, and
    // the calls of the job road and the logins never wait behind it.
    asio::thread_pool listingWork;
    const TListingBounds bounds;
    // Calls under way on their class's own threads: the server waits for them
    // as it waits for its call pool.
    struct TUnderWay {
        std::mutex Mutex;
        std::condition_variable Done;
        size_t Count = 0;
        void Begin() {
            std::lock_guard lock(Mutex);
            ++Count;
        }
        void End() {
            std::lock_guard lock(Mutex);
            if (--Count == 0)
                Done.notify_all();
        }
        void Wait() {
            std::unique_lock lock(Mutex);
            Done.wait(lock, [this] { return Count == 0; });
        }
    } ownCalls;
    std::vector<std::unique_ptr<asio::io_context>> loops;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
    std::vector<std::thread> loopThreads;
    size_t nextLoop = 0;                      // used on the acceptor's strand only
    std::unique_ptr<tcp::acceptor> acceptor;  // read and taken away on its strand only
    std::atomic<bool> accepting{false};       // Start gave it, Stop has not taken it
    bool listening = false;  // Listen bound the acceptor, Start has not taken it over yet
    std::unique_ptr<asio::steady_timer> acceptPause;  // on the acceptor's strand
    TAcceptShortage shortage{kEvtAcceptPaused, "remote-method"};
    mutable std::mutex mutex;
    std::map<unsigned long long, std::weak_ptr<TSession>> sessions;
    unsigned short port = 0;
    std::unique_ptr<asio::steady_timer> sweep;  // on the first loop
    bool sweeping = false;                      // on the first loop's thread

    void Accept();
    void Sweep();
};

class TSession : public TSessionContext, public std::enable_shared_from_this<TSession> {
  public:
    TSession(std::shared_ptr<TRemoteServer::Impl> server, tcp::socket socket)
        : server_(std::move(server)),
          socket_(std::move(socket)),
          timer_(socket_.get_executor()),
          id_(g_nextClientID.fetch_add(1)),
          clientID_(std::to_string(id_)),
          listingTimer_(socket_.get_executor()) {}

    ~TSession() override {
        cursor_.reset();
        instances_.clear();
    }

    TServerContext& Server() override { return *server_->context.Whole; }
    TRemoteContext& Shared() { return server_->context; }
    TConnectionRole Role() const override { return role_; }
    const std::string& UserName() const override { return userName_; }
    const std::string& ClientID() const override { return clientID_; }
    const TLoginOrigin& Origin() const override { return origin_; }
    unsigned long long Id() const { return id_; }

    void EndAccounts(const std::function<bool(const std::string&)>& ended, bool keepOwn) override {
        // Also the logins under way: one whose check passed just before the
        // change is not admitted yet.
        std::vector<std::pair<std::shared_ptr<TSession>, std::string>> admins;
        {
            std::lock_guard lock(server_->mutex);
            for (auto& [id, weak] : server_->sessions) {
                auto s = weak.lock();
                if (!s)
                    continue;
                std::string name;
                {
                    std::lock_guard login(s->loginMutex_);
                    name = s->loginName_;
                }
                if (!name.empty())
                    admins.emplace_back(std::move(s), std::move(name));
            }
        }
        // The database is asked outside the lock, once per name.
        std::map<std::string, bool> verdicts;
        for (auto& [s, name] : admins) {
            auto [at, fresh] = verdicts.try_emplace(name, false);
            if (fresh)
                at->second = ended(name);
            if (!at->second || (keepOwn && s.get() == this))
                continue;
            s->accountEnded_ = true;
            if (s.get() == this || !s->admitted_) {
                s->endAfterReply_ = true;  // its answer still goes out
            } else {
                s->Close();
            }
        }
    }

    void Begin() {
        boost::system::error_code ec;
        local_ = socket_.local_endpoint(ec);
        peer_ = socket_.remote_endpoint(ec);
        socket_.set_option(tcp::no_delay(true), ec);
        SetKeepAlive();
        timer_.expires_after(kLoginTimeout);
        timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (!ec && !self->admitted_)
                self->Shutdown();
        });
        ReadHeader();
    }

    // From any thread: closes the connection; the session goes when its last
    // pending handler has run.
    void Close() {
        asio::post(socket_.get_executor(), [self = shared_from_this()] { self->Shutdown(); });
    }

  private:
    void ReadHeader() {
        asio::async_read(socket_, asio::buffer(header_),
                         [self = shared_from_this()](boost::system::error_code ec, size_t) {
                             if (ec)
                                 return self->Shutdown();
                             uint32_t n = uint32_t(self->header_[0]) << 24 |
                                          uint32_t(self->header_[1]) << 16 |
                                          uint32_t(self->header_[2]) << 8 | self->header_[3];
                             if (n > kMaxFrame) {
                                 return self->Malformed("frame over 64 MiB");
                             }
                             if (!self->admitted_ && n > kMaxFrameBeforeLogin) {
                                 return self->Malformed("frame over 64 KiB before login");
                             }
                             self->bodySize_ = n;
                             self->body_.clear();
                             self->ReadBody();
                         });
    }

    // Reads the next part of the body: as much as has come so far (at least
    // kFirstBodyRead), so the buffer at most doubles what was received.
    void ReadBody() {
        const size_t have = body_.size();
        const size_t part = std::min(bodySize_ - have, std::max(have, kFirstBodyRead));
        body_.resize(have + part);
        asio::async_read(socket_, asio::buffer(body_.data() + have, part),
                         [self = shared_from_this()](boost::system::error_code ec, size_t) {
                             if (ec)
                                 return self->Shutdown();
                             if (self->body_.size() < self->bodySize_)
                                 return self->ReadBody();
                             json message;
                             try {
                                 message = ParseMessage(self->body_);
                             } catch (const TWireError& e) {
                                 std::string().swap(self->body_);
                                 return self->Malformed(e.what());
                             }
                             std::string().swap(self->body_);
                             self->Handle(std::move(message));
                         });
    }

    void Malformed(const std::string& why) {
        WriteErrorLog(kEvtBadMessage, "Connection from " + Endpoint(peer_) + " closed: " + why);
        Shutdown();
    }

    void Handle(json message) {
        std::string op = message.value("op", "");
        if (!admitted_ && op != "connect") {
            return Reply(ErrorReply(message, "Remote error: connect first"), true);
        }
        if (accountEnded_) {
            return Reply(ErrorReply(message, kAccountEndedError), true);
        }
        if (op == "fetch") {
            return Fetch(message);
        }
        EndListing();  // any request but "fetch" ends the open provider
        if (op == "call" && admitted_ && NeverBlocks(message)) {
            json reply;
            try {
                reply = CallMethod(message);
            } catch (const std::exception& e) {
                reply = ErrorReply(message, e.what());
            }
            return Reply(reply, false);
        }
        if (op == "open") {
            return Open(std::move(message));
        }
        if (op == "close") {
            json reply = {{"ok", true}};  // the open provider was ended above
            if (message.contains("id"))
                reply["id"] = message["id"];
            return Reply(reply, false);
        }
        // A gated class (the job lock) decides when the call may run.
        const TServerClassDef* gated = op == "call" ? GatedClass(message) : nullptr;
        const TServerClassDef* own = op == "call" && !gated ? OwnThreads(message) : nullptr;
        const std::string method = gated ? message.value("method", "") : std::string();
        // The work goes to the call pool; the reply comes back to this strand.
        auto run = [self = shared_from_this(), message = std::move(message), op, gated]() mutable {
            bool close = false;
            // A refused login's answer waits this long.
            std::chrono::milliseconds delay{0};
            json reply;
            try {
                if (op == "connect") {
                    reply = self->Connect(message, close, delay);
                } else if (op == "call") {
                    reply = self->CallMethod(message);
                } else if (op == "apply") {
                    reply = self->ApplyProvider(message);
                } else {
                    reply = ErrorReply(message, "unknown op \"" + op + "\"");
                }
            } catch (const std::exception& e) {
                reply = ErrorReply(message, e.what());
            }
            if (gated && !close && gated->GateHeld && gated->GateHeld(*self)) {
                return self->AnswerAndAwaitNext(EncodeFrame(reply));
            }
            asio::post(self->socket_.get_executor(),
                       [self, reply = std::move(reply), close, delay]() mutable {
                           if (delay.count() > 0) {
                               return self->ReplyLater(std::move(reply), delay);
                           }
                           if (self->admitted_)
                               self->timer_.cancel();  // the login time-out
                           self->Reply(reply, close || self->endAfterReply_);
                       });
        };
        if (gated != nullptr) {
            auto shared = std::make_shared<decltype(run)>(std::move(run));
            // Granted on a call thread (the job before gives the lock back),
            // the call runs there at once: the next job waits for no thread.
            gated->Gate(*this, method, [work = &server_->work, shared] {
                asio::dispatch(*work, [shared] { (*shared)(); });
            });
            return;
        }
        if (own != nullptr) {
            server_->ownCalls.Begin();
            own->RunCalls([self = shared_from_this(), run = std::move(run)]() mutable {
                if (!self->ended_) {
                    run();  // a call of a connection gone meanwhile never runs
                }
                self->server_->ownCalls.End();
            });
            return;
        }
        asio::post(server_->work, std::move(run));
    }

    // The holder of the job lock: every other job waits for its next request
    // (its save). The answer goes out from here and that request is read on
    // a call thread, sparing the thread wake-ups of two hand-overs through the
    // network thread on the path every job waits on. Anything else, or
    // nothing within a short wait, goes back to the network thread.
    void AnswerAndAwaitNext(std::string frame) {
        size_t sent = 0;
        {
            std::lock_guard io(ioMutex_);
            if (!closed_) {
                const ssize_t n = ::send(socket_.native_handle(), frame.data(), frame.size(),
                                         MSG_NOSIGNAL | MSG_DONTWAIT);
                sent = n > 0 ? static_cast<size_t>(n) : 0;
                lingering_ = sent == frame.size();
            }
        }
        if (sent < frame.size()) {
            asio::post(socket_.get_executor(),
                       [self = shared_from_this(), rest = frame.substr(sent)]() mutable {
                           self->ReplyFrame(std::move(rest), false);
                       });
            return;
        }
        // Another call thread waits for it (this one may be deep in the save
        // that gave the lock to this connection), while the agent reads.
        asio::post(server_->work, [self = shared_from_this()] { self->AwaitNext(); });
    }

    void AwaitNext() {
        std::optional<std::string> next = ReceiveWholeFrame(kAwaitNext);
        bool closeNow = false;
        {
            std::lock_guard io(ioMutex_);
            lingering_ = false;
            closeNow = closeAfterLinger_;
        }
        auto self = shared_from_this();
        if (closeNow) {
            asio::post(socket_.get_executor(), [self] { self->Shutdown(); });
            return;
        }
        if (!next) {
            asio::post(socket_.get_executor(), [self] { self->ReadHeader(); });
            return;
        }
        json message;
        try {
            message = ParseMessage(*next);
        } catch (const TWireError& e) {
            asio::post(socket_.get_executor(),
                       [self, why = std::string(e.what())] { self->Malformed(why); });
            return;
        }
        if (message.value("op", "") == "call" && admitted_ && GatedClass(message) != nullptr) {
            return Handle(std::move(message));  // its work runs on this thread
        }
        asio::post(socket_.get_executor(), [self, message = std::move(message)]() mutable {
            self->Handle(std::move(message));
        });
    }

    // The body of the next frame once all of it has come, within the wait;
    // nothing (and nothing consumed) otherwise.
    std::optional<std::string> ReceiveWholeFrame(std::chrono::microseconds wait) {
        const int fd = socket_.native_handle();
        const auto deadline = std::chrono::steady_clock::now() + wait;
        std::string buffer;
        for (;;) {
            unsigned char head[4];
            ssize_t n = ::recv(fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
            if (n == 4) {
                const uint32_t size = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 |
                                      uint32_t(head[2]) << 8 | head[3];
                // Only a frame that has come whole: its length alone reserves nothing.
                int queued = 0;
                if (size > kMaxFrame || ::ioctl(fd, FIONREAD, &queued) != 0 ||
                    static_cast<size_t>(queued) < 4 + static_cast<size_t>(size)) {
                    return std::nullopt;
                }
                buffer.resize(4 + size);
                n = ::recv(fd, buffer.data(), buffer.size(), MSG_PEEK | MSG_DONTWAIT);
                if (n != static_cast<ssize_t>(buffer.size())) {
                    return std::nullopt;  // a part only: the network thread reads on
                }
                if (::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT) != n) {
                    return std::nullopt;
                }
                return buffer.substr(4);
            }
            if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                return std::nullopt;  // a part of a header, the end, or an error
            }
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return std::nullopt;
            }
            pollfd p{fd, POLLIN, 0};
            timespec timeout{static_cast<time_t>(left.count() / 1000000000),
                             static_cast<long>(left.count() % 1000000000)};
            ::ppoll(&p, 1, &timeout, nullptr);
        }
    }

    const TServerClassDef* GatedClass(const json& message) {
        const std::string method = message.value("method", "");
        const TServerClassDef* def = Shared().Classes.Find(method.substr(0, method.find('.')));
        if (def == nullptr || !def->Gate ||
            (role_ == TConnectionRole::Client && !def->ClientMayCall)) {
            return nullptr;
        }
        return def;
    }

    // The class of a call whose calls run on threads of its own, or null.
    const TServerClassDef* OwnThreads(const json& message) const {
        const std::string method = message.value("method", "");
        const TServerClassDef* def =
            server_->context.Classes.Find(method.substr(0, method.find('.')));
        return def != nullptr && def->RunCalls ? def : nullptr;
    }

    bool NeverBlocks(const json& message) const {
        const std::string method = message.value("method", "");
        const size_t dot = method.find('.');
        const TServerClassDef* def = server_->context.Classes.Find(method.substr(0, dot));
        return def != nullptr &&
               (def->NeverBlocks ||
                (dot != std::string::npos && def->InlineMethods.count(method.substr(dot + 1))));
    }

    // The pool the listings hold their connections of; throws without one.
    TDatabase& Database() {
        if (Shared().DM == nullptr) {
            throw std::runtime_error("Remote error: the server has no database");
        }
        return Shared().DM->Database();
    }

    // The rows of an open provider travel in packets: "open" answers the
    // first with "more":true while rows are left, and each "fetch" the next.
    struct TOpenCursor {
        std::unique_ptr<TRowCursor> Rows;
        std::vector<TFieldType> Types;
        size_t Sent = 0;
        size_t LastBytes = 0;  // the size of the packet before: room for the next at once
        bool Held = false;     // holds a listing's connection and its place in the share
    };

    // "open": the provider before was ended. A provider whose rows come from
    // a cursor holds a database connection until its last row: it waits for a
    // place in the listings' share first, holding no thread, and is answered
    // when one is given back, or refused after a bound.
    void Open(json message) {
        const TProviderDef* provider = nullptr;
        TDatabase* db = nullptr;
        try {
            provider = &ProviderOf(message);
            if (provider->Open) {
                db = &Database();
            }
        } catch (const std::exception& e) {
            return Reply(ErrorReply(message, e.what()), false);
        }
        auto self = shared_from_this();
        if (db == nullptr) {  // rows a method made: no connection held between packets
            asio::post(server_->work,
                       [self, message = std::move(message)] { self->OpenListing(message, {}); });
            return;
        }
        parked_ = db->AwaitListingPlace([self, message](TDatabase::TListingPlace place) mutable {
            asio::post(self->server_->listingWork,
                       [self, message = std::move(message), place = std::move(place)]() mutable {
                           self->OpenListing(message, std::move(place));
                       });
        });
        if (!parked_) {
            return;
        }
        WatchPeerWhileParked();
        const auto bound = server_->bounds.Wait;
        listingTimer_.expires_after(bound);
        listingTimer_.async_wait([self, db, wait = *parked_, message = std::move(message),
                                  bound](boost::system::error_code ec) {
            if (ec || self->parked_ != wait || !db->WithdrawListingWait(wait)) {
                return;  // answered meanwhile, or on its way
            }
            self->Unpark();
            self->Reply(ErrorReply(message, "Remote error: no list could be opened within " +
                                                Seconds(bound) +
                                                ": other lists hold every database connection "
                                                "lists may use; try again"),
                        false);
        });
    }

    // Nothing is read from the connection while its open waits: a peer that
    // goes away meanwhile ends the wait.
    void WatchPeerWhileParked() {
        socket_.async_wait(
            tcp::socket::wait_read, [self = shared_from_this()](boost::system::error_code ec) {
                if (ec || !self->parked_) {
                    return;
                }
                char c;
                const ssize_t n =
                    ::recv(self->socket_.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    self->Shutdown();
                }  // a request sent early waits for the answer
            });
    }

    // The open no longer waits: the peer's watch ends before the answer.
    void Unpark() {
        if (parked_) {
            parked_.reset();
            boost::system::error_code ignored;
            socket_.cancel(ignored);
        }
    }

    // Opens the provider (on the listings' threads with its place) and
    // answers the first packet; while rows are left the next is read at once.
    void OpenListing(const json& message, TDatabase::TListingPlace place) {
        if (ended_) {
            return;  // the place goes back
        }
        std::unique_ptr<TOpenCursor> cursor;
        std::string frame;
        try {
            TServerObject* object = nullptr;
            const TProviderDef& provider = Provider(message, object);
            const std::vector<TPacketField> packetFields =
                provider.FieldsOf ? provider.FieldsOf(*object) : provider.Fields;
            json fields = json::array();
            cursor = std::make_unique<TOpenCursor>();
            for (const TPacketField& f : packetFields) {
                fields.push_back({{"name", f.Name},
                                  {"type", FieldTypeName(f.Type)},
                                  {"size", f.Size},
                                  {"key", f.Key}});
                cursor->Types.push_back(f.Type);
            }
            if (provider.Open) {
                cursor->Held = true;
                cursor->Rows = provider.Open(*object, Database().Acquire(std::move(place)));
            } else {
                cursor->Rows = std::make_unique<TRowsCursor>(provider.Fetch(*object));
            }
            bool more = false;
            frame = NextPacket(
                *cursor,
                "\"fields\":" + fields.dump(-1, ' ', false, json::error_handler_t::replace) + ",",
                more);
            if (!more) {
                cursor.reset();
            }
        } catch (const std::exception& e) {
            cursor.reset();
            frame = EncodeFrame(ErrorReply(message, e.what()));
        }
        {
            std::lock_guard lock(listingMutex_);
            if (!listingsOver_) {
                ++listingMark_;
                listingHeld_ = cursor && cursor->Held;
                cursor_ = std::move(cursor);
                if (cursor_) {
                    ReadAheadLocked();
                }
            }
        }
        if (cursor) {
            DropCursor(std::move(cursor));  // the connection ended meanwhile
        }
        PostListingAnswer(std::move(frame));
    }

    // "fetch": the packet read ahead, or the one being read once it is in.
    void Fetch(const json& message) {
        std::unique_lock lock(listingMutex_);
        if (ready_) {
            std::string frame = std::move(*ready_);
            ready_.reset();
            ++listingMark_;
            if (cursor_) {
                ReadAheadLocked();
            }
            lock.unlock();
            return ListingAnswer(std::move(frame));
        }
        if (reading_) {
            waitingFetch_ = true;
            return;
        }
        const std::string why = std::exchange(endedWhy_, std::string());
        lock.unlock();
        Reply(
            ErrorReply(message,
                       why.empty() ? "Remote error: no provider is open on this connection" : why),
            false);
    }

    // With listingMutex_ held: the next packet is read on a thread while the
    // answer before travels and the client works on it.
    void ReadAheadLocked() {
        reading_ = true;
        auto cursor = std::move(cursor_);
        auto& threads = cursor->Held ? server_->listingWork : server_->work;
        asio::post(threads, [self = shared_from_this(), listing = listing_,
                             cursor = std::move(cursor)]() mutable {
            self->ReadNext(listing, std::move(cursor));
        });
    }

    void ReadNext(uint64_t listing, std::unique_ptr<TOpenCursor> cursor) {
        std::string frame;
        bool more = false;
        try {
            frame = NextPacket(*cursor, "", more);
        } catch (const std::exception& e) {
            frame = EncodeFrame(ErrorReply(json::object(), e.what()));
            more = false;  // a failed reading ends the listing
        }
        if (!more) {
            cursor.reset();  // its connection and place go back now
        }
        std::unique_lock lock(listingMutex_);
        if (listing != listing_) {
            lock.unlock();
            return;  // ended meanwhile: the cursor goes with this thread
        }
        reading_ = false;
        cursor_ = std::move(cursor);
        listingHeld_ = listingHeld_ && cursor_;
        if (!waitingFetch_) {
            ready_ = std::move(frame);
            return;
        }
        waitingFetch_ = false;
        ++listingMark_;
        if (cursor_) {
            ReadAheadLocked();
        }
        lock.unlock();
        PostListingAnswer(std::move(frame));
    }

    void PostListingAnswer(std::string frame) {
        asio::post(socket_.get_executor(),
                   [self = shared_from_this(), frame = std::move(frame)]() mutable {
                       self->ListingAnswer(std::move(frame));
                   });
    }

    // On the connection's thread: an answer of "open" or "fetch". A listing
    // that holds its connection after it is watched for a reader gone idle.
    void ListingAnswer(std::string frame) {
        Unpark();
        listingTimer_.cancel();
        uint64_t mark = 0;
        bool held = false;
        {
            std::lock_guard lock(listingMutex_);
            mark = listingMark_;
            held = listingHeld_;
        }
        if (held) {
            WatchIdle(mark, std::chrono::steady_clock::now(),
                      std::min(server_->bounds.GiveWay, server_->bounds.Idle));
        }
        ReplyFrame(std::move(frame), false);
    }

    // A listing whose reader asks for no packet gives its connection back:
    // after the idle bound, or sooner when opens wait for a place.
    void WatchIdle(uint64_t mark, std::chrono::steady_clock::time_point since,
                   std::chrono::steady_clock::duration after) {
        listingTimer_.expires_after(after);
        listingTimer_.async_wait(
            [self = shared_from_this(), mark, since](boost::system::error_code ec) {
                if (!ec) {
                    self->CheckIdle(mark, since);
                }
            });
    }

    void CheckIdle(uint64_t mark, std::chrono::steady_clock::time_point since) {
        const TListingBounds& bounds = server_->bounds;
        const auto idle = std::chrono::steady_clock::now() - since;
        std::unique_ptr<TOpenCursor> ended;
        {
            std::lock_guard lock(listingMutex_);
            if (listingMark_ != mark || !listingHeld_ || waitingFetch_) {
                return;  // answered, ended, or asked for since: not idle
            }
            bool waited = false;
            try {
                waited = Database().ListingsWaiting() > 0;
            } catch (const std::exception&) {
                // no database: nothing waits for it
            }
            const bool over = idle >= bounds.Idle;
            if (!over && !(waited && idle >= bounds.GiveWay)) {
                // Looked at again each second while it stays idle.
                WatchIdle(mark, since,
                          std::min<std::chrono::steady_clock::duration>(std::chrono::seconds(1),
                                                                        bounds.Idle - idle));
                return;
            }
            ended = EndLocked();
            endedWhy_ = "Remote error: the list was closed after " +
                        Seconds(over ? bounds.Idle : bounds.GiveWay) + " without a fetch" +
                        (over ? "" : ", as other lists waited for its database connection") +
                        "; open it again";
        }
        if (ended) {
            DropCursor(std::move(ended));
        }
    }

    // Ends the open provider: its cursor is freed on a thread (it may end a
    // statement and a transaction), by its reader when a packet is being
    // read. over: the connection ends, nothing opens after.
    void EndListing(bool over = false) {
        std::unique_ptr<TOpenCursor> ended;
        {
            std::lock_guard lock(listingMutex_);
            listingsOver_ = listingsOver_ || over;
            ended = EndLocked();
        }
        if (ended) {
            DropCursor(std::move(ended));
        }
    }

    // With listingMutex_ held: the listing's state cleared, its cursor
    // answered unless its reader holds it.
    std::unique_ptr<TOpenCursor> EndLocked() {
        ++listing_;
        ++listingMark_;
        listingHeld_ = false;
        reading_ = false;
        waitingFetch_ = false;
        ready_.reset();
        endedWhy_.clear();
        return std::move(cursor_);
    }

    void DropCursor(std::unique_ptr<TOpenCursor> cursor) {
        auto& threads = cursor->Held ? server_->listingWork : server_->work;
        asio::post(threads, [cursor = std::move(cursor)] {});
    }

    static std::string Seconds(std::chrono::milliseconds bound) {
        const auto ms = bound.count();
        return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    }

    void Reply(const json& reply, bool closeAfter) { ReplyFrame(EncodeFrame(reply), closeAfter); }

    // A refused login: answered after the wait, on a timer, holding no thread;
    // the connection is closed then.
    void ReplyLater(json reply, std::chrono::milliseconds wait) {
        {
            std::lock_guard io(ioMutex_);
            if (closed_)
                return;  // closed meanwhile (the server stops): nothing to wait for
        }
        timer_.expires_after(wait);  // in place of the login time-out
        timer_.async_wait(
            [self = shared_from_this(), reply = std::move(reply)](boost::system::error_code ec) {
                if (!ec)
                    self->Reply(reply, true);
            });
    }

    void ReplyFrame(std::string text, bool closeAfter) {
        auto frame = std::make_shared<std::string>(std::move(text));
        asio::async_write(
            socket_, asio::buffer(*frame),
            [self = shared_from_this(), frame, closeAfter](boost::system::error_code ec, size_t) {
                if (ec || closeAfter)
                    return self->Shutdown();
                self->ReadHeader();
            });
    }

    void Shutdown() {
        {
            std::lock_guard io(ioMutex_);
            if (lingering_) {
                closeAfterLinger_ = true;  // the call thread reading the socket ends it
                return;
            }
            if (closed_)
                return;
            closed_ = true;
        }
        // A waiting or holding job of this connection must not block the others.
        Shared().Classes.SessionEnded(*this);
        timer_.cancel();
        // Nor its list, open or waiting for a place.
        EndListing(true);
        listingTimer_.cancel();
        if (parked_) {
            try {
                Database().WithdrawListingWait(*parked_);
            } catch (const std::exception&) {
                // no database: nothing waits
            }
            parked_.reset();
        }
        boost::system::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        ended_ = true;
        if (listed_.exchange(false)) {
            try {
                if (!Shared().Clients.Remove(clientID_)) {
                    WriteErrorLog(kEvtClientListRemove, "no row of connection " + clientID_);
                }
            } catch (const std::exception& e) {
                WriteErrorLog(kEvtClientListRemove, e.what());
            }
        }
        std::lock_guard lock(server_->mutex);
        server_->sessions.erase(id_);
    }

    // The fields of a "connect" message's props.
    struct TLoginFields {
        std::string user, password, browser, consoleKey;
        bool namesBrowser = false;  // a Browser_Address was given, even an empty one
    };

    // Where a login comes from.
    struct TLoginSource {
        std::string address;   // as the throttle counts it
        bool console = false;  // through a console that proved itself with its key
        std::string from;      // as the event log names it
    };

    // What a login's check came to.
    struct TLoginVerdict {
        bool admitted = false;
        bool locked = false;  // throttled: the password was not checked
        bool logEach = true;  // a refusal is logged on its own
    };

    // Runs on the call pool. delay: how long a refusal's answer is to wait.
    json Connect(const json& message, bool& close, std::chrono::milliseconds& delay) {
        if (admitted_) {
            return ErrorReply(message, "Remote error: already connected");
        }
        const TLoginFields login = ReadLoginFields(message);
        // Who logs in: the peer, or for a console the browser it names.
        TLoginSource source{ThrottleAddress(peer_.address().to_string()), false, Endpoint(peer_)};
        TLoginVerdict verdict;
        if (login.user == Shared().Settings.ClientUserName) {
            role_ = TConnectionRole::Client;
            verdict.admitted = ClientPasswordRight(login.password);
        } else {
            role_ = TConnectionRole::Admin;
            // A login that cannot be judged is refused at once.
            if (auto error = CheckAdministrator(login, source, verdict, delay)) {
                close = true;
                return ErrorReply(message, *error);
            }
        }
        if (!verdict.admitted) {
            close = true;
            return RefuseLogin(message, login.user, source.from, verdict);
        }
        Admit(login.user, source);
        return {{"ok", true}};
    }

    static TLoginFields ReadLoginFields(const json& message) {
        TLoginFields login;
        if (auto props = message.find("props"); props != message.end() && props->is_object()) {
            for (const auto& [key, value] : props->items()) {
                if (!value.is_string())
                    continue;
                if (SameTextAscii(key, "User_Name"))
                    login.user = value.get<std::string>();
                if (SameTextAscii(key, "Password"))
                    login.password = value.get<std::string>();
                if (SameTextAscii(key, "Browser_Address")) {
                    login.browser = value.get<std::string>();
                    login.namesBrowser = true;
                }
                if (SameTextAscii(key, "Console_Key"))
                    login.consoleKey = value.get<std::string>();
            }
        }
        return login;
    }

    bool ClientPasswordRight(const std::string& password) {
        const std::string& right = Shared().Settings.ClientPassword;
        return right.empty() ||
               (password.size() == right.size() &&
                CRYPTO_memcmp(password.data(), right.data(), password.size()) == 0);
    }

    // An administrator's login: where it comes from, then the throttle and
    // the password. The refusal's text when it cannot be judged; otherwise
    // the verdict and, for a refusal, how long its answer waits.
    std::optional<std::string> CheckAdministrator(const TLoginFields& login, TLoginSource& source,
                                                  TLoginVerdict& verdict,
                                                  std::chrono::milliseconds& delay) {
        if (login.namesBrowser) {
            if (auto error = NamedBrowser(login, source))
                return error;
        }
        origin_ = {source.address, !source.console, source.from};
        {
            std::lock_guard lock(loginMutex_);
            loginName_ = login.user;
        }
        return ThrottledPasswordCheck(login, source, verdict, delay);
    }

    // A console throttles its browsers' addresses itself: its own address is
    // never locked, and a name is locked only against the browsers that failed
    // with it. Any local program could name a new browser for each guess: only
    // a console that proves itself with the key may; any other login counts as
    // its peer's. The refusal's text when the named browser is not an address.
    std::optional<std::string> NamedBrowser(const TLoginFields& login, TLoginSource& source) {
        boost::system::error_code bad;
        const auto named = asio::ip::make_address(login.browser, bad);
        if (bad) {
            WriteErrorLog(kEvtLoginRefused,
                          "Login of \"" + login.user + "\" from " + source.from +
                              " refused: the browser address it names is not an address");
            return "Remote error: the browser address is not an address";
        }
        if (IsConsole(Shared().Settings, source.address, login.consoleKey)) {
            source.console = true;
            source.address = ThrottleAddress(named.to_string());
            source.from = named.to_string() + " through the console at " + Endpoint(peer_);
        } else {
            source.from +=
                " (naming the browser " + named.to_string() + " without the console's key)";
        }
        return std::nullopt;
    }

    // A locked name's password is not checked. The refusal's text when the
    // database cannot check it.
    std::optional<std::string> ThrottledPasswordCheck(const TLoginFields& login,
                                                      const TLoginSource& source,
                                                      TLoginVerdict& verdict,
                                                      std::chrono::milliseconds& delay) {
        TLoginThrottle& throttle = Shared().Throttle;
        const bool byAddress = !source.console;
        const auto now = TLoginThrottle::TClock::now();
        verdict.locked = !throttle.MayCheck(source.address, login.user, now, byAddress);
        if (!verdict.locked) {
            try {
                verdict.admitted = CheckAdminLogin(*Shared().DM, Shared().Settings.PasswordSalt,
                                                   login.user, login.password);
            } catch (const std::exception& e) {
                throttle.Unchecked(source.address, login.user, byAddress);
                // The database's text stays here: it names accounts and
                // databases a peer that has not logged in must not learn.
                WriteErrorLog(kEvtLoginRefused,
                              "Login of \"" + login.user + "\" from " + source.from +
                                  " refused: it could not be checked: " + e.what());
                return "Remote error: the login cannot be checked now";
            }
        }
        if (verdict.admitted) {
            throttle.Admitted(source.address, login.user, byAddress);
            if (source.console) {
                TLogsWriter("Logs.txt", GetAppPath())
                    .WriteInfomation(kEvtConsoleLogin,
                                     "Login of \"" + login.user + "\" from " + source.from);
            }
        } else {
            const auto refusal =
                throttle.Refused(source.address, login.user, !verdict.locked, now, byAddress);
            // A console answers its browser at once; its thread is not held.
            delay = source.console ? std::chrono::milliseconds(0) : refusal.Delay;
            verdict.logEach = refusal.LogEach;
        }
        return std::nullopt;
    }

    json RefuseLogin(const json& message, const std::string& user, const std::string& from,
                     const TLoginVerdict& verdict) {
        if (verdict.logEach) {
            WriteErrorLog(kEvtLoginRefused, "Login of \"" + user + "\" from " + from + " refused");
        }
        return ErrorReply(message, verdict.locked
                                       ? "Remote error: too many failed logins; try again later"
                                       : "Remote error: the user name or password is not right");
    }

    // The connection is logged in, and listed among the server's clients.
    void Admit(const std::string& user, const TLoginSource& source) {
        userName_ = user;
        if (role_ == TConnectionRole::Client)
            origin_ = {source.address, true, source.from};
        admitted_ = true;
        try {
            Shared().Clients.Add(
                {clientID_, peer_.address().to_string(), Endpoint(peer_), Endpoint(local_),
                 NowText(),
                 role_ == TConnectionRole::Admin ? kAdminClientText : kClientClientText});
            listed_ = true;
            // A stop that came while this ran must not leave the row behind.
            if (ended_ && listed_.exchange(false)) {
                Shared().Clients.Remove(clientID_);
            }
        } catch (const std::exception& e) {
            WriteErrorLog(kEvtClientListAdd, e.what());
        }
    }

    void SetKeepAlive() {
        int fd = socket_.native_handle();
        int on = 1, idle = 5, interval = 3;
        ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    }

    // The class a client may use, and this connection's instance of it.
    std::pair<const TServerClassDef*, TServerObject*> Instance(const std::string& name) {
        const TServerClassDef* def = Shared().Classes.Find(name);
        if (def == nullptr) {
            throw std::runtime_error("Remote error: no server class " + name);
        }
        if (role_ == TConnectionRole::Client && !def->ClientMayCall) {
            throw std::runtime_error("Remote error: " + name + " is for administrators only");
        }
        auto& instance = instances_[name];
        if (!instance) {
            instance = def->Create(*this);
        }
        return {def, instance.get()};
    }

    json CallMethod(const json& message) {
        std::string method = message.value("method", "");
        size_t dot = method.find('.');
        if (dot == std::string::npos) {
            return ErrorReply(message, "Remote error: a method is named Class.Method");
        }
        auto [def, object] = Instance(method.substr(0, dot));
        auto it = def->Methods.find(method.substr(dot + 1));
        if (it == def->Methods.end()) {
            return ErrorReply(message, "Remote error: no method " + method);
        }
        json vars;
        json result =
            it->second(*object, message.contains("args") ? message["args"] : json::array(), vars);
        json reply = {{"ok", true}, {"result", result}, {"vars", vars}};
        if (message.contains("id"))
            reply["id"] = message["id"];
        return reply;
    }

    const TProviderDef& Provider(const json& message, TServerObject*& object) {
        auto [def, instance] = Instance(message.value("class", ""));
        object = instance;
        return ProviderIn(*def, message);
    }

    // The provider an "open" names, before the instance of its class is made.
    const TProviderDef& ProviderOf(const json& message) const {
        const std::string name = message.value("class", "");
        const TServerClassDef* def = server_->context.Classes.Find(name);
        if (def == nullptr) {
            throw std::runtime_error("Remote error: no server class " + name);
        }
        if (role_ == TConnectionRole::Client && !def->ClientMayCall) {
            throw std::runtime_error("Remote error: " + name + " is for administrators only");
        }
        return ProviderIn(*def, message);
    }

    static const TProviderDef& ProviderIn(const TServerClassDef& def, const json& message) {
        const TProviderDef* provider = def.FindProvider(message.value("provider", ""));
        if (provider == nullptr) {
            throw std::runtime_error("Remote error: no provider " + message.value("provider", "") +
                                     " in " + def.Name);
        }
        return *provider;
    }

    // The frame of an answer: head (members ending in ","), the next packet of
    // rows from the cursor and "more" (false after its last row).
    static std::string NextPacket(TOpenCursor& cursor, const std::string& head, bool& more) {
        const size_t limit = cursor.Sent == 0 ? kFirstPacketRows : kPacketRows;
        std::string text;
        text.reserve(std::min(cursor.LastBytes + cursor.LastBytes / 8, kPacketBytes * 2));
        text += "    {\"ok\":true,";
        text += head;
        text += "\"rows\":[";
        std::vector<TValue> row;
        size_t rows = 0;
        more = true;
        while (rows < limit && text.size() < kPacketBytes) {
            if (!cursor.Rows->Next(row)) {
                more = false;
                break;
            }
            if (rows++ > 0)
                text += ',';
            AppendRowText(text, cursor.Types, row);
        }
        cursor.Sent += rows;
        cursor.LastBytes = text.size();
        text += more ? "],\"more\":true}" : "],\"more\":false}";
        if (text.size() - 4 > kMaxFrame) {
            more = false;
            throw std::runtime_error("a packet over 64 MiB");
        }
        const uint32_t n = static_cast<uint32_t>(text.size() - 4);
        for (int i = 0; i < 4; ++i) {
            text[i] = static_cast<char>(n >> (24 - 8 * i));
        }
        return text;
    }

    json ApplyProvider(const json& message) {
        TServerObject* object = nullptr;
        const TProviderDef& provider = Provider(message, object);
        return vl::ApplyProvider(provider, *object, *Shared().DM, message, [this] {
            // Ended while this waited for its turn to write: it writes nothing.
            if (accountEnded_) {
                throw std::runtime_error(kAccountEndedError);
            }
        });
    }

    std::shared_ptr<TRemoteServer::Impl> server_;
    tcp::socket socket_;
    asio::steady_timer timer_;  // the login time-out, then a refused login's wait
    const unsigned long long id_;
    const std::string clientID_;
    tcp::endpoint local_, peer_;
    std::array<unsigned char, 4> header_{};
    std::string body_;
    size_t bodySize_ = 0;  // the length the frame under way announced
    // Written on a call thread by the login, read by the login time-out.
    std::atomic<bool> admitted_{false};
    // closed_ and the socket while a call thread reads the lock holder's next
    // request (lingering_).
    std::mutex ioMutex_;
    bool closed_ = false, lingering_ = false, closeAfterLinger_ = false;
    static constexpr std::chrono::milliseconds kAwaitNext{20};
    std::atomic<bool> listed_{false}, ended_{false};  // ended_: Shutdown ran
    TConnectionRole role_ = TConnectionRole::Client;
    std::string userName_;
    TLoginOrigin origin_;  // set by the login, before admitted_
    // The administrator's name from the start of its login's check on.
    std::mutex loginMutex_;
    std::string loginName_;
    // The login of this connection no longer holds (its account was deleted,
    // disabled or its password changed): nothing more runs; ended by its own
    // call, it is closed after the answer.
    std::atomic<bool> accountEnded_{false}, endAfterReply_{false};
    std::map<std::string, std::unique_ptr<TServerObject>> instances_;
    // The open provider. While a packet is read (reading_) its reader holds
    // the cursor; otherwise cursor_ does. All of it under listingMutex_.
    std::mutex listingMutex_;
    uint64_t listing_ = 0;  // the open provider's number: a reader of an ended one frees it
    std::unique_ptr<TOpenCursor> cursor_;  // freed before the instances
    bool reading_ = false;
    bool listingsOver_ = false;         // the connection ended: nothing opens any more
    bool waitingFetch_ = false;         // a fetch waits for the packet being read
    bool listingHeld_ = false;          // the listing holds a connection of the share
    std::optional<std::string> ready_;  // the next answer, read ahead
    std::string endedWhy_;              // the next fetch's answer after the server ended it
    uint64_t listingMark_ = 0;  // changes with every answer and end: older idle checks do nothing
    // On the connection's thread: an open waiting for a place, and the timer
    // of that wait or of the listing's idleness.
    std::optional<uint64_t> parked_;
    asio::steady_timer listingTimer_;
};

void TRemoteServer::Impl::Sweep() {
    sweep->expires_after(kThrottleSweep);
    sweep->async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (ec || !self->sweeping)
            return;
        self->context.Throttle.Sweep(TLoginThrottle::TClock::now());
        self->Sweep();
    });
}

void TRemoteServer::Impl::Accept() {
    acceptor->async_accept(NextLoop(), [self = shared_from_this()](boost::system::error_code ec,
                                                                   tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !self->acceptor || !self->acceptor->is_open()) {
            return;
        }
        if (!ec) {
            self->shortage.Accepted();
            auto session = std::make_shared<TSession>(self, std::move(socket));
            {
                std::lock_guard lock(self->mutex);
                self->sessions[session->Id()] = session;
            }
            session->Begin();
        } else if (ec.category() == boost::system::system_category() &&
                   IsAcceptShortage(ec.value())) {
            // The connection stays queued; trying again at once would spin.
            self->shortage.Failed(ec.value());
            self->acceptPause->expires_after(kAcceptPause);
            self->acceptPause->async_wait([self](const boost::system::error_code& e) {
                if (!e && self->acceptor && self->acceptor->is_open()) {
                    self->Accept();
                }
            });
            return;
        }
        self->Accept();
    });
}

namespace {

// As many threads for listings as listings may hold connections, and one
// for a cursor being freed while its place already went on.
size_t ListingThreads(TRemoteContext& context) {
    try {
        if (context.DM != nullptr) {
            return context.DM->Database().ListingShare() + 1;
        }
    } catch (const std::exception&) {
        // no database: listings fail at once
    }
    return std::max(2u, std::thread::hardware_concurrency());
}

}  // namespace

TRemoteServer::TRemoteServer(asio::io_context& io, TRemoteContext& context, std::string bindAddress,
                             size_t callThreads, TListingBounds bounds)
    : impl_(std::make_shared<Impl>(
          io, context, std::move(bindAddress),
          callThreads ? callThreads : std::max(16u, 4 * std::thread::hardware_concurrency()),
          ListingThreads(context), bounds)) {}

TRemoteServer::~TRemoteServer() {
    Stop();
    impl_->ownCalls.Wait();
    impl_->work.join();
    impl_->listingWork.join();
    impl_->StopLoops();
}

void TRemoteServer::Listen(int port) {
    if (port < 0 || port > 65535) {
        throw std::out_of_range("AppServerPort " + std::to_string(port) + " is not a port");
    }
    auto acceptor = std::make_unique<tcp::acceptor>(asio::make_strand(impl_->io));
    tcp::endpoint at(asio::ip::make_address(impl_->bindAddress), static_cast<unsigned short>(port));
    acceptor->open(at.protocol());
    acceptor->set_option(tcp::acceptor::reuse_address(true));
    acceptor->bind(at);
    acceptor->listen(asio::socket_base::max_listen_connections);
    impl_->port = acceptor->local_endpoint().port();
    impl_->acceptPause = std::make_unique<asio::steady_timer>(acceptor->get_executor());
    impl_->acceptor = std::move(acceptor);
    impl_->listening = true;
}

void TRemoteServer::Start(int port) {
    if (!impl_->listening) {
        Listen(port);
    }
    impl_->listening = false;
    impl_->accepting = true;
    impl_->Accept();
    asio::post(*impl_->loops.front(), [impl = impl_] {
        impl->sweep = std::make_unique<asio::steady_timer>(*impl->loops.front());
        impl->sweeping = true;
        impl->Sweep();
    });
}

void TRemoteServer::Stop() {
    if (impl_->accepting.exchange(false)) {
        // Taken away on the acceptor's strand: an accept finishing there at
        // the same time reads it.
        asio::post(impl_->acceptor->get_executor(), [impl = impl_] {
            auto acceptor = std::move(impl->acceptor);
            boost::system::error_code ignored;
            acceptor->close(ignored);
            impl->acceptPause->cancel();
        });
    }
    std::vector<std::shared_ptr<TSession>> open;
    {
        std::lock_guard lock(impl_->mutex);
        for (auto& [id, weak] : impl_->sessions) {
            if (auto s = weak.lock())
                open.push_back(std::move(s));
        }
    }
    for (auto& s : open) {
        s->Close();
    }
    asio::post(*impl_->loops.front(), [impl = impl_] {
        impl->sweeping = false;
        if (impl->sweep)
            impl->sweep->cancel();
        impl->context.Throttle.Flush();
    });
}

unsigned short TRemoteServer::Port() const {
    return impl_->port;
}

}  // namespace vl
