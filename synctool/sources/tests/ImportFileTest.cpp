/*
 * Tests the import of user lists from CSV, text and Excel 97-2003 files. It covers the CSV parser
 * on its own, the encoding guess, the choice of reader by extension and the column preview. It
 * also runs the group and user searches on a TGlobalVar whose events go to a recording sink. Each
 * file is written into a temporary directory that is also VL_HOME, and PrepareImportFile must run
 * before any preview or search. A search is started, its ending event is awaited, and then its
 * thread is cleared; workbooks come from a Python xlwt script, and peak memory is measured in a
 * spawned child.
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "common/tests/TestSupport.h"
#include "synctool/core/tests/SyncFakes.h"
#include "synctool/sources/ImportFile.h"

namespace vl::sync {
namespace {

using Strings = std::vector<std::string>;
using Records = std::vector<Strings>;

TEST(CsvTest, RecordsFollowRfc4180) {
    struct {
        const char* name;
        std::string text;
        Records records;
    } cases[] = {
        {"CRLF", "a,b,c\r\n1,2,3\r\n", {{"a", "b", "c"}, {"1", "2", "3"}}},
        {"no last line end", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
        {"quotes",
         "\"x,y\",\"he said \"\"hi\"\"\",\"two\nlines\"\n",
         {{"x,y", "he said \"hi\"", "two\nlines"}}},
        {"blank lines skipped", "a\n\n\r\n\nb\n", {{"a"}, {"b"}}},
        {"empty fields", ",,\n\"\"\n", {{"", "", ""}, {""}}},
        {"CR alone", "a,b\r1,2\r", {{"a", "b"}, {"1", "2"}}},
        {"blanks kept", " a , b \n", {{" a ", " b "}}},
        {"Chinese", "张三,财务部\n", {{"张三", "财务部"}}},
    };
    // Each case is parsed whole, and its name is streamed into the failure message so the failing
    // case can be identified.
    for (const auto& c : cases) {
        EXPECT_EQ(ParseCsv(c.text), c.records) << c.name;
    }
    // The quote opened before b never closes, so the parser must throw at the end rather than
    // return what it has.
    EXPECT_THROW(ParseCsv("a,\"b\nc\n"), std::runtime_error);
}

// Splitting the text once at every position and feeding both pieces must give the same records as
// parsing it whole. The parser therefore has to carry its in-quote, doubled-quote and pending-CR
// state across Feed calls.
TEST(CsvTest, RecordsDoNotDependOnWhereTheTextIsCut) {
    // Every place a piece may end: inside quotes, between "" and between CR and LF.
    const std::string text = "a,\"x\"\"y\",\"two\r\nlines\"\r\nb,,c\r\rd\n";
    const Records whole = ParseCsv(text);
    ASSERT_EQ(whole, (Records{{"a", "x\"y", "two\r\nlines"}, {"b", "", "c"}, {"d"}}));
    // cut runs up to text.size() inclusive, so the cases with an empty first piece and with an
    // empty second piece are both covered.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
        Records records;
        // The callback is handed each finished record, and returning true lets parsing go on.
        TCsvParser parser([&](Strings&& r) {
            records.push_back(std::move(r));
            return true;
        });
        parser.Feed(std::string_view(text).substr(0, cut));
        parser.Feed(std::string_view(text).substr(cut));
        // Finish must flush the last record, here the lone d after the CR pair, which no further
        // Feed would end.
        parser.Finish();
        EXPECT_EQ(records, whole) << cut;
    }
}

// Expected decoding: a UTF-8 byte order mark is stripped, valid UTF-8 is kept, and other bytes are
// read as GBK, or as Windows-1252 where the cases mark it; empty input gives empty text.
TEST(CsvTest, TextIsUtf8ElseGbk) {
    struct {
        std::string bytes;
        const char* text;
    } cases[] = {
        {"\xEF\xBB\xBF张三,li", "张三,li"},
        {"\xD5\xC5\xC8\xFD,\xB2\xC6\xCE\xF1", "张三,财务"},  // GBK
        {"plain", "plain"},
        {"", ""},
        {"M\xFC"
         "ller,Gr\xE4"
         "fin,caf\xE9",
         "Müller,Gräfin,café"},  // Windows-1252
        {"ab\xFF\xFF", "abÿÿ"},  // no GBK lead byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeImportText(c.bytes), c.text);
    }
    // The explicit length 4 keeps the NUL inside the string; any NUL byte makes decoding throw.
    EXPECT_THROW(DecodeImportText(std::string("ab\0c", 4)), std::runtime_error);
}

// The fixture gives each test a fresh directory, VL_HOME pointing at it, and a TGlobalVar set to
// search a user file through TImportFileSource. dir_ is declared before homeEnv_ so the directory
// exists before its path is read; gv is built in the constructor body, after every member.
class ImportFileTest : public ::testing::Test {
  protected:
    ImportFileTest() {
        gv = std::make_unique<TGlobalVar>(Strings{"VLSync"}, nullptr, nullptr, &sink);
        gv->SearchMode = SCH_USERFILE;
        gv->FileSource = std::make_shared<TImportFileSource>();
    }
    // Writes the text under the given name, prepares it as the import file and returns its path.
    // Preparing must succeed, so only lower-case .csv, .txt or .xls names fit here.
    std::string Csv(const std::string& text, const std::string& name = "users.csv") {
        test::WriteFile(dir_ / name, text);
        EXPECT_TRUE(PrepareImportFile(*gv, dir_ / name));
        return dir_ / name;
    }
    // Clears the sink, starts the given search and waits for any of the three events that end a
    // search, then clears the search thread. It returns the id of the last event posted, so a
    // caller can tell a finish from MSG_ERROR.
    int Run(void (TGlobalVar::*start)()) {
        sink.Clear();
        (gv.get()->*start)();
        EXPECT_TRUE(sink.WaitFor({MSG_ERROR, MSG_GROUP_SEARCH_FINISH, MSG_USER_SEARCH_FINISH}));
        gv->ClearSearchThread();
        return sink.Ids().back();
    }
    // Gives each user as name|full name|group in AllUser's order, so a whole result compares in
    // one expectation.
    Strings Users() const {
        Strings users;
        for (const auto& u : gv->AllUser.Items()) {
            users.push_back(u->UserName() + "|" + u->FullName() + "|" + u->GroupName());
        }
        return users;
    }

    test::TempDir dir_;
    test::ScopedEnv homeEnv_{"VL_HOME", dir_.Path()};
    fake::RecordingSink sink;
    std::unique_ptr<TGlobalVar> gv;
};

// Only lower-case csv and txt choose the CSV reader, and xls (even after another dot) the XLS one;
// upper case, xlsx and no extension return false. Each case first sets a CSV extension and an
// earlier driver path, to show that a refused name clears both while FileName takes the path
// either way.
TEST_F(ImportFileTest, TheExtensionChoosesTheReader) {
    struct {
        const char* path;
        const char* ext;
    } cases[] = {
        {"/data/a.csv", "CSV"}, {"/data/a.txt", "CSV"}, {"/data/a.b.xls", "XLS"},
        {"/data/a.CSV", ""},    {"/data/a.xlsx", ""},   {"/data/a", ""},
    };
    for (const auto& c : cases) {
        gv->FileExt = "CSV";
        gv->FileReadDriver = "/earlier.csv";
        EXPECT_EQ(PrepareImportFile(*gv, c.path), *c.ext != '\0') << c.path;
        EXPECT_EQ(gv->FileExt, c.ext) << c.path;
        EXPECT_EQ(gv->FileReadDriver, *c.ext ? c.path : "") << c.path;
        EXPECT_EQ(gv->FileName, c.path);
    }
}

// The preview returns three columns, dropping Extra, with # shown as '.'. It reads the first line,
// or the row after it when asked to skip the heading, and records that choice in IgnoreFirstLine.
TEST_F(ImportFileTest, PreviewListsTheFirstLineOrTheRowAfterIt) {
    Csv("User#Name,Full,Group,Extra\nzhang,张三,财务#部,x\n");
    EXPECT_EQ(PreviewImportFile(*gv, false), (Strings{"User.Name", "Full", "Group"}));
    EXPECT_FALSE(gv->IgnoreFirstLine);
    EXPECT_EQ(PreviewImportFile(*gv, true), (Strings{"zhang", "张三", "财务.部"}));
    EXPECT_TRUE(gv->IgnoreFirstLine);

    struct {
        const char* text;
        bool heading;
        const char* why;
    } failing[] = {
        {"a,b\n1,2\n", false, "fewer than three columns"},
        {"a,b\n1,2\n", true, "fewer than three columns"},
        {"a,b,c\n", true, "no row after its heading"},
        {"", false, "fewer than three columns"},
    };
    // Every failing file must throw, and the message must contain the reason; reaching ADD_FAILURE
    // means nothing was thrown.
    for (const auto& f : failing) {
        Csv(f.text);
        try {
            PreviewImportFile(*gv, f.heading);
            ADD_FAILURE() << f.text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(f.why), std::string::npos) << e.what();
        }
    }
    // The upper-case name is refused and the reader is cleared, so the preview throws even though
    // users.csv is still in place.
    PrepareImportFile(*gv, dir_ / "users.CSV");
    EXPECT_THROW(PreviewImportFile(*gv, false), std::runtime_error);
}

// Columns are mapped by index: group 0, user 1, full name 2. IT,,nobody has no user name and
// yields no user, nogroup has no group and is reported skipped, and A#B becomes A.B. With the
// heading not skipped, its own row becomes group Dept and user Login.
TEST_F(ImportFileTest, GroupsAndUsersByTheChosenColumns) {
    // Columns in the file: group, user, full name.
    std::string rows =
        "财务部,zhang,张三\n财务部,li,\n,nogroup,No Group\nIT,,nobody\nIT,admin,A#B\n";
    struct {
        bool heading;
        Strings groupFinds;
        Strings users;
    } cases[] = {
        {true, {"财务部", "IT"}, {"zhang|张三|财务部", "li||财务部", "admin|A.B|IT"}},
        {false,
         {"财务部", "IT", "Dept"},
         {"zhang|张三|财务部", "li||财务部", "admin|A.B|IT", "Login|Name|Dept"}},
    };
    for (const auto& c : cases) {
        // Empties the previous case's groups and users before the same file is written and
        // searched again.
        gv->ClearAll();
        Csv("Dept,Login,Name\n" + rows);
        gv->IgnoreFirstLine = c.heading;
        gv->FieldGroupIndex = 0;
        gv->FieldUserNameIndex = 1;
        gv->FieldFullNameIndex = 2;
        ASSERT_EQ(Run(&TGlobalVar::StartGroupSearch), MSG_GROUP_SEARCH_FINISH);
        EXPECT_EQ(sink.Texts(MSG_GROUP_FIND), c.groupFinds);
        EXPECT_EQ(gv->AllGroup.GetCount(), c.heading ? 2 : 3);
        ASSERT_EQ(Run(&TGlobalVar::StartUserSearch), MSG_USER_SEARCH_FINISH);
        EXPECT_EQ(Users(), c.users);
        EXPECT_EQ(sink.Texts(MSG_SKIPPED), Strings{"nogroup"});  // a user without a group
        for (const auto& u : gv->AllUser.Items()) {
            EXPECT_EQ(u->GroupType(), GT_GROUP);
        }
    }
}

// i % 49 names u0 to u48 and then u0 again at i = 49. The 50 rows therefore give one group, Sales,
// found once, and 49 users, all in UserIn.
TEST_F(ImportFileTest, OneGroupOfManyRowsAndTwoRowsOfOneUser) {
    std::string text = "user,full,group\n";
    for (int i = 0; i < 50; ++i) {
        text.append("u").append(std::to_string(i % 49)).append(",,Sales\n");
    }
    Csv(text);
    gv->IgnoreFirstLine = true;
    ASSERT_EQ(Run(&TGlobalVar::StartGroupSearch), MSG_GROUP_SEARCH_FINISH);
    EXPECT_EQ(gv->AllGroup.GetCount(), 1);
    EXPECT_EQ(sink.Texts(MSG_GROUP_FIND), Strings{"Sales"});  // a group is found once
    ASSERT_EQ(Run(&TGlobalVar::StartUserSearch), MSG_USER_SEARCH_FINISH);
    // The second row of u0 is merged into the first as it is read.
    EXPECT_EQ(gv->AllUser.GetCount(), 49);
    EXPECT_EQ(sink.Texts(MSG_USER_FIND).size(), 49u);
    EXPECT_EQ(gv->UserIn.GetCount(), 49);
    EXPECT_EQ(gv->UserNotIn.GetCount(), 0);
}

// A name and group met again takes the values of its later row and its
// place; the unite then keeps the user of a name's last row, as it did when
// every row was a user of its own.
TEST_F(ImportFileTest, RepeatedRowsMergeIntoTheirLastRow) {
    // In the second case zs in A is replaced by zs in B, since a later row takes over the entry.
    // ZS in a stays a separate entry, yet only ZS|3|a is in UserIn and zs|2|B goes to UserNotIn,
    // so the unite matches names without regard to case.
    struct {
        const char* rows;
        Strings all;  // name|full|group, in their order
        Strings in, out;
    } cases[] = {
        {"zs,Zhang,A\nzs,Zhang San,A\n", {"zs|Zhang San|A"}, {"zs|Zhang San|A"}, {}},
        {"zs,1,A\nzs,2,B\nZS,3,a\n", {"zs|2|B", "ZS|3|a"}, {"ZS|3|a"}, {"zs|2|B"}},
        {"zs,1,A\nzs,2,B\nzs,3,A\nzs,4,B\n", {"zs|3|A", "zs|4|B"}, {"zs|4|B"}, {"zs|3|A"}},
        {"zs,1,A\nls,,\nls,,\nzs,2,\n", {"zs|1|A"}, {"zs|1|A"}, {}},
    };
    // Formats any user list the same way as Users(), for UserIn and UserNotIn.
    auto listed = [](const TUserContainer& list) {
        Strings users;
        for (const auto& u : list.Items()) {
            users.push_back(u->UserName() + "|" + u->FullName() + "|" + u->GroupName());
        }
        return users;
    };
    // Run clears the sink, so the skipped-name check after the loop sees only the last case. There
    // ls twice and zs once, all without a group, give one message naming each once.
    for (const auto& c : cases) {
        gv->ClearAll();
        Csv(std::string("user,full,group\n") + c.rows);
        gv->IgnoreFirstLine = true;
        ASSERT_EQ(Run(&TGlobalVar::StartUserSearch), MSG_USER_SEARCH_FINISH) << c.rows;
        EXPECT_EQ(Users(), c.all) << c.rows;
        EXPECT_EQ(listed(gv->UserIn), c.in) << c.rows;
        EXPECT_EQ(listed(gv->UserNotIn), c.out) << c.rows;
    }
    // A name without a group is named once however often it comes.
    EXPECT_EQ(sink.Texts(MSG_SKIPPED), Strings{"ls, zs"});
}

// A file of one user repeated costs what one user costs: rows are merged as
// they are read. The search runs in a child whose peak memory is read back.
TEST(ImportFileMemoryTest, TwoMillionRowsOfOneUserStayUnder256MiB) {
    // 200 pieces of 10000 identical rows make two million rows after the heading. They are
    // streamed through one ofstream, so the test never holds the whole file in memory.
    test::TempDir dir;
    test::ScopedEnv home("VL_HOME", dir.Path());
    const std::string path = dir / "users.csv";
    {
        std::string piece;
        for (int i = 0; i < 10000; ++i) {
            piece += "zhangsan,张三 Zhang San,财务部 Finance\n";
        }
        std::ofstream out(path, std::ios::binary);
        out << "user,full,group\n";
        for (int i = 0; i < 200; ++i) {
            out << piece;
        }
        ASSERT_TRUE(out.good());
    }
    // The child's stdout goes to the pipe's write end, and the read end is closed in the child.
    // Once the parent closes its own write end, read returns 0 when the child exits.
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe[0]);
    std::string program = VL_IMPORT_PEAK_PROBE;
    char* argv[] = {program.data(), const_cast<char*>(path.c_str()), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    std::string output;
    char buffer[256];
    // Reads until end of file or an error, collecting everything the probe printed.
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipe[0]);
    int status = 0;
    rusage usage{};
    // wait4 reaps the child and fills usage with its resource totals; ru_maxrss is the peak
    // resident size.
    ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    // One group and one user kept; an event each, and the searches' own.
    EXPECT_EQ(output.substr(0, output.find(" events")), "groups 1 users 1 in 1 out 0") << output;
    EXPECT_LT(std::stol(output.substr(output.find("events ") + 7)), 100) << output;
    // Stores the measured peak in the test report, whether or not the limit below holds.
    RecordProperty("peak_kib", std::to_string(usage.ru_maxrss));
    // ru_maxrss counts KiB on Linux, so 256 * 1024 is the 256 MiB limit.
    EXPECT_LT(usage.ru_maxrss, 256L * 1024) << "peak KiB";
}

// The .txt name selects the CSV reader, the CRLF line ends are handled, and the non-UTF-8 cells
// are decoded as GBK.
TEST_F(ImportFileTest, GbkFileReadsAsChinese) {
    // "张三,财务" and a heading in GBK.
    Csv("name,full,group\r\nzs,\xD5\xC5\xC8\xFD,\xB2\xC6\xCE\xF1\r\n", "gbk.txt");
    gv->IgnoreFirstLine = true;
    ASSERT_EQ(Run(&TGlobalVar::StartGroupSearch), MSG_GROUP_SEARCH_FINISH);
    ASSERT_EQ(Run(&TGlobalVar::StartUserSearch), MSG_USER_SEARCH_FINISH);
    EXPECT_EQ(Users(), (Strings{"zs|张三|财务"}));
}

// FileEncoding stays empty after PrepareImportFile, and the preview fills it with the encoding
// found. Setting another name before a search makes the search decode with it, as each case's
// userInOther string shows.
TEST_F(ImportFileTest, TheEncodingIsFoundNamedAndMayBeChosen) {
    struct {
        const char* name;
        std::string bytes;
        const char* found;
        const char* user;  // as read in the encoding found
        const char* other;
        const char* userInOther;  // as read when the operator chose other
    } cases[] = {
        {"Windows-1252",
         "login,full,group\nmm,M\xFC"
         "ller,Vertrieb\n",
         "Windows-1252", "mm|Müller|Vertrieb", "GBK", "mm|M黮ler|Vertrieb"},
        {"GBK", "login,full,group\nzs,\xD5\xC5\xC8\xFD,\xB2\xC6\xCE\xF1\n", "GBK", "zs|张三|财务",
         "Windows-1252", "zs|ÕÅÈý|²ÆÎñ"},
        {"UTF-8 with a mark", "\xEF\xBB\xBFlogin,full,group\nmm,Müller,财务\n", "UTF-8",
         "mm|Müller|财务", "Windows-1252", "mm|MÃ¼ller|è´¢åŠ¡"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Csv(c.bytes);
        EXPECT_EQ(gv->FileEncoding, "");
        PreviewImportFile(*gv, true);
        EXPECT_EQ(gv->FileEncoding, c.found);  // what the column dialog shows
        gv->IgnoreFirstLine = true;
        // Each case is searched twice on the same file: once with the encoding found and once with
        // the other one.
        for (const char* encoding : {c.found, c.other}) {
            gv->FileEncoding = encoding;
            gv->ClearAll();
            ASSERT_EQ(Run(&TGlobalVar::StartGroupSearch), MSG_GROUP_SEARCH_FINISH);
            ASSERT_EQ(Run(&TGlobalVar::StartUserSearch), MSG_USER_SEARCH_FINISH);
            EXPECT_EQ(Users(), Strings{encoding == c.found ? c.user : c.userInOther});
        }
    }
}

// Every failure ends the search with MSG_ERROR, whose text names the cause. A line tagged 4001 for
// the group search or 4002 for the user search must also appear in Logs/Logs.txt under VL_HOME.
TEST_F(ImportFileTest, AFileThatCannotBeReadFailsTheSearch) {
    struct {
        bool userSearch;
        std::optional<std::string> text;  // none: no such file
        int eventId;
        const char* why;
    } cases[] = {
        {false, std::nullopt, 4001, "cannot open"},
        {true, std::nullopt, 4002, "cannot open"},
        {false, "a,\"b\n", 4001, "never closed"},
        {true, "a,b\n", 4002, "no column 3"},
        // A NUL is no text (UTF-16 has them too).
        {false, std::string("a,b,c\nd,e\0,f\n", 13), 4001, "line 2 holds a NUL character"},
    };
    for (const auto& c : cases) {
        // A missing file still passes PrepareImportFile, which judges the extension only; the open
        // fails when the search runs.
        if (!c.text) {
            PrepareImportFile(*gv, dir_ / "missing.csv");
        } else {
            Csv(*c.text);
        }
        EXPECT_EQ(Run(c.userSearch ? &TGlobalVar::StartUserSearch : &TGlobalVar::StartGroupSearch),
                  MSG_ERROR);
        EXPECT_NE(sink.Texts(MSG_ERROR).at(0).find(c.why), std::string::npos)
            << sink.Texts(MSG_ERROR).at(0);
        EXPECT_NE(test::ReadFile(dir_ / "Logs/Logs.txt")
                      .find("[" + std::to_string(c.eventId) + "] Error:"),
                  std::string::npos);
    }
}

// Workbooks are written by python3-xlwt, as a spreadsheet program saves them.
// The system's Python is the one Debian's package goes with.
class XlsTest : public ImportFileTest {
  protected:
    // Tries the system interpreter, then any python3 on PATH; when neither can import xlwt, the
    // test is skipped, not failed.
    void SetUp() override {
        for (const char* python : {"/usr/bin/python3", "python3"}) {
            if (std::system((std::string(python) + " -c 'import xlwt' 2>/dev/null").c_str()) == 0) {
                python_ = python;
                return;
            }
        }
        GTEST_SKIP() << "python3-xlwt is not installed";
    }
    // Wraps the given lines into a script that builds the workbook and saves it to book.xls. It
    // runs the script, expects exit status 0 and returns the workbook's path.
    std::string Workbook(const std::string& script) {
        std::string path = dir_ / "book.xls";
        test::WriteFile(dir_ / "make.py",
                        "import sys, xlwt\nwb = xlwt.Workbook(encoding='utf-8')\n" + script +
                            "wb.save(sys.argv[1])\n");
        EXPECT_EQ(std::system((python_ + " " + dir_ / "make.py" + " " + path).c_str()), 0);
        return path;
    }
    std::string python_;
};

// Zeta is added before Alpha, so taking the first sheet in workbook order, not by name, gives
// Zeta. The empty row is dropped, 1001 and 12.0 print as whole numbers and 3.5 keeps its fraction.
// Columns keep # while the preview shows '.'.
TEST_F(XlsTest, FirstSheetInWorkbookOrderWithWholeNumbersPlain) {
    std::string path = Workbook(
        "s = wb.add_sheet('Zeta')\n"
        "for r, row in enumerate([['Login', 'Name', 'Dept#1'], ['zhang', '张三', '财务部'],"
        " [], [1001, 3.5, 12.0], ['li', '', 'IT']]):\n"
        "    for c, v in enumerate(row): s.write(r, c, v)\n"
        "o = wb.add_sheet('Alpha')\n"
        "o.write(0, 0, 'other')\n");
    ASSERT_TRUE(PrepareImportFile(*gv, path));
    EXPECT_EQ(gv->FileExt, "XLS");
    // The table's Columns hold the first row, and Rows hold every non-empty row after it.
    TImportTable table = ReadImportTable(*gv);
    EXPECT_EQ(table.Columns, (Strings{"Login", "Name", "Dept#1"}));
    EXPECT_EQ(table.Rows,
              (Records{{"zhang", "张三", "财务部"}, {"1001", "3.5", "12"}, {"li", "", "IT"}}));
    EXPECT_EQ(PreviewImportFile(*gv, false), (Strings{"Login", "Name", "Dept.1"}));

    gv->IgnoreFirstLine = true;
    ASSERT_EQ(Run(&TGlobalVar::StartGroupSearch), MSG_GROUP_SEARCH_FINISH);
    ASSERT_EQ(Run(&TGlobalVar::StartUserSearch), MSG_USER_SEARCH_FINISH);
    EXPECT_EQ(Users(), (Strings{"zhang|张三|财务部", "1001|3.5|12", "li||IT"}));
}

// Formula cells with the results a spreadsheet program saves with them
// (xlwt saves none: its formula records get them here), and cells as long as
// a cell may be, which the workbook splits over several records.
TEST_F(XlsTest, FormulasGiveTheirSavedResultAndLongCellsAreRead) {
    // The script patches xlwt's formula record so it carries a saved result, writing a number into
    // the result bytes or marking the result as text and adding a string record. Cells of 32767
    // characters are too long for one record and continue in further ones. Row 4 holds a date, a
    // time and a date-time, each with a number format.
    std::string path = Workbook(
        "import struct\n"
        "from xlwt import Cell\n"
        "results = {(1, 1): 3.5, (1, 2): 'Zhang 张', (2, 2): 'Sales'}\n"
        "plain = Cell.FormulaCell.get_biff_data\n"
        "def saved(self):\n"
        "    data = plain(self)\n"
        "    value = results[(self.rowx, self.colx)]\n"
        "    if isinstance(value, float):\n"
        "        return data[:10] + struct.pack('<d', value) + data[18:]\n"
        "    text = value.encode('utf-16-le')\n"
        "    string = struct.pack('<HHHB', 0x0207, 3 + len(text), len(value), 1) + text\n"
        "    return data[:10] + b'\\0' * 6 + b'\\xff\\xff' + data[18:] + string\n"
        "Cell.FormulaCell.get_biff_data = saved\n"
        "s = wb.add_sheet('S')\n"
        "rows = [['Login', 'Name', 'Dept'],\n"
        "        ['f', xlwt.Formula('7/2'), xlwt.Formula('\"Zhang \"&\"张\"')],\n"
        "        ['x' * 32767, '张' * 32767, xlwt.Formula('\"Sal\"&\"es\"')],\n"
        "        ['after', 'the long ones', 'IT']]\n"
        "for r, row in enumerate(rows):\n"
        "    for c, v in enumerate(row): s.write(r, c, v)\n"
        "import datetime\n"
        "for c, (v, f) in enumerate([(datetime.date(2024, 3, 1), 'YYYY-MM-DD'),\n"
        "                            (datetime.time(8, 30), 'hh:mm:ss'),\n"
        "                            (datetime.datetime(2024, 3, 1, 8, 30), 'D.M.YYYY h:mm')]):\n"
        "    s.write(4, c, v, xlwt.easyxf(num_format_str=f))\n");
    ASSERT_TRUE(PrepareImportFile(*gv, path));
    TImportTable table = ReadImportTable(*gv);
    EXPECT_EQ(table.Columns, (Strings{"Login", "Name", "Dept"}));
    // Four rows follow the heading: the formulas, the long cells, the row after them, and the
    // dates.
    ASSERT_EQ(table.Rows.size(), 4u);
    EXPECT_EQ(table.Rows[0], (Strings{"f", "3.5", "Zhang 张"}));
    // 32767 copies of a three-byte UTF-8 character, so the expected cell is 98301 bytes long.
    std::string wide;
    for (int i = 0; i < 32767; ++i) {
        wide += "张";
    }
    EXPECT_EQ(table.Rows[1], (Strings{std::string(32767, 'x'), wide, "Sales"}));
    EXPECT_EQ(table.Rows[2], (Strings{"after", "the long ones", "IT"}));
    // Dates and times as text, as their cells' formats show them.
    EXPECT_EQ(table.Rows[3], (Strings{"2024-03-01", "08:30:00", "2024-03-01 08:30:00"}));
}

// The .xls name passes PrepareImportFile, but the text content fails when the search opens it as a
// workbook, and the error names the Excel 97-2003 format.
TEST_F(XlsTest, ATextFileNamedXlsIsRefused) {
    test::WriteFile(dir_ / "fake.xls", "a,b,c\n");
    ASSERT_TRUE(PrepareImportFile(*gv, dir_ / "fake.xls"));
    EXPECT_EQ(Run(&TGlobalVar::StartGroupSearch), MSG_ERROR);
    EXPECT_NE(sink.Texts(MSG_ERROR).at(0).find("Excel 97-2003"), std::string::npos);
}

}  // namespace
}  // namespace vl::sync
