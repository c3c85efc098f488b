/*
 * Tests the event log writer and its repeat folding: the exact line format under a fixed clock,
 * creation of the Logs subfolder, silence when that folder cannot be made, and whole lines under
 * concurrent writes. The folding rules of TRepeatFolding are driven directly through a table of
 * timed steps. They are then checked through the writer, whose count lines must appear when a
 * window's timer fires and when the process exits.
 */
#include "common/EventLogs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "common/tests/TestSupport.h"

namespace vl {
namespace {

// The fixed local time that FixedClock stamps on every line.
const LocalDateTime kAt{2026, 3, 7, 9, 5, 2};

TEST(EventLogsTest, WritesTheExactLineAndMakesTheFolder) {
    test::TempDir dir;
    test::FixedClock clock(kAt);
    // Given a folder, the writer puts the file in its Logs subfolder and creates that subfolder
    // itself.
    TLogsWriter writer("Logs.txt", dir.Path());
    writer.WriteError(9000, "boom");
    writer.WriteInfomation(4010, "started");
    writer.WriteWarnning(7, "line one\nline two");
    // Each line is "[time] [id] Word:text" ending in \r\n. A newline inside the text is written as
    // is, and the level words are spelled as in the method names.
    EXPECT_EQ(test::ReadFile(dir / "Logs/Logs.txt"),
              "[2026-03-07 09:05:02] [9000] Error:boom\r\n"
              "[2026-03-07 09:05:02] [4010] Information:started\r\n"
              "[2026-03-07 09:05:02] [7] Warnning:line one\nline two\r\n");
}

TEST(EventLogsTest, WriteErrorLogGoesBesideTheProgram) {
    test::TempDir dir;
    // WriteErrorLog writes under VL_HOME; ScopedEnv sets it for this test only.
    test::ScopedEnv home("VL_HOME", dir.Path());
    test::FixedClock clock(kAt);
    WriteErrorLog(8950, "设置失败");
    EXPECT_EQ(test::ReadFile(dir / "Logs/Logs.txt"),
              "[2026-03-07 09:05:02] [8950] Error:设置失败\r\n");
}

TEST(EventLogsTest, UnwritableFolderIsSwallowed) {
    test::TempDir dir;
    TLogsWriter missing("Logs.txt", dir / "no/such/folder");
    EXPECT_NO_THROW(missing.WriteError(1, "lost"));

    // A file where the Logs folder should be.
    test::WriteFile(dir / "Logs", "not a folder");
    // A plain file named Logs blocks the folder, and the write must fail quietly.
    TLogsWriter blocked("Logs.txt", dir.Path());
    EXPECT_NO_THROW(blocked.WriteError(1, "lost"));
}

TEST(EventLogsTest, ConcurrentAppendsNeverInterleave) {
    test::TempDir dir;
    TLogsWriter writer("Logs.txt", dir.Path());
    // 8 threads times 300 lines gives 2400 lines of a 500-byte payload. Each line must start with
    // '[' and end with the payload and '\r', so a line torn by another thread's write fails.
    const int threads = 8, lines = 300;
    const std::string payload(500, 'x');
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int i = 0; i < lines; ++i) {
                writer.WriteError(t, payload);
            }
        });
    }
    for (auto& th : pool) {
        th.join();
    }
    std::istringstream in(test::ReadFile(dir / "Logs/Logs.txt"));
    int count = 0;
    // getline splits on '\n', which leaves each line's '\r' as its last character.
    for (std::string line; std::getline(in, line); ++count) {
        ASSERT_EQ(line.back(), '\r');
        // The payload must sit just before the '\r', at line.size() - 1 - 500.
        ASSERT_EQ(line.substr(line.size() - 1 - payload.size(), payload.size()), payload);
        ASSERT_EQ(line.substr(0, 1), "[");
    }
    EXPECT_EQ(count, threads * lines);
}

// The folding's decisions on a 10 s window. A step writes a line of the event
// (file "f" unless named) at a time in ms; id 0 is the window timer firing, id
// -1 the exit closing every window. "W id text" is a line written, "C id text"
// a count line.
TEST(EventLogsTest, RepeatsOfOneEventAreFoldedIntoACountLine) {
    struct Step {
        int AtMs;
        int Id;
        const char* Text = "a";
        const char* File = "f";
    };
    struct Case {
        const char* Name;
        std::vector<Step> Steps;
        std::vector<std::string> Out;
    };
    // The expected start of every count line for id 8921.
    const std::string more = "C 8921 \u2026 and ";
    const Case cases[] = {
        {"one event repeated: one line, its count when the window closes",
         {{0, 8921}, {100, 8921}, {2000, 8921}, {9999, 8921}, {10000, 0}},
         {"W 8921 a", more + "3 more in 10 s: a"}},
        {"a single line: no count line", {{0, 8921}, {10000, 0}, {30000, 0}}, {"W 8921 a"}},
        {"different ids are different events",
         {{0, 8921}, {1, 8925}, {2, 8921}, {10000, 0}},
         {"W 8921 a", "W 8925 a", more + "1 more in 10 s: a"}},
        {"different texts of one id are different events",
         {{0, 8921, "a"}, {1, 8921, "b"}, {2, 8921, "a"}, {10000, 0}},
         {"W 8921 a", "W 8921 b", more + "1 more in 10 s: a"}},
        {"the same line in two files is written in each",
         {{0, 8921, "a", "f"}, {1, 8921, "a", "g"}},
         {"W 8921 a", "W 8921 a"}},
        {"the next repeat after a window no timer closed: the count, then the line",
         {{0, 8921}, {5000, 8921}, {60000, 8921}},
         {"W 8921 a", more + "1 more in 10 s: a", "W 8921 a"}},
        {"a flood: one line and one count line per window",
         {{0, 8921},
          {4000, 8921},
          {8000, 8921},
          {10000, 0},
          {12000, 8921},
          {16000, 8921},
          {22000, 0}},
         {"W 8921 a", more + "2 more in 10 s: a", "W 8921 a", more + "1 more in 10 s: a"}},
        {"the timer closes only the windows that ended",
         {{0, 8921}, {1, 8921}, {6000, 8925}, {6001, 8925}, {10000, 0}, {16000, 0}},
         {"W 8921 a", "W 8925 a", more + "1 more in 10 s: a",
          "C 8925 \u2026 and 1 more in 10 s: a"}},
        {"the exit closes every window, counting the seconds so far",
         {{0, 8921}, {1000, 8921}, {2500, 8921}, {2500, -1}, {2600, 8921}},
         {"W 8921 a", more + "2 more in 3 s: a", "W 8921 a"}},
    };
    using TTime = TRepeatFolding::TTime;
    const TTime t0{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TRepeatFolding folding(std::chrono::seconds(10));
        std::vector<std::string> out;
        auto counted = [&](const std::vector<TRepeatFolding::TCountLine>& lines) {
            for (const auto& l : lines) {
                EXPECT_EQ(l.Word, "Error");
                out.push_back("C " + std::to_string(l.Id) + " " + l.Text);
            }
        };
        for (const Step& step : c.Steps) {
            const TTime at = t0 + std::chrono::milliseconds(step.AtMs);
            // Ids 0 and -1 are not events: they call Close, with its second argument true only for
            // the exit.
            if (step.Id <= 0) {
                counted(folding.Close(at, step.Id < 0));
                continue;
            }
            std::vector<TRepeatFolding::TCountLine> closed;
            // Admit returns whether the line is written now and fills closed with the count lines
            // of windows that ended before it. Those come first, so at 60000 ms the count of the
            // old window precedes the new line.
            const bool write = folding.Admit(step.File, step.Id, "Error", step.Text, at, closed);
            counted(closed);
            if (write) {
                out.push_back("W " + std::to_string(step.Id) + " " + step.Text);
            }
        }
        EXPECT_EQ(out, c.Out);
    }

    TRepeatFolding folding(std::chrono::seconds(10));
    std::vector<TRepeatFolding::TCountLine> closed;
    // 4212 writes in 4212 ms fall in one window: the first is written and 4211 are folded, which
    // the count line shows with a thousands separator.
    for (int i = 0; i <= 4211; ++i) {
        folding.Admit("f", 8921, "Error", "a", t0 + std::chrono::milliseconds(i), closed);
    }
    const auto lines = folding.Close(t0 + std::chrono::seconds(10));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].Text, "\u2026 and 4,211 more in 10 s: a");
    // NextEnd reports no open window once Close has emptied them all.
    TTime end;
    EXPECT_FALSE(folding.NextEnd(end)) << "a closed window is forgotten";
}

// Folding on for the life of the object; off again after it.
struct ScopedRepeatWindow {
    // A window of zero turns folding off again, so later tests write every line.
    explicit ScopedRepeatWindow(std::chrono::milliseconds window) { SetLogRepeatWindow(window); }
    ~ScopedRepeatWindow() { SetLogRepeatWindow(std::chrono::milliseconds(0)); }
};

// The search resumes one character past each match, so overlapping matches are counted too.
size_t CountOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// Through the writer: the count line comes when the window closes though no
// line follows it, and at exit for a window still open.
TEST(EventLogsTest, FoldedRepeatsReachTheFileOnTimeAndAtExit) {
    test::TempDir dir;
    test::FixedClock clock(kAt);
    TLogsWriter writer("Logs.txt", dir.Path());
    const std::string file = dir / "Logs/Logs.txt";
    {
        // With a 1 s window, only the first of the 50 identical writes reaches the file. Id 8925
        // is a different event, so it gets a line of its own.
        ScopedRepeatWindow folding(std::chrono::seconds(1));
        for (int i = 0; i < 50; ++i) {
            writer.WriteError(8921, "frozen");
        }
        writer.WriteError(8925, "frozen");
        EXPECT_EQ(test::ReadFile(file),
                  "[2026-03-07 09:05:02] [8921] Error:frozen\r\n"
                  "[2026-03-07 09:05:02] [8925] Error:frozen\r\n");
        // The third line must come from the window's timer, since nothing more is written while
        // this waits.
        ASSERT_TRUE(test::Eventually([&] { return CountOf(test::ReadFile(file), "\r\n") == 3; }))
            << test::ReadFile(file);
        EXPECT_NE(test::ReadFile(file).find(
                      "[2026-03-07 09:05:02] [8921] Error:\u2026 and 49 more in 1 s: frozen\r\n"),
                  std::string::npos);
        // Written since the window closed: a line of its own again.
        writer.WriteError(8921, "frozen");
        // Two first lines plus this one. The count line does not match, because its text after
        // "Error:" is not "frozen".
        EXPECT_EQ(CountOf(test::ReadFile(file), "Error:frozen\r\n"), 3u);
    }

    // A child that ends with a window open.
    std::remove(file.c_str());
    // A forked child, so that its exit closes a 60 s window that is still open. The expected text
    // shows "1 s" for a window closed moments after it opened.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SetLogRepeatWindow(std::chrono::seconds(60));
        for (int i = 0; i < 3; ++i) {
            // A fresh writer each time is still folded, so the folding state is shared across
            // writer objects.
            TLogsWriter("Logs.txt", dir.Path()).WriteWarnning(7, "again");
        }
        // std::exit runs the process's normal exit handling, and the expected file shows the open
        // window's count line written then.
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(test::ReadFile(file),
              "[2026-03-07 09:05:02] [7] Warnning:again\r\n"
              "[2026-03-07 09:05:02] [7] Warnning:\u2026 and 2 more in 1 s: again\r\n");
}

}  // namespace
}  // namespace vl
