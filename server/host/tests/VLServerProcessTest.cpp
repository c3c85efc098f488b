#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <soci/soci.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "common/IniFiles.h"
#include "common/TextRoutines.h"
#include "common/Wire.h"
#include "server/base/ConnDataClass.h"
#include "server/data/DataModule.h"
#include "server/testsupport/ServerFixture.h"

namespace vl {
namespace {

using namespace std::chrono_literals;

TEST(VLServerProcessTest, RunsAsAServiceUntilSigterm) {
    test::TestServer server;
    server.Start({"--setup"});
    ASSERT_EQ(server.Process().WaitExit(test::kPatience), 0) << server.Process().Stderr();
    EXPECT_NE(server.Process().Stdout().find("Created the tables"), std::string::npos);
    ASSERT_EQ(server.ReadFlag(), -1);
    server.Start();  // waits for the first 4079
    for (const char* file : {"Printers.Dat", "PrinterGroup.Dat", "MonitorPort.Dat", "PageMark.Dat",
                             "WaterMark.Dat", "InkSave.Dat"}) {
        EXPECT_TRUE(std::filesystem::exists(server.Home() / file)) << file;
    }
    // The flag is written just after the message is posted.
    EXPECT_TRUE(test::Eventually([&] { return server.ReadFlag() == 1; }));
    EXPECT_EQ(test::AskUdp(server.DiscoveryPort(), "GET_SERVER_IP", test::kPatience),
              "RESULT_SERVER_IP&" + std::to_string(server.AppPort()) + "$" +
                  std::to_string(server.FtpPort()));

    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(server.Tray().Receive(test::kPatience), "4079");
    EXPECT_EQ(server.ReadFlag(), 1);
    EXPECT_NE(server.Process().Stdout().find("Vellumark Server stopped"), std::string::npos);
}

// What an operator sees when the settings or the database are wrong: a line on
// stderr naming the file, key, value or database and what to do. The server
// exits 1 where it cannot serve, and runs on where the database may come back.
TEST(VLServerProcessTest, BrokenSettingsAreToldOnStderr) {
    const std::string sqlite = "[DataBase]\nDBType=SQLite\nConnectString=Data Source=vl.db\n";
    const std::string ports = "[Port]\nAppServerPort={APP}\nFtpServerPort={FTP}\n";
    const std::string mysql = "[DataBase]\nDBType=MySQL\nConnectString=Server=127.0.0.1;Port=" +
                              std::to_string(test::FreeLoopbackPort(SOCK_STREAM)) +
                              ";Database=vellumark;Uid=vl\n";
    enum class File { Written, Missing, Folder };
    struct {
        const char* name;
        File file;
        std::string ini;
        std::string said;
        int exitCode;  // 0: the server runs
    } cases[] = {
        {"no file", File::Missing, "",
         "VLServer: cannot read the settings file {HOME}/Config.ini: No such file", 1},
        {"a folder", File::Folder, "",
         "VLServer: cannot read the settings file {HOME}/Config.ini: Is a directory", 1},
        {"port abc", File::Written, sqlite + "[Port]\nAppServerPort=abc\n",
         "VLServer: {HOME}/Config.ini: [Port] AppServerPort=abc is not a port number", 1},
        {"ftp port", File::Written, sqlite + "[Port]\nAppServerPort={APP}\nFtpServerPort=99999\n",
         "VLServer: {HOME}/Config.ini: [Port] FtpServerPort=99999 is not a port number", 1},
        {"db type", File::Written,
         "[DataBase]\nDBType=sqlite\nConnectString=Data Source=vl.db\n" + ports,
         "VLServer: [DataBase] DBType=sqlite: DBType must be SQLite or MySQL (letter case "
         "counts); every database call fails until it is corrected and the server restarted\n",
         0},
        {"no folder", File::Written,
         "[DataBase]\nDBType=SQLite\nConnectString=Data Source=gone/vl.db\n" + ports,
         "VLServer: the database {HOME}/gone/vl.db cannot be opened: ", 0},
        {"mysql down", File::Written, mysql + ports,
         "VLServer: the database vellumark cannot be opened: ", 0},
        {"no tables", File::Written, sqlite + ports,
         "VLServer: the database {HOME}/vl.db has no table Groups: run VLServer --setup on an "
         "empty database; the server runs on and tries again every 5 s\n",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestServer server(c.ini);
        if (c.file != File::Written) {
            std::filesystem::remove(server.Home() / "Config.ini");
        }
        if (c.file == File::Folder) {
            std::filesystem::create_directory(server.Home() / "Config.ini");
        }
        std::string said = c.said;
        ReplaceAllText(said, "{HOME}", server.Home().Path());
        server.Start({}, c.exitCode == 0);
        if (c.exitCode != 0) {
            EXPECT_EQ(server.Process().WaitExit(test::kPatience), c.exitCode);
        } else {
            EXPECT_EQ(server.Stop(), 0);
        }
        const std::string err = server.Process().Stderr();
        EXPECT_NE(err.find(said), std::string::npos) << err;
        if (c.exitCode == 0) {
            EXPECT_NE(err.find("VLServer: [Security] ClientPassword of " + server.Home().Path() +
                               "/Config.ini is empty: any host can log in as an agent"),
                      std::string::npos)
                << err;
        }
    }
}

TEST(VLServerProcessTest, SetupWritesTheMissingSecretsOnce) {
    test::TestServer server;
    const std::string file = server.Home() / "Config.ini";
    std::filesystem::permissions(file, std::filesystem::perms(0640));
    auto setup = [&] {
        test::TempDir output;
        test::ChildProcess run({VLSERVER_PATH, "--setup"}, server.Environment(), output.Path());
        EXPECT_EQ(run.WaitExit(test::kPatience), 0) << run.Stderr();
        return run.Stdout();
    };
    const std::string said = setup();
    for (const char* key : {"[Security] ClientPassword", "[Ftp] Password", "[Ftp] ConsolePassword",
                            "[Security] ConsoleKey"}) {
        EXPECT_NE(said.find(std::string("Wrote a random ") + key + " into " + file + "; copy it"),
                  std::string::npos)
            << said;
    }
    const TIniFile ini(file);
    const std::string client = ini.ReadString("Security", "ClientPassword", "");
    const std::string ftp = ini.ReadString("Ftp", "Password", "");
    const std::string console = ini.ReadString("Ftp", "ConsolePassword", "");
    EXPECT_EQ(client.size(), 32u);
    EXPECT_EQ(ftp.size(), 32u);
    EXPECT_EQ(console.size(), 32u);
    EXPECT_NE(client, ftp);
    EXPECT_NE(console, ftp);  // the agents' password does not open the console's login
    const std::string key = ini.ReadString("Security", "ConsoleKey", "");
    EXPECT_EQ(key.size(), 32u);
    EXPECT_NE(key, client);
    EXPECT_EQ(ini.ReadString("DataBase", "DBType", ""), "SQLite");
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0640));

    EXPECT_EQ(setup().find("Wrote"), std::string::npos);  // kept, not made again
    EXPECT_EQ(TIniFile(file).ReadString("Security", "ClientPassword", ""), client);
    EXPECT_EQ(TIniFile(file).ReadString("Security", "ConsoleKey", ""), key);
    EXPECT_EQ(TIniFile(file).ReadString("Ftp", "ConsolePassword", ""), console);

    server.Start();
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(server.Process().Stderr().find("ClientPassword"), std::string::npos)
        << server.Process().Stderr();
}

// A database that cannot be opened at the start is used once it can be.
TEST(VLServerProcessTest, DatabaseThatComesBackIsTakenUp) {
    test::TestServer server(
        "[DataBase]\nDBType=SQLite\nConnectString=Data Source=later/vl.db\n"
        "[Port]\nAppServerPort={APP}\nFtpServerPort={FTP}\n");
    server.Start();
    EXPECT_FALSE(std::filesystem::exists(server.Home() / "Printers.Dat"));
    std::filesystem::create_directory(server.Home() / "later");
    test::ChildProcess setup({VLSERVER_PATH, "--setup"}, server.Environment(),
                             server.Home() / "later");
    ASSERT_EQ(setup.WaitExit(test::kPatience), 0) << setup.Stderr();
    // Tried again every 5 s.
    EXPECT_TRUE(
        test::Eventually([&] { return std::filesystem::exists(server.Home() / "Printers.Dat"); }));
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_NE(server.Process().Stdout().find("VLServer: the database can be used now"),
              std::string::npos);
}

// A second server on the same folder and ports says which port is taken, and
// leaves the first one's log, FTP and discovery alone.
TEST(VLServerProcessTest, SecondServerOnATakenPortNamesItAndTouchesNothing) {
    test::TestServer server;
    server.Start({"--setup"});
    ASSERT_EQ(server.Process().WaitExit(test::kPatience), 0) << server.Process().Stderr();
    server.Start();
    const std::string log = server.Home() / "Logs/Logs.txt";
    const std::string logBefore = test::ReadFile(log);

    test::TempDir output;
    test::ChildProcess second({VLSERVER_PATH}, server.Environment(), output.Path());
    EXPECT_EQ(second.WaitExit(test::kPatience), 1);
    EXPECT_NE(second.Stderr().find("VLServer: the remote-method port " +
                                   std::to_string(server.AppPort()) +
                                   " on 0.0.0.0 ([Port] AppServerPort of " + server.Home().Path() +
                                   "/Config.ini) cannot be bound: "),
              std::string::npos)
        << second.Stderr();
    EXPECT_NE(second.Stderr().find("another VLServer"), std::string::npos);
    EXPECT_EQ(second.Stderr().find("FTP"), std::string::npos) << second.Stderr();
    EXPECT_EQ(second.Stderr().find("discovery"), std::string::npos) << second.Stderr();
    EXPECT_EQ(test::ReadFile(log), logBefore);
    EXPECT_FALSE(server.Tray().Receive(300ms));  // nothing started

    // The first one still answers discovery.
    EXPECT_EQ(test::AskUdp(server.DiscoveryPort(), "GET_SERVER_IP", test::kPatience),
              "RESULT_SERVER_IP&" + std::to_string(server.AppPort()) + "$" +
                  std::to_string(server.FtpPort()));
    EXPECT_EQ(server.Stop(), 0);
}

TEST(VLServerProcessTest, InstallAndUninstallWriteAndRemoveTheUnit) {
    test::TestServer server;
    const std::string unit = server.Home() / "vellumark.service";

    // The discovery port is held, so a responder started by --install would
    // say so on stderr.
    const int held = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(server.DiscoveryPort());
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    server.Start({"--install"});
    EXPECT_EQ(server.Process().WaitExit(test::kPatience), 0) << server.Process().Stderr();
    EXPECT_EQ(server.Process().Stderr(), "");
    ::close(held);
    std::string text = test::ReadFile(unit);
    EXPECT_NE(text.find("ExecStart=\"" VLSERVER_PATH "\""), std::string::npos) << text;
    EXPECT_NE(text.find("VL_HOME=" + server.Home().Path()), std::string::npos);
    EXPECT_FALSE(server.Tray().Receive(200ms));  // the service did not run

    server.Start({"--uninstall"});
    EXPECT_EQ(server.Process().WaitExit(test::kPatience), 0);
    EXPECT_FALSE(std::filesystem::exists(unit));
}

// ---- at the descriptor limit ----

int ConnectLoopback(unsigned short port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One message out, the answer back; nothing when none comes within the wait.
std::optional<json> Exchange(int fd, const json& message, std::chrono::milliseconds wait) {
    const std::string frame = EncodeFrame(message);
    if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(frame.size())) {
        return std::nullopt;
    }
    TFrameDecoder decoder;
    json answer;
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!decoder.Next(answer)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        char buffer[4096];
        ssize_t n = 0;
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1 ||
            (n = ::recv(fd, buffer, sizeof buffer, 0)) <= 0) {
            return std::nullopt;
        }
        decoder.Feed(buffer, static_cast<size_t>(n));
    }
    return answer;
}

bool Admitted(int fd) {
    auto answer = Exchange(
        fd,
        {{"op", "connect"}, {"props", {{"User_Name", kDefaultClientUserName}, {"Password", ""}}}},
        test::kPatience);
    return answer && answer->value("ok", false);
}

bool Answers(int fd) {
    auto answer = Exchange(fd,
                           {{"op", "call"},
                            {"id", 1},
                            {"method", "TConfigChange.CRC32_Printers"},
                            {"args", json::array()}},
                           test::kPatience);
    return answer && answer->value("ok", false);
}

TEST(VLServerProcessTest, AtTheDescriptorLimitAcceptingPausesAndAdmittedClientsGoOn) {
    test::TestServer server;
    server.Start({"--setup"});
    ASSERT_EQ(server.Process().WaitExit(test::kPatience), 0) << server.Process().Stderr();
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    const rlim_t hard = own.rlim_max;
    const rlim_t soft = std::min<rlim_t>(hard, 1024);
    server.SetLauncher({"/usr/bin/prlimit",
                        "--nofile=" + std::to_string(soft) + ":" + std::to_string(hard), "--"});
    server.Start();
    const int pid = server.Process().Pid();
    rlimit started{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &started), 0);
    EXPECT_EQ(started.rlim_cur, hard);  // raised to the hard limit at start

    int admitted = ConnectLoopback(server.AppPort());
    ASSERT_TRUE(Admitted(admitted));
    ASSERT_TRUE(Answers(admitted));
    const std::string log = server.Home() / "Logs/Logs.txt";
    auto episodes = [&] {
        return test::Occurrences(test::ReadFile(log), "] [7801] Error:Accepting remote-method");
    };

    // Room for a few more descriptors, then more connections than fit.
    std::vector<int> waiting;
    const size_t base = test::OpenDescriptors(pid);
    auto exhaust = [&] {
        const size_t limit = test::OpenDescriptors(pid) + 6;
        test::SetOpenFilesLimit(pid, limit);
        for (int i = 0; i < 16; ++i) {
            waiting.push_back(ConnectLoopback(server.AppPort()));
            ASSERT_GE(waiting.back(), 0);
        }
        ASSERT_TRUE(test::Eventually([&] { return test::OpenDescriptors(pid) >= limit; }));
    };
    exhaust();
    const double before = test::CpuSeconds(pid);
    std::this_thread::sleep_for(1s);
    EXPECT_LT(test::CpuSeconds(pid) - before, 0.25) << "CPU seconds in one second at the limit";
    EXPECT_TRUE(Answers(admitted));
    EXPECT_EQ(episodes(), 1) << test::ReadFile(log);

    // Descriptors free again: the waiting connections are taken and served.
    test::SetOpenFilesLimit(pid, test::OpenDescriptors(pid) + 256);
    EXPECT_TRUE(Admitted(waiting.back()));
    for (int fd : waiting) {
        ::close(fd);
    }
    waiting.clear();
    ASSERT_TRUE(test::Eventually([&] { return test::OpenDescriptors(pid) <= base; }));

    exhaust();  // a new episode writes a new line
    EXPECT_TRUE(test::Eventually([&] { return episodes() == 2; })) << test::ReadFile(log);
    EXPECT_TRUE(Answers(admitted));
    for (int fd : waiting) {
        ::close(fd);
    }
    ::close(admitted);
    EXPECT_EQ(server.Stop(), 0) << server.Process().Stderr();
}

// A server stopped between a delete's commit and its file removal leaves the
// deleted rows' captures behind: the next start removes those that are old
// enough, keeps the young and the named ones, and tells the count.
TEST(VLServerProcessTest, CapturesOfDeletedRowsAreSweptAtTheStart) {
    test::TestServer server;
    server.Start({"--setup"});
    ASSERT_EQ(server.Process().WaitExit(test::kPatience), 0) << server.Process().Stderr();
    const std::string home = server.Home().Path() + "/";
    {
        test::ScopedEnv logHome("VL_HOME", server.Home().Path());
        const TConnData settings = LoadConnData(home);
        TDM dm(settings, BuildSharedSettings(settings), home);
        auto lease = dm.Database().Acquire();
        *lease << "INSERT INTO PrintLogs (JobID, ImgFileName) VALUES ('kept', 'KE0001.jpg'), "
                  "('gone1', 'OR0001.jpg'), ('gone2', 'OR0002.jpg'), ('gone3', 'YO0001.jpg')";
        *lease << "DELETE FROM PrintLogs WHERE JobID LIKE 'gone%'";
    }
    auto capture = [&](const std::string& name) {
        return std::filesystem::path(home) / "content" / name.substr(0, 2) / name;
    };
    for (auto [name, age] : {std::pair{"KE0001.jpg", 30h}, std::pair{"OR0001.jpg", 30h},
                             std::pair{"OR0002.jpg", 48h}, std::pair{"YO0001.jpg", 2h}}) {
        std::filesystem::create_directories(capture(name).parent_path());
        test::WriteFile(capture(name), "image bytes");
        std::filesystem::last_write_time(capture(name),
                                         std::filesystem::file_time_type::clock::now() - age);
    }

    server.Start();
    EXPECT_TRUE(test::Eventually([&] {
        return !std::filesystem::exists(capture("OR0001.jpg")) &&
               !std::filesystem::exists(capture("OR0002.jpg"));
    })) << test::ReadFile(home + "Logs/Logs.txt")
        << server.Process().Stderr();
    EXPECT_TRUE(std::filesystem::exists(capture("KE0001.jpg")));
    EXPECT_TRUE(std::filesystem::exists(capture("YO0001.jpg")));
    EXPECT_TRUE(test::Eventually([&] {
        return test::ReadFile(home + "Logs/Logs.txt")
                   .find("[7835] Error:2 capture files that no print-log row names") !=
               std::string::npos;
    })) << test::ReadFile(home + "Logs/Logs.txt");
    EXPECT_EQ(server.Stop(), 0) << server.Process().Stderr();
}

TEST(VLServerProcessTest, CommandLineErrors) {
    test::TestServer server;
    server.Start({"--help"});
    EXPECT_EQ(server.Process().WaitExit(test::kPatience), 0);
    EXPECT_NE(server.Process().Stdout().find("Usage: VLServer"), std::string::npos);

    for (const char* key : {"[DataBase] DBType", "[DataBase] ConnectString", "[Port] AppServerPort",
                            "[Port] FtpServerPort", "[PrintContent] Path",
                            "[Security] ClientPassword", "[Security] ConsoleKey", "[Ftp] Password",
                            "[Ftp] ConsolePassword", "[Ftp] PassivePorts", "docs/deploy.md"}) {
        EXPECT_NE(server.Process().Stdout().find(key), std::string::npos) << key;
    }

    server.Start({"--bogus"});
    EXPECT_EQ(server.Process().WaitExit(test::kPatience), 2);
    EXPECT_NE(server.Process().Stderr().find("unknown option --bogus"), std::string::npos);

    // The agent simulator names the option and the value it refuses.
    struct {
        std::vector<std::string> args;
        const char* said;
    } agent[] = {
        {{"--server", "127.0.0.1:1", "--pages", "abc", "job"},
         "vlagent: --pages needs a whole number from 1, not \"abc\""},
        {{"--server", "127.0.0.1:1", "--agents", "0", "poll"},
         "vlagent: --agents needs a whole number from 1, not \"0\""},
        {{"--server", "nowhere", "crc"}, "vlagent: --server needs HOST:PORT, not \"nowhere\""},
        {{"--server", "127.0.0.1:1", "--bogus", "crc"}, "vlagent: unknown option --bogus"},
    };
    for (const auto& c : agent) {
        std::vector<std::string> argv{VLAGENT_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        test::TempDir output;
        test::ChildProcess run(argv, {}, output.Path());
        EXPECT_EQ(run.WaitExit(test::kPatience), 2) << c.said;
        EXPECT_EQ(run.Stderr(), std::string(c.said) + " (vlagent --help lists the options)\n");
    }
}

}  // namespace
}  // namespace vl
