/*
 * Turns a configured database type and connect string into a SOCI backend with its connection
 * words, and keeps a bounded pool of connections split into three kinds by work: short, long and
 * login. Callers take a connection from Acquire as a TLease; its destructor hands the connection
 * to Release, which keeps it or drops it depending on failure and on the lost-connection hooks. A
 * connection attempt, or a release, that shows a time-out marks the database down. Waiting and
 * later work is then refused with TDBDown, while a prober thread tries to reconnect every
 * kDBProbeSeconds. Listings also need a place in a share of half the pool, handed out first come,
 * first served; TWriteTurns makes writers take turns by ticket.
 */
#include "server/data/Database.h"
#include "server/data/TableChanges.h"

#include <fcntl.h>
#include <soci/mysql/soci-mysql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <exception>

#include "common/TextRoutines.h"

namespace vl {

// Exact and case-sensitive matching: "sqlite" or "mysql" gives TDBKind::None, which
// ResolveConnectString then refuses.
TDBKind DBKindOf(std::string_view dbType) {
    if (dbType == "SQLite")
        return TDBKind::SQLite;
    if (dbType == "MySQL")
        return TDBKind::MySQL;
    if (dbType == "MsSQL")
        return TDBKind::MsSQL;
    if (dbType == "Access")
        return TDBKind::Access;
    return TDBKind::None;
}

// True only for a SOCI error in the connection_error category; any other exception, SOCI or not,
// counts as not lost.
bool LostConnection(const std::exception& failure) {
    auto e = dynamic_cast<const soci::soci_error*>(&failure);
    return e != nullptr && e->get_error_category() == soci::soci_error::connection_error;
}

// A default-constructed started time means no start is known, so the failure is never a time-out.
// Example: a connection_error 0.2 s after the start is not a time-out; one after 5 s is.
bool IsTimeOut(const std::exception& failure, std::chrono::steady_clock::time_point started) {
    // Every time-out is longer than this; a connection the server had
    // already closed fails at once.
    constexpr auto kTimeOutSeen = std::chrono::seconds(1);
    return LostConnection(failure) && started != std::chrono::steady_clock::time_point{} &&
           std::chrono::steady_clock::now() - started >= kTimeOutSeen;
}

namespace {

// Set before main (see TConnectionHooks), only read afterwards.
constinit TConnectionHooks g_hooks;

// Without a hook every session counts as not lost, so Release then goes by the failure and by
// is_connected alone.
TLostConnection TakeLost(const soci::session& session) {
    return g_hooks.TakeLost != nullptr ? g_hooks.TakeLost(session) : TLostConnection::No;
}

// Called each time a session leaves the pool for good, so the hook can drop whatever it keeps for
// that session.
void Forget(const soci::session& session) {
    if (g_hooks.Forget != nullptr) {
        g_hooks.Forget(session);
    }
}

}  // namespace

// Replaces every hook at once; a null member makes TakeLost answer No and makes Forget do nothing.
void SetConnectionHooks(const TConnectionHooks& hooks) {
    g_hooks = hooks;
}

namespace {

struct TConnectParts {
    std::vector<std::pair<std::string, std::string>> Pairs;

    // Pairs are scanned in connect-string order, and the first key that matches any of the names
    // (ASCII case ignored) wins. Example: "Host=b;Server=a" with {"Server","Host"} gives "b". A
    // missing key and an empty value both give "".
    std::string Get(std::initializer_list<const char*> names) const {
        for (const auto& [key, value] : Pairs) {
            for (const char* name : names) {
                if (SameTextAscii(key, name)) {
                    return value;
                }
            }
        }
        return {};
    }
};

// The text is split on ";" before any quotes are looked at, so a quoted value cannot hold ";".
// Only the first "=" divides key from value, so "Pwd=a=b" keeps "a=b". A value wrapped in a
// matching pair of ' or " loses that pair: ` Data Source = "x.db" ` gives ("Data Source", "x.db").
TConnectParts ParseConnectParts(const std::string& text) {
    TConnectParts parts;
    for (const std::string& item : SplitString(text, ";")) {
        std::string_view trimmed = Trim(item);
        if (trimmed.empty()) {
            continue;
        }
        size_t eq = trimmed.find('=');
        if (eq == std::string_view::npos) {
            throw TDBConfigError("ConnectString: an item without \"=\"");
        }
        std::string_view value = Trim(trimmed.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        parts.Pairs.emplace_back(std::string(Trim(trimmed.substr(0, eq))), std::string(value));
    }
    return parts;
}

// SOCI reads name=value words; a value goes in quotes that it must not contain.
// SOCI's SQLite backend reads only double quotes.
std::string SociWord(const char* name, const std::string& value, const char* what,
                     char preferred = '\'') {
    // The preferred quote is used unless the value holds it; then the other quote is used. The
    // call throws only when the value holds both kinds. Example: it's with preferred ' becomes
    // "it's". The trailing space keeps the next word apart.
    char other = preferred == '\'' ? '"' : '\'';
    char quote = value.find(preferred) == std::string::npos ? preferred : other;
    if (value.find(quote) != std::string::npos) {
        throw TDBConfigError(std::string("ConnectString: the ") + what +
                             " cannot hold both kinds of quote");
    }
    return std::string(name) + "=" + quote + value + quote + " ";
}

}  // namespace

// Returns the backend, the database name or file, and the SOCI connection words for the kind.
// Configuration errors throw TDBConfigError before anything is opened.
TDBTarget ResolveConnectString(TDBKind kind, const std::string& connectString,
                               const std::string& appPath) {
    TDBTarget target;
    target.Kind = kind;
    TConnectParts parts = ParseConnectParts(connectString);
    switch (kind) {
        case TDBKind::SQLite: {
            std::string file = parts.Get({"Data Source", "DataSource", "Filename"});
            if (file.empty()) {
                throw TDBConfigError("ConnectString names no database file (Data Source=...)");
            }
            // appPath is prefixed as it stands, with no separator added: "/opt/vl/" and "data.db"
            // give "/opt/vl/data.db".
            if (file.front() != '/') {
                file = appPath + file;
            }
            target.Backend = soci::factory_sqlite3();
            target.Database = file;
            // No synchronous= here: the backend runs that pragma before it
            // sets the busy time-out, so a connection opened while another
            // one holds the WAL lock failed at once; Connect sets it after.
            target.Connect = SociWord("db", file, "file name", '"') +
                             "timeout=" + std::to_string(kDBShortTimeoutSeconds);
            return target;
        }
        case TDBKind::MySQL: {
            std::string host = parts.Get({"Server", "Host", "Data Source"});
            std::string name = parts.Get({"Database", "Initial Catalog"});
            if (host.empty() || name.empty()) {
                throw TDBConfigError("ConnectString needs Server=... and Database=...");
            }
            target.Backend = soci::factory_mysql();
            target.Database = name;
            target.Connect =
                SociWord("host", host, "server") + SociWord("dbname", name, "database");
            // Port, user and password are added only when they are non-empty, so an empty Pwd=
            // sends no password word.
            if (std::string port = parts.Get({"Port"}); !port.empty()) {
                target.Connect += SociWord("port", port, "port");
            }
            if (std::string user = parts.Get({"Uid", "User ID", "User"}); !user.empty()) {
                target.Connect += SociWord("user", user, "user");
            }
            if (std::string password = parts.Get({"Pwd", "Password"}); !password.empty()) {
                target.Connect += SociWord("password", password, "password");
            }
            // Comes last, after the trailing space left by the previous word, and carries no space
            // of its own; Connect adds a leading space before anything it appends.
            target.Connect += "charset=utf8mb4";
            return target;
        }
        case TDBKind::MsSQL:
            throw TDBConfigError(
                "DBType MsSQL is not supported by this build; use SQLite or MySQL");
        case TDBKind::Access:
            throw TDBConfigError(
                "DBType Access cannot be used on Linux: Access database files need Windows; "
                "use SQLite (the embedded default) or MySQL");
        // None falls through to the throw below, as does any unknown type name, because DBKindOf
        // maps those to None.
        case TDBKind::None:
            break;
    }
    throw TDBConfigError("DBType must be SQLite or MySQL (letter case counts)");
}

// Flushes the write-ahead log of an SQLite file with fdatasync and returns 0 or the errno. A WAL
// open failure other than ENOENT is returned without trying the database file.
int SyncWriteAheadLog(const std::string& databaseFile) {
    int fd = ::open((databaseFile + "-wal").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // Checkpointed and removed: the pages are in the database file.
        fd = ::open(databaseFile.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        return errno;
    }
    // errno is read before close so that close cannot overwrite it.
    const int error = ::fdatasync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// Tickets are served in order. A thread that already holds the turn gets an empty turn back, so
// the outer turn stays in force. A waiter that times out leaves its ticket in abandoned_ and goes
// on with an empty turn; Next skips that ticket. Example: tickets 5, 6 and 7 are issued and 6
// gives up; when 5 ends, serving_ moves past 6 straight to 7.
TWriteTurns::TTurn TWriteTurns::Take(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (held_ && holder_ == std::this_thread::get_id()) {
        return {};
    }
    const uint64_t ticket = next_++;
    if (!changed_.wait_for(lock, wait, [&] { return serving_ == ticket; })) {
        abandoned_.insert(ticket);
        return {};
    }
    held_ = true;
    holder_ = std::this_thread::get_id();
    return TTurn(this);
}

// The lock is released before notify_all. Every waiter is woken because only the one whose ticket
// now equals serving_ may go on.
void TWriteTurns::Next() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
        holder_ = {};
        ++serving_;
        while (abandoned_.erase(serving_) > 0) {
            ++serving_;
        }
    }
    changed_.notify_all();
}

// The pool holds at least one connection, and listings may use half of it, rounded down but at
// least one. Example: a pool of 5 gives a share of 2; a pool of 1 gives a share of 1.
TDatabase::TDatabase(TDBTarget target, size_t poolSize)
    : target_(std::move(target)),
      poolSize_(std::max<size_t>(1, poolSize)),
      listingShare_(std::max<size_t>(1, poolSize_ / 2)) {}

// stopping_ is set under the lock so that the prober's wait sees it, and the prober is joined
// before the pool is torn down. Queued listing callbacks are dropped without being called, and
// each idle session is passed to Forget.
TDatabase::~TDatabase() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    probeWake_.notify_all();
    if (prober_.joinable())
        prober_.join();
    placeWaits_.clear();
    for (auto& idle : idle_)
        for (auto& session : idle)
            Forget(*session);
}

// Index into idle_ and the choice of time-out in Connect: 0 short, 2 login, and 1 long only on
// MySQL. Long work on SQLite shares the short connections.
size_t TDatabase::KindOf(TDBWork work) const {
    switch (work) {
        case TDBWork::Short:
            break;
        case TDBWork::Long:
            return target_.Kind == TDBKind::MySQL ? 1 : 0;
        case TDBWork::Login:
            return 2;
    }
    return 0;
}

// Kind 1 takes the long time-out, kind 2 the login one, and anything else the short one. On MySQL
// the connect time-out is capped at kDBConnectTimeoutSeconds. On SQLite the connect string already
// carries the short busy time-out, so it is raised here only for the other kinds, after
// synchronous=FULL.
std::unique_ptr<soci::session> TDatabase::Connect(size_t kind) {
    std::string connect = target_.Connect;
    const int wait = kind == 1   ? kDBLongTimeoutSeconds
                     : kind == 2 ? kDBLoginTimeoutSeconds
                                 : kDBShortTimeoutSeconds;
    if (target_.Kind == TDBKind::MySQL) {
        // A server that takes the connection and then never answers (hung,
        // stopped) fails the statement instead of holding its caller forever.
        connect += " connect_timeout=" + std::to_string(std::min(kDBConnectTimeoutSeconds, wait)) +
                   " read_timeout=" + std::to_string(wait) +
                   " write_timeout=" + std::to_string(wait);
    }
    auto session = std::make_unique<soci::session>(*target_.Backend, connect);
    if (target_.Kind == TDBKind::SQLite) {
        std::string mode;
        *session << "PRAGMA journal_mode=WAL", soci::into(mode);
        *session << "PRAGMA synchronous=FULL";
        if (wait != kDBShortTimeoutSeconds) {
            *session << "PRAGMA busy_timeout=" + std::to_string(wait * 1000);
        }
    } else if (target_.Kind == TDBKind::MySQL) {
        *session << "SET SESSION sql_mode='STRICT_TRANS_TABLES,NO_ENGINE_SUBSTITUTION'";
        *session << "SET SESSION default_storage_engine=InnoDB";
    }
    return session;
}

// Takes a lease and lets it go at once, so it throws as Acquire does when the database is down or
// no connection can be made; a connection it opens is returned to the idle pool.
void TDatabase::Check() {
    Acquire();
}

std::unique_ptr<soci::session> TDatabase::ConnectUnbounded() {
    std::string connect = target_.Connect;
    if (target_.Kind == TDBKind::MySQL) {
        connect += " connect_timeout=" + std::to_string(kDBConnectTimeoutSeconds);
    }
    auto session = std::make_unique<soci::session>(*target_.Backend, connect);
    if (target_.Kind == TDBKind::SQLite) {
        *session << "PRAGMA busy_timeout=" + std::to_string(kDBLongTimeoutSeconds * 1000);
    } else if (target_.Kind == TDBKind::MySQL) {
        *session << "SET SESSION sql_mode='STRICT_TRANS_TABLES,NO_ENGINE_SUBSTITUTION'";
        *session << "SET SESSION max_statement_time=0";
    }
    return session;
}

// SQLite has its running statement interrupted. On MySQL the socket is shut down both ways, so a
// blocked read returns with an error and the connection cannot be used afterwards. Other backends
// are left alone.
void InterruptStatement(soci::session& session) {
    const std::string backend = session.get_backend_name();
    if (backend == "sqlite3") {
        sqlite_api::sqlite3_interrupt(
            static_cast<soci::sqlite3_session_backend*>(session.get_backend())->conn_);
    } else if (backend == "mysql") {
        ::shutdown(mysql_get_socket(
                       static_cast<soci::mysql_session_backend*>(session.get_backend())->conn_),
                   SHUT_RDWR);
    }
}

bool TDatabase::Down() const {
    std::lock_guard lock(mutex_);
    return down_;
}

namespace {

const char* const kDownText =
    "The database did not answer in time; work is refused until it answers again";

}  // namespace

TDatabase::TLease TDatabase::Acquire(TDBWork work) {
    return Take(work, {});
}

// A listing always runs as long work and must bring a place it already holds in the listing share.
TDatabase::TLease TDatabase::Acquire(TListingPlace place) {
    if (!place) {
        throw std::logic_error("a listing's connection needs its place in the share");
    }
    return Take(TDBWork::Long, std::move(place));
}

// Waits up to 1 s for a login and 30 s for other work. It then reuses an idle connection of its
// own kind. If the pool is full, it replaces an idle connection of another kind, so open_ stays
// the same; otherwise it counts a new one. Example: pool 4 with all 4 open and one idle short
// connection: a login drops that one and connects anew.
TDatabase::TLease TDatabase::Take(TDBWork work, TListingPlace place) {
    const size_t kind = KindOf(work);
    auto idleOther = [&]() -> std::vector<std::unique_ptr<soci::session>>* {
        for (size_t other = 0; other < kKinds; ++other) {
            if (other != kind && !idle_[other].empty())
                return &idle_[other];
        }
        return nullptr;
    };
    std::unique_lock lock(mutex_);
    // Bounded: work waiting for a connection fails rather than hanging forever
    // when every connection is held. A login must be answered before its
    // connection's own time-out.
    const auto poolWait =
        work == TDBWork::Login ? std::chrono::seconds(1) : std::chrono::seconds(30);
    if (!available_.wait_for(lock, poolWait, [&] {
            return down_ || !idle_[kind].empty() || open_ < poolSize_ || idleOther() != nullptr;
        })) {
        throw std::runtime_error("No database connection became free within " +
                                 std::to_string(poolWait.count()) + " s");
    }
    if (down_) {
        throw TDBDown(kDownText);
    }
    if (!idle_[kind].empty()) {
        auto session = std::move(idle_[kind].back());
        idle_[kind].pop_back();
        return TLease(this, std::move(session), kind, std::move(place));
    }
    // An idle connection of another kind gives its place to a new one.
    std::unique_ptr<soci::session> spare;
    if (open_ >= poolSize_) {
        auto* other = idleOther();
        spare = std::move(other->back());
        other->pop_back();
    } else {
        // Counted before connecting, while still under the lock, so that concurrent callers cannot
        // open more than poolSize_ connections between them.
        ++open_;
    }
    lock.unlock();
    if (spare) {
        Forget(*spare);
        spare.reset();
    }
    // Taken just before Connect so that IsTimeOut measures the connection attempt alone and not
    // the wait for the pool.
    const auto started = std::chrono::steady_clock::now();
    try {
        return TLease(this, Connect(kind), kind, std::move(place));
    } catch (const std::exception& e) {
        // The count taken above is undone and waiters are woken, because a place in the pool has
        // come free again.
        lock.lock();
        --open_;
        if (IsTimeOut(e, started)) {
            MarkDownLocked();
        }
        available_.notify_all();
        throw;
    }
}

// A caller joins the queue when the share is full or anyone is already waiting, so later callers
// cannot overtake. It then gets an id for WithdrawListingWait. Otherwise the place is taken and
// granted runs at once, outside the lock, and nullopt is returned. Example: share 2 with 2 held:
// the third caller gets id 1.
std::optional<uint64_t> TDatabase::AwaitListingPlace(TPlaceGranted granted) {
    {
        std::lock_guard lock(mutex_);
        if (placesHeld_ >= listingShare_ || !placeWaits_.empty()) {
            const uint64_t wait = ++nextWait_;
            placeWaits_.emplace_back(wait, std::move(granted));
            return wait;
        }
        ++placesHeld_;
    }
    granted(TListingPlace(this));
    return std::nullopt;
}

// True when the wait was still queued and is now removed. False when it was already granted or is
// unknown; the caller then holds or has held a place.
bool TDatabase::WithdrawListingWait(uint64_t wait) {
    // Declared before the lock, so it is destroyed after the lock is released.
    TPlaceGranted dropped;  // destroyed outside the lock: it may hold what calls back here
    std::lock_guard lock(mutex_);
    for (auto it = placeWaits_.begin(); it != placeWaits_.end(); ++it) {
        if (it->first == wait) {
            dropped = std::move(it->second);
            placeWaits_.erase(it);
            return true;
        }
    }
    return false;
}

size_t TDatabase::ListingsWaiting() const {
    std::lock_guard lock(mutex_);
    return placeWaits_.size();
}

size_t TDatabase::ListingsHeld() const {
    std::lock_guard lock(mutex_);
    return placesHeld_;
}

// With nobody waiting the count drops. Otherwise placesHeld_ stays the same, because the place
// passes straight to the oldest waiter, whose callback runs outside the lock.
void TDatabase::GiveBackPlace() {
    TPlaceGranted next;
    {
        std::lock_guard lock(mutex_);
        if (placeWaits_.empty()) {
            --placesHeld_;
            return;
        }
        next = std::move(placeWaits_.front().second);
        placeWaits_.pop_front();
    }
    // The place goes on to the oldest wait, held all the while.
    next(TListingPlace(this));
}

// The caller holds mutex_. There is one prober per down period; none is started once stopping_ is
// set or while the database is already down.
void TDatabase::MarkDownLocked() {
    if (down_ || stopping_) {
        return;
    }
    down_ = true;
    available_.notify_all();  // waiters for a connection are refused too
    if (prober_.joinable()) {
        prober_.join();  // the last probe's thread, ended: it set down_ false last
    }
    prober_ = std::thread([this] { Probe(); });
}

// Tries a login-kind connection every kDBProbeSeconds until one succeeds or stopping_ is set; a
// failed try simply waits for the next round. Success clears down_ and parks the connection among
// the idle login connections if the pool has room. It then wakes the waiters and ends the thread.
void TDatabase::Probe() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (probeWake_.wait_for(lock, std::chrono::seconds(kDBProbeSeconds),
                                    [this] { return stopping_; })) {
                return;
            }
        }
        std::unique_ptr<soci::session> session;
        try {
            session = Connect(2);  // a new connection and its settings: each needs an answer
        } catch (const std::exception&) {
            continue;
        }
        std::lock_guard lock(mutex_);
        down_ = false;
        if (open_ < poolSize_ && !stopping_) {
            ++open_;
            idle_[2].push_back(std::move(session));
        }
        available_.notify_all();
        return;
    }
}

// failed means that an exception newer than the lease was in flight when the lease ended. A
// connection is kept unless discard is set, the hook reports it lost, or it failed and is no
// longer connected. A dropped connection lowers open_, so the next Take may open a new one.
void TDatabase::Release(std::unique_ptr<soci::session> session, size_t kind, bool failed,
                        bool discard) {
    // After a failure a connection whose server went away or stopped answering
    // is dropped; the next Acquire makes a new one.
    const TLostConnection lost = TakeLost(*session);
    bool keep = !discard && lost == TLostConnection::No && (!failed || session->is_connected());
    EndOfWork(*session);  // its transaction has ended
    std::lock_guard lock(mutex_);
    if (keep) {
        idle_[kind].push_back(std::move(session));
    } else {
        Forget(*session);
        --open_;
    }
    if (lost == TLostConnection::TimedOut) {
        MarkDownLocked();
    }
    // Work of every kind waits on one condition: the one woken must be one
    // that can go on.
    available_.notify_all();
}

// The count of uncaught exceptions is recorded so that the destructor can tell whether it runs
// while a newer exception unwinds. Example: made at 0 and destroyed during unwinding at 1, so
// Release hears failed.
TDatabase::TLease::TLease(TDatabase* owner, std::unique_ptr<soci::session> session, size_t kind,
                          TListingPlace place)
    : owner_(owner),
      session_(std::move(session)),
      exceptionsAtStart_(std::uncaught_exceptions()),
      kind_(kind),
      place_(std::move(place)) {}

// The moved-from lease keeps no session, so its destructor releases nothing.
TDatabase::TLease::TLease(TLease&& other) noexcept
    : owner_(other.owner_),
      session_(std::move(other.session_)),
      exceptionsAtStart_(other.exceptionsAtStart_),
      kind_(other.kind_),
      discard_(other.discard_),
      place_(std::move(other.place_)) {}

TDatabase::TLease::~TLease() {
    if (session_) {
        owner_->Release(std::move(session_), kind_, std::uncaught_exceptions() > exceptionsAtStart_,
                        discard_);
    }
}

}  // namespace vl
