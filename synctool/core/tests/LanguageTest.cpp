/*
 * Tests how the sync tool loads its language texts. A fixture builds a temporary bin/ folder
 * holding Config.ini and a lang/ folder. LoadLanguage reads the requested code's file, or else the
 * default named in Config.ini, and reports a Problem when it finds neither. ApplyLanguage and
 * FieldSelectTexts then map keys to label texts. The tests cover fallbacks, the folder search
 * order, picking the code from the command line or the locale, %CRLF% handling, file encodings,
 * and the completeness of the shipped CHS, CHT and ENG files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "common/tests/TestSupport.h"
#include "synctool/core/ClassDefine.h"
#include "synctool/core/Language.h"

namespace vl::sync {
namespace {

using Strings = std::vector<std::string>;

// A program folder bin/ with its Config.ini and the language folder lang/
// in it.
class LanguageTest : public ::testing::Test {
  protected:
    // Creating bin/lang up front lets every test write language files without making folders
    // first.
    LanguageTest() { std::filesystem::create_directories(root_.Path() + "/bin/lang"); }
    std::string App() const { return root_.Path() + "/bin/"; }
    void Config(const std::string& text) { test::WriteFile(App() + "Config.ini", text); }
    void File(const std::string& code, const std::string& body) {
        test::WriteFile(App() + "lang/" + code + ".ini", body);
    }
    // Both the config folder and the only search folder are bin/, so Config.ini and lang/ are both
    // found there.
    TLanguage Load(const std::string& code) const { return LoadLanguage(App(), code, {App()}); }

    test::TempDir root_;
};

TEST_F(LanguageTest, TheCodesFileElseTheDefaultsElseEmptyTexts) {
    Config("[Language]\nLanguageFolder=lang\nDefaultLanguage=ENG\n");
    File("ENG", "[Sync]\nAppTitle=Sync\n");
    File("CHS", "[sync]\napptitle=同步\nOK=确定\n");
    // CHS's file uses a lowercase section and key names yet its title is still read, so lookup
    // ignores case. JPN has no file and falls back to ENG.ini, the default.
    struct {
        const char* code;
        const char* title;
        const char* file;
    } cases[] = {
        {"CHS", "同步", "CHS.ini"}, {"JPN", "Sync", "ENG.ini"},  // no such file: the default's
    };
    for (const auto& c : cases) {
        TLanguage lang = Load(c.code);
        EXPECT_EQ(lang.Text("AppTitle"), c.title) << c.code;
        EXPECT_EQ(lang.FileName, App() + "lang/" + c.file);
        EXPECT_EQ(lang.Problem, "");
        EXPECT_EQ(lang.Text("Cancel"), "");  // a missing key
    }
    // With the default changed to FRA and neither JPN.ini nor FRA.ini present, every key reads
    // empty and the Problem names both file names.
    Config("[Language]\nLanguageFolder=lang\nDefaultLanguage=FRA\n");
    TLanguage none = Load("JPN");
    for (std::string_view key : LanguageKeys()) {
        EXPECT_EQ(none.Text(key), "") << key;
    }
    EXPECT_NE(none.Problem.find("JPN.ini or FRA.ini"), std::string::npos) << none.Problem;
    // ApplyLanguage still builds texts from an empty language, so lbTitle is just the prefix with
    // an empty AppTitle.
    auto texts = ApplyLanguage(none);
    EXPECT_EQ(texts["lbTitle"], "Vellumark-");
}

// The folder beside the program first, then the one in the home; the first
// that holds the code's or the default's file is read.
TEST_F(LanguageTest, BesideTheProgramThenInTheHomeElseTheProblemNamesBoth) {
    // Config.ini lives only in home, so the folder name Language and the default ENG come from
    // there. The search folders are passed as program first, then home.
    const std::string program = root_.Path() + "/program/", home = root_.Path() + "/home/";
    test::WriteFile(home + "Config.ini",
                    "[Language]\nLanguageFolder=Language\nDefaultLanguage=ENG\n");
    auto put = [](const std::string& at, const std::string& code, const std::string& title) {
        std::filesystem::create_directories(at + "Language");
        test::WriteFile(at + "Language/" + code + ".ini", "[Sync]\nAppTitle=" + title + "\n");
    };
    // Each case starts from a clean state so files from earlier cases can't leak in. Home's
    // Config.ini is kept.
    auto clear = [&] {
        std::filesystem::remove_all(program);
        std::filesystem::remove_all(home + "Language");
    };
    struct {
        const char* what;
        std::function<void()> make;
        const char* title;
        std::vector<const char*> problem;  // parts of the problem; none when read
    } cases[] = {
        {"both",
         [&] {
             put(program, "CHS", "beside");
             put(home, "CHS", "home");
         },
         "beside",
         {}},
        {"the default beside",
         [&] {
             put(program, "ENG", "beside");
             put(home, "CHS", "home");
         },
         "beside",
         {}},
        {"home only", [&] { put(home, "CHS", "home"); }, "home", {}},
        {"an empty folder beside",
         [&] {
             // An existing but empty Language folder beside the program does not end the search;
             // the home's ENG file is read.
             std::filesystem::create_directories(program + "Language");
             put(home, "ENG", "home");
         },
         "home",
         {}},
        {"none",
         [&] {},
         "",
         {"CHS.ini or ENG.ini", "program/Language (missing)", "home/Language (missing)"}},
        {"folders without a readable file",
         [&] {
             // A directory named CHS.ini is not a readable file, and JPN is neither the code nor
             // the default, so both folders report no such file.
             std::filesystem::create_directories(program + "Language/CHS.ini");  // not a file
             put(home, "JPN", "home");
         },
         "",
         {"program/Language (no such file)", "home/Language (no such file)"}},
    };
    for (const auto& c : cases) {
        clear();
        c.make();
        const TLanguage lang = LoadLanguage(home, "CHS", {program, home});
        EXPECT_EQ(lang.Text("AppTitle"), c.title) << c.what;
        // A case with no expected parts must leave Problem empty, and any expected part means
        // Problem must be non-empty.
        EXPECT_EQ(lang.Problem.empty(), c.problem.empty()) << c.what << ": " << lang.Problem;
        for (const char* part : c.problem) {
            EXPECT_NE(lang.Problem.find(part), std::string::npos) << c.what << ": " << lang.Problem;
        }
    }
}

TEST_F(LanguageTest, CommandLineSwitchPicksTheCode) {
    // LC_ALL of zh_TW yields CHT whenever no usable /lang switch is present.
    test::ScopedEnv all("LC_ALL", "zh_TW.UTF-8");
    // The switch is matched ignoring case, and its value is upper-cased. Empty values, values with
    // spaces or slashes, and a 17-letter value are rejected and fall back to the locale.
    struct {
        Strings args;
        const char* code;
    } cases[] = {
        {{"VLSync", "/LANG", "cht"}, "CHT"},           // switch in capitals, code upper-cased
        {{"VLSync", "/siteid", "3", "/lang"}, "CHT"},  // last parameter: the locale
        {{"VLSync", "/lang", "eng", "/lang", "chs"}, "ENG"},  // the first switch wins
        {{"VLSync", "/lang", "../../etc/passwd"}, "CHT"},     // no plain word: ignored
        {{"VLSync", "/lang", "a b"}, "CHT"},
        {{"VLSync", "/lang", ""}, "CHT"},
        {{"VLSync", "/lang", "abcdefghijklmnopq"}, "CHT"},  // 17 letters
        {{"VLSync", "/lang", "zh-Hant_2"}, "ZH-HANT_2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LanguageCode(c.args), c.code) << c.args.back();
    }
}

TEST_F(LanguageTest, LineBreaksOnlyInTheFiveDescriptions) {
    Config("[Language]\nLanguageFolder=lang\n");
    // Only the five description keys turn %CRLF% into a newline. AppTitle and HaveNoItem keep the
    // marker literally, even inside lbTitle and lbAppName.
    File("ENG",
         "[Sync]\nAppTitle=A%CRLF%B\nAuthDesc=one%CRLF%two\nSyncDesc=x%CRLF%%CRLF%y\n"
         "FromFileDesc=f%CRLF%g\nIgnoreFirstLineDesc=i%CRLF%j\nFieldChooseDesc=k%CRLF%l\n"
         "HaveNoItem=h%CRLF%i\n");
    TLanguage lang = Load("ENG");
    auto texts = ApplyLanguage(lang);
    EXPECT_EQ(texts["lbTitle"], "Vellumark-A%CRLF%B");
    EXPECT_EQ(texts["lbAppName"], "A%CRLF%B");
    EXPECT_EQ(texts["lbStartDesc"], "one\ntwo");
    // Two markers in a row give two newlines: x%CRLF%%CRLF%y becomes "x\n\ny".
    EXPECT_EQ(texts["lbSyncDesc"], "x\n\ny");
    EXPECT_EQ(texts["lbSelFileDesc"], "f\ng");
    EXPECT_EQ(lang.Text("HaveNoItem"), "h%CRLF%i");
    auto dialog = FieldSelectTexts(lang);
    // IgnoreFirstLineDesc feeds lbFieldDesc and FieldChooseDesc feeds lbSelectDesc in the field
    // dialog.
    EXPECT_EQ(dialog["lbFieldDesc"], "i\nj");
    EXPECT_EQ(dialog["lbSelectDesc"], "k\nl");
}

TEST_F(LanguageTest, FilesInUtf8OrUtf16WithTheirMark) {
    Config("[Language]\nLanguageFolder=lang\n");
    const std::string body = "[Sync]\r\nAppTitle=同步𝄞\r\n";
    // Encodes the same text as UTF-16 behind a byte order mark, splitting each code unit into high
    // and low bytes. The 𝄞 takes two units as a surrogate pair.
    auto utf16 = [&](bool little) {
        std::u16string u = u"[Sync]\r\nAppTitle=同步𝄞\r\n";
        std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
        for (char16_t c : u) {
            char hi = char(c >> 8), lo = char(c & 0xFF);
            out += little ? std::string{lo, hi} : std::string{hi, lo};
        }
        return out;
    };
    // The same title must come back from plain UTF-8, UTF-8 with a BOM, UTF-16LE and UTF-16BE, all
    // using \r\n line ends.
    for (const std::string& bytes : {body, "\xEF\xBB\xBF" + body, utf16(true), utf16(false)}) {
        File("ENG", bytes);
        EXPECT_EQ(Load("ENG").Text("AppTitle"), "同步𝄞") << bytes.size();
    }
}

// Reads each shipped file line by line, skipping blank lines, ';' comments, section headers and
// lines without '='.
TEST(LanguageFilesTest, TheShippedFilesHoldEveryKeyOnce) {
    std::set<std::string> keys;
    for (std::string_view k : LanguageKeys()) {
        keys.insert(std::string(k));
    }
    // 99 distinct names are required, so a duplicate inside LanguageKeys would fail here.
    ASSERT_EQ(keys.size(), 99u);
    for (const char* code : {"CHS", "CHT", "ENG"}) {
        std::string path = std::string(VL_LANGUAGE_DIR) + "/" + code + ".ini";
        std::string text = test::ReadFile(path);
        std::set<std::string> seen;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            // A last line with no trailing newline is taken whole, because npos as the length
            // takes the rest of the string.
            std::string line = text.substr(pos, end == std::string::npos ? end : end - pos);
            pos = end == std::string::npos ? text.size() : end + 1;
            size_t eq = line.find('=');
            if (line.empty() || line[0] == ';' || line[0] == '[' || eq == std::string::npos) {
                continue;
            }
            std::string key = line.substr(0, eq);
            EXPECT_TRUE(keys.count(key)) << code << ": unknown key " << key;
            EXPECT_TRUE(seen.insert(key).second) << code << ": twice " << key;
            EXPECT_GT(eq + 1, 0u);
            // The value after '=' must not be empty.
            EXPECT_LT(eq + 1, line.size()) << code << ": empty " << key;
        }
        // With no unknown or repeated keys allowed, 99 seen means each file holds exactly the full
        // key set.
        EXPECT_EQ(seen.size(), 99u) << code;
    }
}

}  // namespace
}  // namespace vl::sync
