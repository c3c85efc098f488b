/*
 * Tests for the settings loader and the content paths. A parameterised suite checks that
 * ContentPathWithSlash adds at most one slash. The loader tests write Config.ini into a temporary
 * folder and read it back through LoadConnData. They check the fields, the shared copies built
 * from them, and the faults reported for a missing file and for bad ports and port ranges.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/tests/TestSupport.h"
#include "server/base/ConnDataClass.h"
#include "server/base/Constant.h"

namespace vl {
namespace {

struct PathCase {
    const char* path;
    const char* expected;
};

class ContentPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(ContentPathTest, EndsWithOneSlash) {
    EXPECT_EQ(ContentPathWithSlash(GetParam().path), GetParam().expected);
}

// The empty path and the root stay as they are; a relative path also gets its slash.
INSTANTIATE_TEST_SUITE_P(Cases, ContentPathTest,
                         ::testing::Values(PathCase{"/srv/capture", "/srv/capture/"},
                                           PathCase{"/srv/capture/", "/srv/capture/"},
                                           PathCase{"", ""}, PathCase{"/", "/"},
                                           PathCase{"content", "content/"}));

TEST(SettingsTest, ReadsEveryKeyAndKeepsDBTypeAsWritten) {
    test::TempDir home;
    // Section and key names are written in a different case from the one the loader asks for. The
    // password and the passive range have spaces around them. The checks below show that both are
    // accepted.
    test::WriteFile(home / "Config.ini",
                    "[database]\nconnectstring=Data Source=x.db\nDBType=mysql\n"
                    "[Port]\nAppServerPort=211\nFtpServerPort=21\nHttpServerPort=8088\n"
                    "[PrintContent]\nPath=/srv/capture\n[ftp]\npassword= s3cret \n"
                    "ConsolePassword=c0nsole\nPassivePorts= 50000 - 50009 \n");
    // With no fault list passed, faults are simply dropped.
    TConnData data = LoadConnData(home.Path() + "/");
    EXPECT_EQ(data.ConnectString, "Data Source=x.db");
    EXPECT_EQ(data.DBType, "mysql");
    EXPECT_EQ(data.AppServerPort, 211);
    EXPECT_EQ(data.FtpServerPort, 21);
    EXPECT_EQ(data.HttpServerPort, 8088);
    EXPECT_EQ(data.FtpPassword, "s3cret");
    EXPECT_EQ(data.FtpConsolePassword, "c0nsole");
    EXPECT_EQ(data.FtpPassiveLow, 50000);
    EXPECT_EQ(data.FtpPassiveHigh, 50009);

    TSharedSettings shared = BuildSharedSettings(data);
    EXPECT_EQ(shared.DBType, "mysql");
    // BuildSharedSettings adds the trailing slash to the content path.
    EXPECT_EQ(shared.PrintContentPath, "/srv/capture/");
    EXPECT_EQ(shared.AppServerPort, 211);
    EXPECT_EQ(shared.FtpServerPort, 21);
}

TEST(SettingsTest, FaultsNameTheFileTheKeyAndTheValue) {
    test::TempDir home;
    // VL_HOME points at the temporary folder for the length of the test.
    test::ScopedEnv env("VL_HOME", home.Path());
    const std::string file = home / "Config.ini";
    std::vector<TSettingsFault> faults;
    // No Config.ini exists yet, so this read gives exactly one fatal fault and all the defaults.
    TConnData missing = LoadConnData(home.Path() + "/", &faults);
    EXPECT_EQ(missing.AppServerPort, 0);
    EXPECT_EQ(missing.DBType, "");
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_TRUE(faults[0].Fatal);
    EXPECT_NE(faults[0].Text.find("cannot read the settings file " + file), std::string::npos)
        << faults[0].Text;
    // The loader itself must not create the log folder when reporting the file-read fault.
    EXPECT_FALSE(std::filesystem::exists(home / "Logs"));  // the caller logs

    struct {
        const char* ini;
        const char* fault;  // null: none
        bool fatal;
    } cases[] = {
        {"[Port]\nAppServerPort=abc\n", "[Port] AppServerPort=abc is not a port number", true},
        {"[Port]\nFtpServerPort=70000\n", "[Port] FtpServerPort=70000 is not a port number", true},
        {"[Port]\nAppServerPort=-1\n", "[Port] AppServerPort=-1 is not a port number", true},
        {"[Port]\nHttpServerPort=x\n", "[Port] HttpServerPort=x is not a port number", false},
        {"[Port]\nAppServerPort=0\nFtpServerPort=65535\n", nullptr, false},
        {"\x01\x02 garbage [Port\nAppServerPort=x\n[Port]\nFtp=1", nullptr, false},
        {"[Ftp]\nPassivePorts=50010-50000\n", "[Ftp] PassivePorts=50010-50000 is not a port range",
         false},
        {"[Ftp]\nPassivePorts=0-10\n", "[Ftp] PassivePorts=0-10 is not a port range", false},
        {"[Ftp]\nPassivePorts=50000-70000\n", "[Ftp] PassivePorts=50000-70000 is not a port range",
         false},
        {"[Ftp]\nPassivePorts=high\n", "[Ftp] PassivePorts=high is not a port range", false},
        {"[Ftp]\nPassivePorts=50000\n", nullptr, false},  // one port
    };
    // Each case rewrites the file and clears the list, so each read is judged on its own.
    for (const auto& c : cases) {
        test::WriteFile(file, c.ini);
        faults.clear();
        TConnData data = LoadConnData(home.Path() + "/", &faults);
        // No case sets a valid non-zero AppServerPort, so it is 0 in all of them.
        EXPECT_EQ(data.AppServerPort, 0) << c.ini;
        if (c.fault != nullptr) {  // a range told as wrong leaves any free port
            EXPECT_EQ(data.FtpPassiveLow, 0) << c.ini;
            EXPECT_EQ(data.FtpPassiveHigh, 0) << c.ini;
        }
        // A case with no expected text, such as port 65535, a one-port range or a malformed file,
        // must produce no fault at all.
        if (c.fault == nullptr) {
            EXPECT_TRUE(faults.empty()) << c.ini;
            continue;
        }
        ASSERT_EQ(faults.size(), 1u) << c.ini;
        // rfind at position 0 checks that the text starts with the file name, a colon and the
        // expected wording.
        EXPECT_EQ(faults[0].Text.rfind(file + ": " + c.fault, 0), 0u) << faults[0].Text;
        EXPECT_EQ(faults[0].Fatal, c.fatal) << c.ini;
    }
}

}  // namespace
}  // namespace vl
