#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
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
// statement that may take minutes over a large print log.
enum class TDBWork { Short, Long };
inline constexpr int kDBConnectTimeoutSeconds = 5;
inline constexpr int kDBShortTimeoutSeconds = 10;
inline constexpr int kDBLongTimeoutSeconds = 300;

// A pool of connections. Each user holds one for one piece of work; nothing one
// connection sets is seen by another except committed data. A connection that
// failed and lost its server (a time-out among the causes) is dropped, so the
// next use connects anew.
class TDatabase {
  public:
    TDatabase(TDBTarget target, size_t poolSize);
    ~TDatabase();
    TDatabase(const TDatabase&) = delete;
    TDatabase& operator=(const TDatabase&) = delete;

    TDBKind Kind() const { return target_.Kind; }
    const std::string& DatabaseName() const { return target_.Database; }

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
        TLease(TDatabase* owner, std::unique_ptr<soci::session> session, size_t kind);
        TDatabase* owner_;
        std::unique_ptr<soci::session> session_;
        int exceptionsAtStart_;
        size_t kind_;  // the pool it goes back to
        bool discard_ = false;
    };

    // Waits while every connection is in use (30 s at most); throws when a new
    // one cannot be made or none became free.
    TLease Acquire(TDBWork work = TDBWork::Short);

    // Opens one connection now, so a wrong setting shows at start-up.
    void Check();

  private:
    // The idle list of a kind of work: MySQL keeps one per time-out, SQLite one.
    size_t KindOf(TDBWork work) const;
    std::unique_ptr<soci::session> Connect(size_t kind);
    void Release(std::unique_ptr<soci::session> session, size_t kind, bool failed,
                 bool discard = false);

    TDBTarget target_;
    const size_t poolSize_;
    std::mutex mutex_;
    std::condition_variable available_;
    std::vector<std::unique_ptr<soci::session>> idle_[2];
    size_t open_ = 0;  // of both kinds
};

}  // namespace vl
