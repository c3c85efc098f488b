/*
 * Creates and removes the databases that the server's database tests run on, for SQLite and for a
 * MariaDB server found through VL_TEST_MARIADB_DIR. NewTestDatabase yields connection settings,
 * DatabaseTest::SetUp runs the setup routine on them and builds a data module, and TearDown
 * destroys that module before DropTestDatabase removes a MySQL-typed database. PrivateMariaDB
 * starts a server of its own through the fixture script, so Frozen can stop and continue that
 * process without touching other tests. QueryRows flattens query results into strings that tests
 * can compare.
 */
#include "server/testsupport/DatabaseFixture.h"

#include <soci/mysql/soci-mysql.h>
#include <soci/soci.h>

#include <csignal>
#include <cstdlib>
#include <sstream>

#include "common/TextRoutines.h"
#include "server/host/Setup.h"

namespace vl::test {

namespace {

// Reads and trims the "port" file in the folder that VL_TEST_MARIADB_DIR names. When the variable
// is unset it returns empty text, which NewTestDatabase takes as meaning there is no MariaDB
// server.
std::string MariaDBPort() {
    const char* dir = std::getenv("VL_TEST_MARIADB_DIR");
    if (dir == nullptr) {
        return {};
    }
    return std::string(Trim(ReadFile(std::string(dir) + "/port")));
}

// Connects as the test account with no database selected, so the session can create and drop
// databases.
std::string AdminConnect(const std::string& port) {
    return "host=127.0.0.1 port=" + port + " user=vltest password=vltest";
}

}  // namespace

std::vector<std::string> QueryRows(TDM& dm, const std::string& sql) {
    auto session = dm.Database().Acquire();
    soci::rowset<soci::row> rows = session->prepare << sql;
    std::vector<std::string> out;
    for (const soci::row& r : rows) {
        std::string line;
        // A separator goes before every column but the first; e.g. a row (7, NULL, "a") becomes
        // "7|<null>|a".
        for (size_t i = 0; i < r.size(); ++i) {
            line += i ? "|" : "";
            if (r.get_indicator(i) == soci::i_null) {
                line += "<null>";
            } else if (r.get_properties(i).get_data_type() == soci::dt_string) {
                line += r.get<std::string>(i);
            } else if (r.get_properties(i).get_data_type() == soci::dt_integer) {
                line += std::to_string(r.get<int>(i));
            } else if (r.get_properties(i).get_data_type() == soci::dt_double) {
                line += std::to_string(r.get<double>(i));
            } else {
                // Every column type not matched above is read as long long.
                line += std::to_string(r.get<long long>(i));
            }
        }
        out.push_back(line);
    }
    return out;
}

std::string TestDBName(const ::testing::TestParamInfo<TestDB>& info) {
    // Gives the suffix of the parameterised test names.
    return info.param == TestDB::SQLite ? "SQLite" : "MariaDB";
}

std::optional<TConnData> NewTestDatabase(TestDB kind, const TempDir& home) {
    TConnData settings;
    settings.PrintContentPath = home / "Capture";
    if (kind == TestDB::SQLite) {
        settings.DBType = "SQLite";
        settings.ConnectString = "Data Source=vellumark.db";
        return settings;
    }
    std::string port = MariaDBPort();
    if (port.empty()) {
        return std::nullopt;
    }
    // A GUID in the name keeps the databases of parallel tests on one server apart.
    std::string name = "vl_" + NewGuidString();
    soci::session admin(*soci::factory_mysql(), AdminConnect(port));
    admin << "CREATE DATABASE " + name + " CHARACTER SET utf8mb4";
    settings.DBType = "MySQL";
    settings.ConnectString =
        "Server=127.0.0.1;Port=" + port + ";Database=" + name + ";Uid=vltest;Pwd=vltest";
    return settings;
}

void DropTestDatabase(const TConnData& settings) {
    if (settings.DBType != "MySQL") {
        return;
    }
    // Recovers the name from the connect string that NewTestDatabase built: the text after
    // "Database=" (9 characters) up to the next ';'. E.g. "...;Database=vl_ab;Uid=..." gives
    // "vl_ab".
    std::string name = settings.ConnectString.substr(settings.ConnectString.find("Database=") + 9);
    name = name.substr(0, name.find(';'));
    soci::session admin(*soci::factory_mysql(), AdminConnect(MariaDBPort()));
    admin << "DROP DATABASE IF EXISTS " + name;
}

PrivateMariaDB::PrivateMariaDB() {
    // A free port chosen by the fixture can be taken by a parallel test before
    // the server binds it: such a start is tried again (the fixture clears
    // what a failed one left) on a new port.
    for (int attempt = 0; attempt < 3 && !started_; ++attempt) {
        started_ =
            std::system(
                ("'" VL_MARIADB_FIXTURE "' start '" + dir_.Path() + "/db' >/dev/null").c_str()) ==
            0;
    }
    // The fixture script writes the port and pid files under db. Started() also needs the pid to
    // be above 0.
    if (started_) {
        port_ = std::string(Trim(ReadFile(dir_ / "db/port")));
        pid_ = std::stoi(ReadFile(dir_ / "db/pid"));
    }
}

// The stop command runs even when every start attempt failed.
PrivateMariaDB::~PrivateMariaDB() {
    std::system(("'" VL_MARIADB_FIXTURE "' stop '" + dir_.Path() + "/db' >/dev/null").c_str());
}

TConnData PrivateMariaDB::NewDatabase(const std::string& name) {
    soci::session admin(*soci::factory_mysql(), AdminConnect(port_));
    admin << "CREATE DATABASE " + name + " CHARACTER SET utf8mb4";
    TConnData settings;
    settings.DBType = "MySQL";
    settings.ConnectString =
        "Server=127.0.0.1;Port=" + port_ + ";Database=" + name + ";Uid=vltest;Pwd=vltest";
    return settings;
}

Frozen::Frozen(pid_t pid) : pid_(pid) {
    ::kill(pid_, SIGSTOP);
}

void Frozen::Thaw() {
    // A pid of 0 would send SIGCONT to the caller's whole process group. Clearing pid_ makes a
    // second Thaw, or the destructor after a Thaw, send nothing.
    if (pid_ > 0)
        ::kill(pid_, SIGCONT);
    pid_ = 0;
}

void DatabaseTest::SetUp() {
    // With no MariaDB server, the test is skipped before settings_ is filled.
    auto settings = NewTestDatabase(GetParam(), home_);
    if (!settings) {
        GTEST_SKIP() << "no MariaDB server for the tests (VL_TEST_MARIADB_DIR)";
    }
    settings_ = *settings;
    shared_ = BuildSharedSettings(settings_);
    // The setup reads the administrator password from this stream, one line.
    std::istringstream password("secret\n");
    std::ostringstream out, err;
    // The tests bring their own paper types.
    ASSERT_EQ(RunSetup(settings_, home_.Path() + "/", password, out, err, false), 0) << err.str();
    RestartDataModule();
}

void DatabaseTest::RestartDataModule() {
    // The old module is destroyed before the new one is constructed, so two never exist at once.
    dm_.reset();
    dm_ = std::make_unique<TDM>(settings_, shared_, home_.Path() + "/", 4);
    ASSERT_TRUE(dm_->HasDatabase()) << Log();
}

void DatabaseTest::TearDown() {
    dm_.reset();
    // DBType stays empty when SetUp skipped the test, so there is nothing to drop.
    if (!settings_.DBType.empty()) {
        DropTestDatabase(settings_);
    }
}

}  // namespace vl::test
