#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace soci {
class session;
class backend_factory;
}  // namespace soci

namespace vl {

// The database kinds DBType names, compared exactly.
enum class TDBKind { None, SQLite, MySQL, MsSQL, Access };
TDBKind DBKindOf(std::string_view dbType);

// A settings fault; its text never holds a password.
class TDBConfigError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What to connect to, made from DBType and the key=value ConnectString:
//   SQLite: Data Source=<file> (relative to the program folder)
//   MySQL:  Server=<host>;Port=<port>;Database=<name>;Uid=<user>;Pwd=<password>
struct TDBTarget {
    TDBKind Kind = TDBKind::None;
    const soci::backend_factory* Backend = nullptr;
    std::string Connect;   // SOCI's connect text; holds the password: never log it
    std::string Database;  // the file or the database name
};
TDBTarget ResolveConnectString(TDBKind kind, const std::string& connectString,
                               const std::string& appPath);

// How long work waits for a database that does not answer (MySQL: the
// client's connect, read and write time-outs; SQLite: a write waiting for
// another writer). Short work, the job road's checks and saves among it, must
// fail well within the job lock's 30 s lease; a listing or a report is one
// statement that may take minutes over a large print log. A login check must
// answer well before a connection that has not logged in is closed (10 s).
enum class TDBWork { Short, Long, Login };
inline constexpr int kDBConnectTimeoutSeconds = 5;
inline constexpr int kDBShortTimeoutSeconds = 10;
inline constexpr int kDBLongTimeoutSeconds = 300;
inline constexpr int kDBLoginTimeoutSeconds = 3;
// After a time-out the database counts as down: work is refused at once
// (TDBDown) until a probe, tried this often in the background, is answered.
inline constexpr int kDBProbeSeconds = 2;

// Work refused because the database counts as down.
class TDBDown : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Whether a failure is the database library's lost connection.
bool LostConnection(const std::exception& failure);
// Whether a failure lost the connection after a wait as long as a time-out
// (a connection the server had already closed fails at once).
bool IsTimeOut(const std::exception& failure, std::chrono::steady_clock::time_point started);

// What the statement layer above keeps for each connection: its prepared
// statements and a mark that a statement lost the connection. The pool takes
// the mark when a connection comes back and has the rest forgotten when a
// connection goes away. The statement layer sets the hooks once, before main;
// a program that never runs a statement keeps nothing and sets none.
enum class TLostConnection { No, Lost, TimedOut };
struct TConnectionHooks {
    TLostConnection (*TakeLost)(const soci::session& session) = nullptr;
    void (*Forget)(const soci::session& session) = nullptr;
};
void SetConnectionHooks(const TConnectionHooks& hooks);

// Ends the statement another thread runs on this connection, for stopping
// background work: SQLite interrupts it; MySQL's connection is shut, so the
// statement fails as on a lost connection and the connection is done.
void InterruptStatement(soci::session& session);

// SQLite: makes every commit so far durable, as a full-synchronous commit
// would: the write-ahead log holds every frame written so far (the database
// file, once a checkpoint removed the log). Returns 0 or the error number.
int SyncWriteAheadLog(const std::string& databaseFile);

// SQLite lets one connection write at a time, and a writer that finds the lock
// taken polls for it with sleeps growing to 100 ms: among many writers one
// waits far longer than the writes before it took. The transactions of this
// process take turns here first, in the order they came, each woken as soon
// as the one before ends.
class TWriteTurns {
  public:
    class TTurn {
      public:
        TTurn() = default;
        TTurn(TTurn&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        TTurn& operator=(TTurn&& other) noexcept {
            Release();
            owner_ = std::exchange(other.owner_, nullptr);
            return *this;
        }
        ~TTurn() { Release(); }
        void Release() {
            if (owner_ != nullptr)
                std::exchange(owner_, nullptr)->Next();
        }
        explicit operator bool() const { return owner_ != nullptr; }

      private:
        friend class TWriteTurns;
        explicit TTurn(TWriteTurns* owner) : owner_(owner) {}
        TWriteTurns* owner_ = nullptr;
    };

    // The turn, after at most wait; none after that (SQLite's own wait then
    // decides, as without turns), nor on a thread that holds one already.
    TTurn Take(std::chrono::milliseconds wait);

  private:
    void Next();

    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t next_ = 0, serving_ = 0;
    std::set<uint64_t> abandoned_;  // tickets whose waiter went on without its turn
    bool held_ = false;
    std::thread::id holder_;
};

// A pool of connections. Each user holds one for one piece of work; nothing one
// connection sets is seen by another except committed data. A connection that
// failed and lost its server (a time-out among the causes) is dropped, so the
// next use connects anew. A time-out also makes the database count as down
// (see kDBProbeSeconds), so queued work does not wait for it one after another.
// Listings hold their connection between the packets their readers ask for:
// at most ListingShare() of them at once, so the rest stay for the job road,
// the logins and the other calls however many lists are open. An open beyond
// the share waits for a place without holding a thread. Other long work
// (reports, the capture sweep) is bounded by the threads that run it.
class TDatabase {
  public:
    TDatabase(TDBTarget target, size_t poolSize);
    ~TDatabase();
    TDatabase(const TDatabase&) = delete;
    TDatabase& operator=(const TDatabase&) = delete;

    TDBKind Kind() const { return target_.Kind; }
    const std::string& DatabaseName() const { return target_.Database; }

    // A listing's place in the listings' share, from its open until it ends;
    // giving it back hands it to the open that waited longest.
    class TListingPlace {
      public:
        TListingPlace() = default;
        TListingPlace(TListingPlace&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)) {}
        TListingPlace& operator=(TListingPlace&& other) noexcept {
            GiveBack();
            owner_ = std::exchange(other.owner_, nullptr);
            return *this;
        }
        ~TListingPlace() { GiveBack(); }
        explicit operator bool() const { return owner_ != nullptr; }

      private:
        friend class TDatabase;
        explicit TListingPlace(TDatabase* owner) : owner_(owner) {}
        void GiveBack() {
            if (owner_ != nullptr)
                std::exchange(owner_, nullptr)->GiveBackPlace();
        }
        TDatabase* owner_ = nullptr;
    };

    class TLease {
      public:
        TLease(TLease&& other) noexcept;
        TLease& operator=(TLease&&) = delete;
        ~TLease();
        soci::session& operator*() const { return *session_; }
        soci::session* operator->() const { return session_.get(); }
        // The connection is closed instead of going back to the pool.
        void Discard() { discard_ = true; }

      private:
        friend class TDatabase;
        TLease(TDatabase* owner, std::unique_ptr<soci::session> session, size_t kind,
               TListingPlace place);
        TDatabase* owner_;
        std::unique_ptr<soci::session> session_;
        int exceptionsAtStart_;
        size_t kind_;  // the pool it goes back to
        bool discard_ = false;
        TListingPlace place_;  // a listing's: given back after the connection
    };

    // Waits while every connection is in use (30 s at most, 1 s for a
    // login); throws when a new one cannot be made or none became free, and
    // at once (TDBDown) while the database counts as down.
    TLease Acquire(TDBWork work = TDBWork::Short);
    // A listing's connection (long work's time-outs) for the place it holds:
    // waits only while every connection of the pool is in use, as Acquire.
    TLease Acquire(TListingPlace place);

    // The listings that may hold a connection at once: half the pool (at
    // least one; the whole of a pool of one).
    size_t ListingShare() const { return listingShare_; }

    // A place in the listings' share. granted runs with it at once, on this
    // thread, when one is free and no open waits before this one: nothing is
    // answered then. Otherwise it runs later, on the thread that gives a place
    // back, and should only hand the place on (to a thread of its own); the
    // number answered withdraws the wait.
    using TPlaceGranted = std::function<void(TListingPlace)>;
    std::optional<uint64_t> AwaitListingPlace(TPlaceGranted granted);
    // False when the wait was granted meanwhile (or is not known).
    bool WithdrawListingWait(uint64_t wait);
    // Opens waiting for a place now, and places held.
    size_t ListingsWaiting() const;
    size_t ListingsHeld() const;

    // Opens one connection now, so a wrong setting shows at start-up.
    void Check();

    // A connection of its own, outside the pool, whose statements have no
    // time-out (MySQL: connect time-out only): for schema changes, which run
    // as long as the table is large and must not be cut off half done.
    std::unique_ptr<soci::session> ConnectUnbounded();

    // Whether the database counts as down: a time-out was met and no probe
    // has been answered since.
    bool Down() const;

    TWriteTurns& WriteTurns() { return writeTurns_; }

  private:
    static constexpr size_t kKinds = 3;
    // The idle list of a kind of work: one per time-out (SQLite: the busy wait).
    size_t KindOf(TDBWork work) const;
    std::unique_ptr<soci::session> Connect(size_t kind);
    TLease Take(TDBWork work, TListingPlace place);
    void Release(std::unique_ptr<soci::session> session, size_t kind, bool failed,
                 bool discard = false);
    void GiveBackPlace();
    // With mutex_ held.
    void MarkDownLocked();
    void Probe();

    TDBTarget target_;
    const size_t poolSize_;
    const size_t listingShare_;
    mutable std::mutex mutex_;
    std::condition_variable available_;
    std::vector<std::unique_ptr<soci::session>> idle_[kKinds];
    size_t open_ = 0;  // of every kind
    size_t placesHeld_ = 0;
    uint64_t nextWait_ = 0;
    std::deque<std::pair<uint64_t, TPlaceGranted>> placeWaits_;  // oldest first
    bool down_ = false;
    bool stopping_ = false;
    std::condition_variable probeWake_;
    std::thread prober_;  // runs while the database counts as down
    TWriteTurns writeTurns_;
};

}  // namespace vl
