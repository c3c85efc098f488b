#include "common/EventLogs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <thread>
#include <vector>

#include "common/tests/TestSupport.h"

namespace vl {
namespace {

const LocalDateTime kAt{2026, 3, 7, 9, 5, 2};

TEST(EventLogsTest, WritesTheExactLineAndMakesTheFolder) {
    test::TempDir dir;
    test::FixedClock clock(kAt);
    TLogsWriter writer("Logs.txt", dir.Path());
    writer.WriteError(9000, "boom");
    writer.WriteInfomation(4010, "started");
    writer.WriteWarnning(7, "line one\nline two");
    EXPECT_EQ(test::ReadFile(dir / "Logs/Logs.txt"),
              "[2026-03-07 09:05:02] [9000] Error:boom\r\n"
              "[2026-03-07 09:05:02] [4010] Information:started\r\n"
              "[2026-03-07 09:05:02] [7] Warnning:line one\nline two\r\n");
}

TEST(EventLogsTest, WriteErrorLogGoesBesideTheProgram) {
    test::TempDir dir;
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
    TLogsWriter blocked("Logs.txt", dir.Path());
    EXPECT_NO_THROW(blocked.WriteError(1, "lost"));
}

TEST(EventLogsTest, ConcurrentAppendsNeverInterleave) {
    test::TempDir dir;
    TLogsWriter writer("Logs.txt", dir.Path());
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
    for (std::string line; std::getline(in, line); ++count) {
        ASSERT_EQ(line.back(), '\r');
        ASSERT_EQ(line.substr(line.size() - 1 - payload.size(), payload.size()), payload);
        ASSERT_EQ(line.substr(0, 1), "[");
    }
    EXPECT_EQ(count, threads * lines);
}

}  // namespace
}  // namespace vl
