#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "common/tests/TestSupport.h"
#include "server/base/ConnDataClass.h"
#include "server/base/Constant.h"
#include "server/data/DataModule.h"

namespace vl::test {

// The database kinds every database test runs on.
enum class TestDB { SQLite, MariaDB };
std::string TestDBName(const ::testing::TestParamInfo<TestDB>& info);

// Settings for a new, empty database of the kind in `home`: an SQLite file, or
// a new database on the tests' MariaDB server (dropped by DropTestDatabase).
// Empty when the kind is not available here.
std::optional<TConnData> NewTestDatabase(TestDB kind, const TempDir& home);
void DropTestDatabase(const TConnData& settings);

// A MariaDB server of one test alone, so freezing it stops no other test.
class PrivateMariaDB {
  public:
    PrivateMariaDB();
    ~PrivateMariaDB();
    PrivateMariaDB(const PrivateMariaDB&) = delete;
    PrivateMariaDB& operator=(const PrivateMariaDB&) = delete;
    bool Started() const { return started_ && pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // Settings of a new database on it.
    TConnData NewDatabase(const std::string& name = "vl_frozen");

  private:
    TempDir dir_;
    bool started_ = false;
    std::string port_;
    pid_t pid_ = 0;
};

// Stops a process (SIGSTOP) while it lives; it always runs again afterwards,
// whatever path the test leaves by.
class Frozen {
  public:
    explicit Frozen(pid_t pid);
    ~Frozen() { Thaw(); }
    Frozen(const Frozen&) = delete;
    Frozen& operator=(const Frozen&) = delete;
    void Thaw();

  private:
    pid_t pid_;
};

// The rows of a query as texts, their columns joined by "|", "<null>" for null.
std::vector<std::string> QueryRows(TDM& dm, const std::string& sql);

// A set-up database and its data module in a temporary program folder.
class DatabaseTest : public ::testing::TestWithParam<TestDB> {
  protected:
    void SetUp() override;
    void TearDown() override;

    TDM& DM() { return *dm_; }
    // Makes the data module anew, as a server start does.
    void RestartDataModule();
    std::string Log() const { return ReadFile(home_ / "Logs/Logs.txt"); }

    TempDir home_;
    ScopedEnv homeEnv_{"VL_HOME", home_.Path()};
    TConnData settings_;
    TSharedSettings shared_;
    std::unique_ptr<TDM> dm_;
};

}  // namespace vl::test
