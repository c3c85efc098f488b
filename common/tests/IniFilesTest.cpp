/*
 * Checks TIniFile's reading rules on one shared text, its integer parsing with a default for bad
 * or overflowing values, and how a missing or unreadable file reports through Error(). Also checks
 * that SetIniValue rewrites just the line the reader would find, or adds the key or section when
 * absent, by reading its output back.
 */
#include "common/IniFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/tests/TestSupport.h"

namespace vl {
namespace {

// Mixes \r\n and \n line ends, leading bytes before the first comment, spaces around keys and
// values, a repeated key, quoted and half-quoted values, a line with no '=', and two sections
// whose names differ only in case.
const char* kIni =
    "\xEF\xBB\xBF"
    "; a comment\r\n"
    "[DataBase]\r\n"
    "  ConnectString = Data Source=vl.db \r\n"
    "DBType=MySQL\r\n"
    "DBType=MsSQL\r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Half=\"open\r\n"
    "[Port]\n"
    "AppServerPort=211\n"
    "FtpServerPort= 21 \n"
    "Hex=$1F\n"
    "Hex2=0x20\n"
    "Neg=-5\n"
    "Big=2147483648\n"
    "Max=2147483647\n"
    "Min=-2147483648\n"
    "Word=21a\n"
    "Empty=\n"
    "NoEquals\n"
    "[port]\n"
    "Second=1\n"
    "[Name]\n"
    "Chinese=管理端\n";

struct StringCase {
    const char* section;
    const char* key;
    const char* expected;
};

class IniStringTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(IniStringTest, ReadsByProfileRules) {
    TIniFile ini = TIniFile::FromText(kIni);
    const StringCase& c = GetParam();
    EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.expected);
}

// Section and key names match ignoring case, and values are trimmed. A fully quoted value loses
// its quotes and keeps its inner spaces, while a lone opening quote stays. An empty value gives ""
// rather than the default, and a line without '=' is no key.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniStringTest,
    ::testing::Values(StringCase{"DataBase", "ConnectString", "Data Source=vl.db"},
                      StringCase{"database", "CONNECTSTRING", "Data Source=vl.db"},
                      StringCase{"DataBase", "DBType", "MySQL"},  // first match wins
                      StringCase{"DataBase", "Quoted", "  spaced  "},
                      StringCase{"DataBase", "Half", "\"open"},
                      StringCase{"DataBase", "Missing", "<default>"},
                      StringCase{"Nowhere", "DBType", "<default>"}, StringCase{"Port", "Empty", ""},
                      StringCase{"Port", "NoEquals", "<default>"},
                      // only the first section of a name is searched
                      StringCase{"Port", "Second", "<default>"},
                      StringCase{"Name", "Chinese", "管理端"}));

struct IntCase {
    const char* key;
    int expected;
};

class IniIntegerTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(IniIntegerTest, NonNumbersAndOverflowGiveTheDefault) {
    TIniFile ini = TIniFile::FromText(kIni);
    EXPECT_EQ(ini.ReadInteger("PORT", GetParam().key, 7), GetParam().expected);
}

// "PORT" finds [Port] regardless of case. "$1F" and "0x20" read as hex, giving 31 and 32.
// 2147483648 is one past the int maximum and gives the default 7. Min is written as -2147483647 -
// 1 because 2147483648 alone is not an int literal. An empty value also gives the default here,
// unlike ReadString.
INSTANTIATE_TEST_SUITE_P(Cases, IniIntegerTest,
                         ::testing::Values(IntCase{"AppServerPort", 211},
                                           IntCase{"FtpServerPort", 21}, IntCase{"Hex", 31},
                                           IntCase{"Hex2", 32}, IntCase{"Neg", -5},
                                           IntCase{"Max", 2147483647},
                                           IntCase{"Min", -2147483647 - 1}, IntCase{"Big", 7},
                                           IntCase{"Word", 7}, IntCase{"Empty", 7},
                                           IntCase{"Missing", 7}));

TEST(IniFileTest, MissingFileReadsAsDefaultsAndSaysWhy) {
    test::TempDir dir;
    // A missing file does not throw: Error() says why, and every read gives its default.
    TIniFile ini(dir / "Config.ini");
    EXPECT_FALSE(ini.Error().empty());
    EXPECT_EQ(ini.ReadInteger("Port", "AppServerPort", 0), 0);

    test::WriteFile(dir / "Config.ini", "[Port]\nAppServerPort=9\n");
    TIniFile read(dir / "Config.ini");
    EXPECT_TRUE(read.Error().empty());
    EXPECT_EQ(read.ReadInteger("Port", "AppServerPort", 0), 9);

    // A folder where the file should be cannot be read either.
    std::filesystem::create_directory(dir / "Folder.ini");
    // A folder is not readable as a file, so it sets Error() too.
    EXPECT_FALSE(TIniFile(dir / "Folder.ini").Error().empty());
}

struct SetCase {
    const char* name;
    const char* text;
    const char* expected;
};

class SetIniValueTest : public ::testing::TestWithParam<SetCase> {};

// Each case checks the exact text, and then that the reader finds the new value in it.
TEST_P(SetIniValueTest, ChangesOnlyTheOneLineTheReaderFinds) {
    const SetCase& c = GetParam();
    const std::string out = SetIniValue(c.text, "Security", "ClientPassword", "s3");
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(TIniFile::FromText(out).ReadString("Security", "ClientPassword", ""), "s3");
}

// The matched line is rewritten with the key spelled as given, and its line ending is kept. A
// missing key goes after the section's last non-blank line. A missing section follows a blank
// line, with a newline first added to text that lacks a final one; an empty file gets no blank
// line. Only the first of two same-named sections is touched.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetIniValueTest,
    ::testing::Values(
        SetCase{"EmptyValue",
                "[Port]\nA=1\n[security]\n; note\nclientpassword=\n[Ftp]\nPassword=x\n",
                "[Port]\nA=1\n[security]\n; note\nClientPassword=s3\n[Ftp]\nPassword=x\n"},
        SetCase{"KeyMissing", "[Security]\nPasswordSalt=Q\n\n[Ftp]\n",
                "[Security]\nPasswordSalt=Q\nClientPassword=s3\n\n[Ftp]\n"},
        SetCase{"SectionMissing", "[Port]\nA=1", "[Port]\nA=1\n\n[Security]\nClientPassword=s3\n"},
        SetCase{"EmptyFile", "", "[Security]\nClientPassword=s3\n"},
        SetCase{"WindowsBreaks", "[Security]\r\nClientPassword=\r\nX=1\r\n",
                "[Security]\r\nClientPassword=s3\r\nX=1\r\n"},
        SetCase{"FirstSectionOnly", "[Security]\nX=1\n[Security]\nClientPassword=old\n",
                "[Security]\nX=1\nClientPassword=s3\n[Security]\nClientPassword=old\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vl
