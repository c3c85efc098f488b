#include <gtest/gtest.h>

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

INSTANTIATE_TEST_SUITE_P(Cases, ContentPathTest,
                         ::testing::Values(PathCase{"/srv/capture", "/srv/capture/"},
                                           PathCase{"/srv/capture/", "/srv/capture/"},
                                           PathCase{"", ""}, PathCase{"/", "/"},
                                           PathCase{"content", "content/"}));

TEST(SettingsTest, ReadsEveryKeyAndKeepsDBTypeAsWritten) {
    test::TempDir home;
    test::WriteFile(home / "Config.ini",
                    "[database]\nconnectstring=Data Source=x.db\nDBType=mysql\n"
                    "[Port]\nAppServerPort=211\nFtpServerPort=21\nHttpServerPort=8088\n"
                    "[PrintContent]\nPath=/srv/capture\n[ftp]\npassword= s3cret \n");
    TConnData data = LoadConnData(home.Path() + "/");
    EXPECT_EQ(data.ConnectString, "Data Source=x.db");
    EXPECT_EQ(data.DBType, "mysql");
    EXPECT_EQ(data.AppServerPort, 211);
    EXPECT_EQ(data.FtpServerPort, 21);
    EXPECT_EQ(data.HttpServerPort, 8088);
    EXPECT_EQ(data.FtpPassword, "s3cret");

    TSharedSettings shared = BuildSharedSettings(data);
    EXPECT_EQ(shared.DBType, "mysql");
    EXPECT_EQ(shared.PrintContentPath, "/srv/capture/");
    EXPECT_EQ(shared.AppServerPort, 211);
    EXPECT_EQ(shared.FtpServerPort, 21);
}

TEST(SettingsTest, MissingOrBrokenFileGivesDefaultsAndEvent9000) {
    test::TempDir home;
    test::ScopedEnv env("VL_HOME", home.Path());
    TConnData missing = LoadConnData(home.Path() + "/");
    EXPECT_EQ(missing.AppServerPort, 0);
    EXPECT_EQ(missing.DBType, "");
    EXPECT_EQ(missing.FtpPassword, "");
    EXPECT_NE(test::ReadFile(home / "Logs/Logs.txt").find("] [9000] Error:Config.ini"),
              std::string::npos);

    test::WriteFile(home / "Config.ini", "\x01\x02 garbage [Port\nAppServerPort=x\n[Port]\nFtp=1");
    TConnData broken = LoadConnData(home.Path() + "/");
    EXPECT_EQ(broken.AppServerPort, 0);
    EXPECT_EQ(broken.FtpServerPort, 0);
}

}  // namespace
}  // namespace vl
