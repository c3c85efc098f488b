/*
 * Launches the server and agent executables as child processes over temporary homes and judges
 * each run by exit codes, stdout, stderr, the log file and tray messages. The tests cover setup
 * followed by a service run, stderr lines for broken settings, secrets written once by setup, a
 * database taken up once it appears, a refused second instance, and unit install and uninstall.
 * They also cover paused accepting at the descriptor limit, the sweep of leftover capture files at
 * start and by command, and command-line errors. The helpers in the middle open loopback
 * connections and exchange framed JSON messages, so the remote-method port can be used directly.
 */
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
    // --setup creates the tables and exits by itself. The service start that follows relies on
    // those tables.
    server.Start({"--setup"});
    ASSERT_EQ(server.Process().WaitExit(test::kPatience), 0) << server.Process().Stderr();
    EXPECT_NE(server.Process().Stdout().find("Created the tables"), std::string::npos);
    // Setup alone leaves the flag at -1, so the 1 seen later can only have been written by the
    // service run.
    ASSERT_EQ(server.ReadFlag(), -1);
    server.Start();  // waits for the first 4079
    // These files appear in the home only once the started server has used the database.
    for (const char* file : {"Printers.Dat", "PrinterGroup.Dat", "MonitorPort.Dat", "PageMark.Dat",
                             "WaterMark.Dat", "InkSave.Dat"}) {
        EXPECT_TRUE(std::filesystem::exists(server.Home() / file)) << file;
    }
    // The flag is written just after the message is posted.
    EXPECT_TRUE(test::Eventually([&] { return server.ReadFlag() == 1; }));
    // The discovery answer carries the remote-method port after & and the FTP port after $, the
    // same ports the running server was configured with.
    EXPECT_EQ(test::AskUdp(server.DiscoveryPort(), "GET_SERVER_IP", test::kPatience),
              "RESULT_SERVER_IP&" + std::to_string(server.AppPort()) + "$" +
                  std::to_string(server.FtpPort()));

    EXPECT_EQ(server.Stop(), 0);
    // Stopping also sends the tray a message, and the flag keeps its value of 1 afterwards.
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
    // Nothing listens on this loopback port, so the MySQL connection is refused and the mysql down
    // case needs no database server.
    const std::string mysql = "[DataBase]\nDBType=MySQL\nConnectString=Server=127.0.0.1;Port=" +
                              std::to_string(test::FreeLoopbackPort(SOCK_STREAM)) +
                              ";Database=vellumark;Uid=vl\n";
    // Written keeps the Config.ini the test server wrote. Missing removes it. Folder removes it
    // and puts a directory of the same name in its place.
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
    // Each case gets a fresh home, and {HOME} in the expected text is replaced by that home's path
    // before the search.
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
        // Cases that keep running are ended by Stop and must exit 0. The others must end by
        // themselves with the case's code.
        if (c.exitCode != 0) {
            EXPECT_EQ(server.Process().WaitExit(test::kPatience), c.exitCode);
        } else {
            EXPECT_EQ(server.Stop(), 0);
        }
        const std::string err = server.Process().Stderr();
        // Cases whose expected text ends at a colon match only that prefix, because the system's
        // error text follows it.
        EXPECT_NE(err.find(said), std::string::npos) << err;
        // None of the running cases sets a [Security] section, so each must also report the empty
        // ClientPassword on stderr.
        if (c.exitCode == 0) {
            EXPECT_NE(err.find("VLServer: [Security] ClientPassword of " + server.Home().Path() +
                               "/Config.ini is empty: any host can log in as an agent"),
                      std::string::npos)
                << err;
        }
    }
}

// The secrets are written where they are missing, once, keeping the file's
// mode; a file its group or others may read is told, as it now holds them.
TEST(VLServerProcessTest, SetupWritesTheMissingSecretsOnce) {
    // Runs once with a mode that lets the group read the file and once with the owner alone. Setup
    // must leave either mode as it found it.
    for (const auto mode : {std::filesystem::perms(0640), std::filesystem::perms(0600)}) {
        SCOPED_TRACE(static_cast<int>(mode));
        test::TestServer server;
        const std::string file = server.Home() / "Config.ini";
        std::filesystem::permissions(file, mode);
        struct Said {
            std::string out, err;
        };
        // Each setup run gets its own temporary working folder and returns what the process
        // printed on stdout and stderr.
        auto setup = [&] {
            test::TempDir output;
            test::ChildProcess run({VLSERVER_PATH, "--setup"}, server.Environment(), output.Path());
            EXPECT_EQ(run.WaitExit(test::kPatience), 0) << run.Stderr();
            return Said{run.Stdout(), run.Stderr()};
        };
        const Said said = setup();
        // The first setup reports each of the four keys it wrote into the file.
        for (const char* key : {"[Security] ClientPassword", "[Ftp] Password",
                                "[Ftp] ConsolePassword", "[Security] ConsoleKey"}) {
            EXPECT_NE(
                said.out.find(std::string("Wrote a random ") + key + " into " + file + "; copy it"),
                std::string::npos)
                << said.out;
        }
        const std::string warning = file +
                                    " holds secrets now, yet its group or others may read it "
                                    "(mode 0640): make it its owner's alone with chmod 600 " +
                                    file;
        const std::string log = test::ReadFile(server.Home() / "Logs/Logs.txt");
        // Only the group-readable mode draws the warning. It appears on stderr with the --setup
        // prefix and in the log under its own code.
        if (mode == std::filesystem::perms(0640)) {
            EXPECT_NE(said.err.find("VLServer --setup: " + warning + "\n"), std::string::npos)
                << said.err;
            EXPECT_NE(log.find("[9000] Warnning:" + warning), std::string::npos) << log;
        } else {
            EXPECT_EQ(said.err.find("holds secrets"), std::string::npos) << said.err;
            EXPECT_EQ(log.find("holds secrets"), std::string::npos) << log;
        }
        const TIniFile ini(file);
        const std::string client = ini.ReadString("Security", "ClientPassword", "");
        const std::string ftp = ini.ReadString("Ftp", "Password", "");
        const std::string console = ini.ReadString("Ftp", "ConsolePassword", "");
        // Each secret read back is 32 characters, and none of the pairs compared here are equal.
        EXPECT_EQ(client.size(), 32u);
        EXPECT_EQ(ftp.size(), 32u);
        EXPECT_EQ(console.size(), 32u);
        EXPECT_NE(client, ftp);
        EXPECT_NE(console, ftp);  // the agents' password does not open the console's login
        const std::string key = ini.ReadString("Security", "ConsoleKey", "");
        EXPECT_EQ(key.size(), 32u);
        EXPECT_NE(key, client);
        EXPECT_EQ(ini.ReadString("DataBase", "DBType", ""), "SQLite");
        // Writing the secrets leaves the file's mode exactly as it was set before setup.
        EXPECT_EQ(std::filesystem::status(file).permissions(), mode);

        const Said again = setup();  // kept, not made again, and not told again
        EXPECT_EQ(again.out.find("Wrote"), std::string::npos);
        EXPECT_EQ(again.err.find("holds secrets"), std::string::npos) << again.err;
        EXPECT_EQ(TIniFile(file).ReadString("Security", "ClientPassword", ""), client);
        EXPECT_EQ(TIniFile(file).ReadString("Security", "ConsoleKey", ""), key);
        EXPECT_EQ(TIniFile(file).ReadString("Ftp", "ConsolePassword", ""), console);

        // With the secrets in place, a normal start prints nothing about ClientPassword on stderr.
        server.Start();
        EXPECT_EQ(server.Stop(), 0);
        EXPECT_EQ(server.Process().Stderr().find("ClientPassword"), std::string::npos)
            << server.Process().Stderr();
    }
}

// A database that cannot be opened at the start is used once it can be.
TEST(VLServerProcessTest, DatabaseThatComesBackIsTakenUp) {
    // The database sits in a folder that does not exist yet, so the start cannot open it but keeps
    // running and retrying.
    test::TestServer server(
        "[DataBase]\nDBType=SQLite\nConnectString=Data Source=later/vl.db\n"
        "[Port]\nAppServerPort={APP}\nFtpServerPort={FTP}\n");
    server.Start();
    // Printers.Dat is written only once the database is used, so its absence shows the first open
    // failed.
    EXPECT_FALSE(std::filesystem::exists(server.Home() / "Printers.Dat"));
    std::filesystem::create_directory(server.Home() / "later");
    // Once the folder exists, setup runs with the server's environment and creates the database
    // the running server keeps trying to open.
    test::ChildProcess setup({VLSERVER_PATH, "--setup"}, server.Environment(),
                             server.Home() / "later");
    ASSERT_EQ(setup.WaitExit(test::kPatience), 0) << setup.Stderr();
    // Tried again every 5 s.
    EXPECT_TRUE(
        test::Eventually([&] { return std::filesystem::exists(server.Home() / "Printers.Dat"); }));
    EXPECT_EQ(server.Stop(), 0);
    // Taking the database up is reported on stdout once it succeeds.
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
    // Snapshot of the first server's log, used to show that the second instance appends nothing to
    // it.
    const std::string logBefore = test::ReadFile(log);

    test::TempDir output;
    // Same environment, so the second instance has the same home, config and ports.
    test::ChildProcess second({VLSERVER_PATH}, server.Environment(), output.Path());
    EXPECT_EQ(second.WaitExit(test::kPatience), 1);
    EXPECT_NE(second.Stderr().find("VLServer: the remote-method port " +
                                   std::to_string(server.AppPort()) +
                                   " on 0.0.0.0 ([Port] AppServerPort of " + server.Home().Path() +
                                   "/Config.ini) cannot be bound: "),
              std::string::npos)
        << second.Stderr();
    // The message hints at another instance and mentions neither FTP nor discovery, since the
    // second process never reaches them.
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
    // The discovery port is held on loopback before --install runs. The empty stderr checked below
    // therefore shows that the install never tried to start a responder.
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    server.Start({"--install"});
    EXPECT_EQ(server.Process().WaitExit(test::kPatience), 0) << server.Process().Stderr();
    EXPECT_EQ(server.Process().Stderr(), "");
    ::close(held);
    std::string text = test::ReadFile(unit);
    // VLSERVER_PATH is a string literal joined into the quoted text, so the unit must name this
    // very binary.
    EXPECT_NE(text.find("ExecStart=\"" VLSERVER_PATH "\""), std::string::npos) << text;
    EXPECT_NE(text.find("VL_HOME=" + server.Home().Path()), std::string::npos);
    EXPECT_FALSE(server.Tray().Receive(200ms));  // the service did not run

    server.Start({"--uninstall"});
    EXPECT_EQ(server.Process().WaitExit(test::kPatience), 0);
    // --uninstall deletes the unit file that --install wrote into the home.
    EXPECT_FALSE(std::filesystem::exists(unit));
}

// ---- at the descriptor limit ----

int ConnectLoopback(unsigned short port) {
    // Returns the connected descriptor, or -1 after closing the socket when connect fails.
    // Close-on-exec keeps these sockets out of the child processes the tests start.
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
    // A partial send counts as failure. MSG_NOSIGNAL turns a closed peer into an error return
    // rather than a SIGPIPE that would end the test process.
    const std::string frame = EncodeFrame(message);
    if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(frame.size())) {
        return std::nullopt;
    }
    TFrameDecoder decoder;
    json answer;
    const auto until = std::chrono::steady_clock::now() + wait;
    // Reads until the decoder yields one whole frame. Any bytes past that frame are dropped along
    // with the decoder.
    while (!decoder.Next(answer)) {
        // The wait is one deadline for the whole exchange: each poll gets only the time still
        // left, so a peer sending in small pieces cannot stretch it.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        char buffer[4096];
        ssize_t n = 0;
        // Gives up when the time is used up, when poll reports no readable data, or when recv
        // returns 0 for a closed peer or a negative error.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1 ||
            (n = ::recv(fd, buffer, sizeof buffer, 0)) <= 0) {
            return std::nullopt;
        }
        decoder.Feed(buffer, static_cast<size_t>(n));
    }
    return answer;
}

// Logs in as the default client user with an empty password. Returns true only if an answer
// arrives in time with ok set to true, and a missing ok field counts as false.
bool Admitted(int fd) {
    auto answer = Exchange(
        fd,
        {{"op", "connect"}, {"props", {{"User_Name", kDefaultClientUserName}, {"Password", ""}}}},
        test::kPatience);
    return answer && answer->value("ok", false);
}

// Makes one argument-less remote call on a connection that Admitted already logged in. An ok
// answer shows the server still serves that client.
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
    // Starts the server under prlimit with the soft limit at most 1024 and the hard limit
    // unchanged, so the server's raise at start can be seen. With a hard limit of 4096 the soft
    // limit is 1024, and 4096 is expected afterwards; with a hard limit below 1024 the two limits
    // are equal.
    const rlim_t soft = std::min<rlim_t>(hard, 1024);
    server.SetLauncher({"/usr/bin/prlimit",
                        "--nofile=" + std::to_string(soft) + ":" + std::to_string(hard), "--"});
    server.Start();
    const int pid = server.Process().Pid();
    rlimit started{};
    // A null new limit makes prlimit only read the running server's current limits.
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &started), 0);
    EXPECT_EQ(started.rlim_cur, hard);  // raised to the hard limit at start

    int admitted = ConnectLoopback(server.AppPort());
    ASSERT_TRUE(Admitted(admitted));
    ASSERT_TRUE(Answers(admitted));
    const std::string log = server.Home() / "Logs/Logs.txt";
    // Counts log lines about failing to accept remote-method connections. The test expects one
    // line per episode, not per failed accept.
    auto episodes = [&] {
        return test::Occurrences(test::ReadFile(log), "] [7801] Error:Accepting remote-method");
    };

    // Room for a few more descriptors, then more connections than fit.
    std::vector<int> waiting;
    // The descriptor count while only the admitted client is connected, the level the server must
    // return to.
    const size_t base = test::OpenDescriptors(pid);
    auto exhaust = [&] {
        // Six above the current count leaves room for only a few of the sixteen connections; the
        // rest are connected but not yet accepted. For example, 40 open descriptors give a limit
        // of 46.
        const size_t limit = test::OpenDescriptors(pid) + 6;
        test::SetOpenFilesLimit(pid, limit);
        for (int i = 0; i < 16; ++i) {
            waiting.push_back(ConnectLoopback(server.AppPort()));
            ASSERT_GE(waiting.back(), 0);
        }
        // Waits until the server has actually filled its descriptors up to the limit before
        // measuring anything.
        ASSERT_TRUE(test::Eventually([&] { return test::OpenDescriptors(pid) >= limit; }));
    };
    exhaust();
    const double before = test::CpuSeconds(pid);
    std::this_thread::sleep_for(1s);
    // Less than a quarter of a CPU second during a one-second sleep shows the server is not
    // spinning on accept while no descriptor is free.
    EXPECT_LT(test::CpuSeconds(pid) - before, 0.25) << "CPU seconds in one second at the limit";
    EXPECT_TRUE(Answers(admitted));
    // However many accepts fail while at the limit, a single log line is written.
    EXPECT_EQ(episodes(), 1) << test::ReadFile(log);

    // Descriptors free again: the waiting connections are taken and served.
    test::SetOpenFilesLimit(pid, test::OpenDescriptors(pid) + 256);
    EXPECT_TRUE(Admitted(waiting.back()));
    for (int fd : waiting) {
        ::close(fd);
    }
    waiting.clear();
    // Closing the waiting sockets must bring the server back to its earlier count before the
    // second episode can be told apart.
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

// Rows written into the print log of the server in home while it is stopped:
// key and image name.
void AddLogRows(const std::string& home,
                const std::vector<std::pair<std::string, std::string>>& rows) {
    // VL_HOME points at the given home for as long as logHome lives, while the data module below
    // opens that home's database.
    test::ScopedEnv logHome("VL_HOME", home);
    const TConnData settings = LoadConnData(home + "/");
    TDM dm(settings, BuildSharedSettings(settings), home + "/");
    auto lease = dm.Database().Acquire();
    // Only JobID and ImgFileName are given, which is enough for a row to name an image file.
    for (const auto& [key, image] : rows) {
        *lease << "INSERT INTO PrintLogs (JobID, ImgFileName) VALUES (:k, :i)", soci::use(key),
            soci::use(image);
    }
}

// Stops the server and forgets what it told the tray meanwhile, so that the
// next start waits for its own message.
std::optional<int> StopAndForget(test::TestServer& server) {
    const auto code = server.Stop();
    // Drains every queued tray message without waiting, so a stale message cannot satisfy the next
    // start.
    while (server.Tray().Receive(0ms)) {
    }
    return code;
}

std::filesystem::path CaptureFile(const test::TempDir& home, const std::string& name) {
    // Captures are stored under a subfolder named by the first two characters of the name, for
    // example content/SW/SW0001.jpg.
    return std::filesystem::path(home.Path()) / "content" / name.substr(0, 2) / name;
}

void WriteCapture(const test::TempDir& home, const std::string& name, std::chrono::hours age) {
    test::WriteFile(CaptureFile(home, name), "image bytes");
    // The backdated write time makes the file count as old for the sweep, which keeps young files.
    std::filesystem::last_write_time(CaptureFile(home, name),
                                     std::filesystem::file_time_type::clock::now() - age);
}

// A server stopped between a delete's commit and its file removal leaves the
// deleted rows' captures behind: the next start removes those that are old
// enough, and keeps the young ones and those a row names, also by the last
// part of a name with a folder in it, as the agent's upload stored it.
TEST(VLServerProcessTest, CapturesOfDeletedRowsAreSweptAtTheStart) {
    const std::string ftpPassword = "Sweep-Ftp-Secret-77";
    test::TestServer server(test::TestServer::DefaultConfig() + "[Ftp]\nPassword=" + ftpPassword +
                            "\n");
    server.Start({"--setup"});
    ASSERT_EQ(server.Process().WaitExit(test::kPatience), 0) << server.Process().Stderr();
    const test::TempDir& home = server.Home();

    server.Start();
    {
        // The job names its image with a folder, sub/SW0001.jpg. The FTP upload to that path is
        // still stored by its last part, as the check after the stop shows.
        test::ChildProcess job(
            {VLAGENT_PATH, "--server", "127.0.0.1:" + std::to_string(server.AppPort()), "job",
             "--image", "sub/SW0001.jpg"},
            {}, home.Path());
        ASSERT_EQ(job.WaitExit(test::kPatience), 0) << job.Stderr();
        test::WriteFile(home / "page.jpg", "the printed page");
        test::ChildProcess upload(
            {"/usr/bin/curl", "-sS", "-u", "PC01:" + ftpPassword, "-T", home / "page.jpg",
             "ftp://127.0.0.1:" + std::to_string(server.FtpPort()) + "/sub/SW0001.jpg"},
            {}, home.Path());
        ASSERT_EQ(upload.WaitExit(test::kPatience), 0) << upload.Stderr();
    }
    ASSERT_EQ(StopAndForget(server), 0) << server.Process().Stderr();
    ASSERT_EQ(test::ReadFile(CaptureFile(home, "SW0001.jpg")), "the printed page");

    std::vector<std::pair<std::string, std::string>> rows;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "KE" + std::to_string(1000 + i) + ".jpg";
        rows.push_back({"kept" + std::to_string(i), name});
        // Twenty old captures, each named by a row that is added while the server is stopped.
        WriteCapture(home, name, 30h);
    }
    AddLogRows(home.Path(), rows);
    // SW0001.jpg is made old too, so only its row, naming it as sub/SW0001.jpg, can keep it.
    std::filesystem::last_write_time(CaptureFile(home, "SW0001.jpg"),
                                     std::filesystem::file_time_type::clock::now() - 30h);
    WriteCapture(home, "OR0001.jpg", 30h);  // their rows were deleted
    WriteCapture(home, "OR0002.jpg", 48h);
    WriteCapture(home, "YO0001.jpg", 2h);  // too young to say

    server.Start();
    const std::string log = home / "Logs/Logs.txt";
    // OR0001 and OR0002 are old and named by no row, so exactly two are removed. YO0001, at 2
    // hours, is too young, and the named files stay.
    EXPECT_TRUE(test::Eventually([&] {
        return test::ReadFile(log).find(
                   "[7835] Error:2 capture files that no print-log row names") != std::string::npos;
    })) << test::ReadFile(log);
    EXPECT_FALSE(std::filesystem::exists(CaptureFile(home, "OR0001.jpg")));
    EXPECT_FALSE(std::filesystem::exists(CaptureFile(home, "OR0002.jpg")));
    for (const auto& [key, name] : rows) {
        EXPECT_TRUE(std::filesystem::exists(CaptureFile(home, name))) << name;
    }
    EXPECT_TRUE(std::filesystem::exists(CaptureFile(home, "SW0001.jpg")));
    EXPECT_TRUE(std::filesystem::exists(CaptureFile(home, "YO0001.jpg")));
    EXPECT_EQ(server.Stop(), 0) << server.Process().Stderr();
}

// A new database, then another one, on a capture folder whose rows live
// elsewhere: the starts keep every capture and warn; --sweep-captures then
// takes the unnamed ones when the operator says they are left over.
TEST(VLServerProcessTest, StartsOverAnotherDatabasesCapturesKeepThem) {
    test::TestServer server;
    server.Start({"--setup"});
    ASSERT_EQ(server.Process().WaitExit(test::kPatience), 0) << server.Process().Stderr();
    const test::TempDir& home = server.Home();
    const std::string log = home / "Logs/Logs.txt";
    std::vector<std::string> captures;
    // Fifty captures, each 30 hours old. At first the print log has no rows naming any of them.
    for (int i = 0; i < 50; ++i) {
        captures.push_back("CA" + std::to_string(1000 + i) + ".jpg");
        WriteCapture(home, captures.back(), 30h);
    }
    auto left = [&] {
        std::size_t count = 0;
        for (const auto& name : captures) {
            count += std::filesystem::exists(CaptureFile(home, name)) ? 1 : 0;
        }
        return count;
    };
    // Each start keeps all 50 and writes its warning. The first start has no rows at all. The
    // second has one row naming CA1000.jpg, leaving 49 of 50 unnamed, more than a tenth.
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> rows;  // added before the start
        std::string warning;
    } starts[] = {
        {"a new database",
         {},
         "[7835] Warnning:The sweep of capture files removed none: the print log has no rows, "
         "yet " +
             home.Path() + "/content/ holds 50 captures last written over 24 hours ago"},
        {"another database",
         {{"job-1", "CA1000.jpg"}},
         "[7835] Warnning:The sweep of capture files removed none: 49 of the 50 captures in " +
             home.Path() +
             "/content/ last written over 24 hours ago are named by no print-log row, more "
             "than a tenth of them"},
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(start.what);
        // Rows accumulate across the starts, because the same home and database are reused.
        AddLogRows(home.Path(), start.rows);
        server.Start();
        EXPECT_TRUE(test::Eventually([&] {
            return test::ReadFile(log).find(start.warning) != std::string::npos;
        })) << test::ReadFile(log);
        EXPECT_EQ(left(), 50u);
        EXPECT_EQ(StopAndForget(server), 0) << server.Process().Stderr();
    }
    EXPECT_NE(test::ReadFile(log).find("remove them with VLServer --sweep-captures (run as the "
                                       "service's user, with its VL_HOME)"),
              std::string::npos);

    // The command removes the 49 unnamed files and keeps CA1000.jpg, which the row added for the
    // second start names.
    test::ChildProcess sweep({VLSERVER_PATH, "--sweep-captures"}, server.Environment(),
                             home.Path());
    EXPECT_EQ(sweep.WaitExit(test::kPatience), 0) << sweep.Stderr();
    EXPECT_EQ(sweep.Stdout(), "Removed 49 files that no print-log row names from " + home.Path() +
                                  "/content/ (of 50 captures last written over 24 hours ago, "
                                  "1 are named and kept).\n");
    EXPECT_EQ(left(), 1u);
    EXPECT_TRUE(std::filesystem::exists(CaptureFile(home, "CA1000.jpg")));
}

TEST(VLServerProcessTest, CommandLineErrors) {
    test::TestServer server;
    server.Start({"--help"});
    // --help exits 0 and lists every settings key and the deployment notes, checked one by one
    // below.
    EXPECT_EQ(server.Process().WaitExit(test::kPatience), 0);
    EXPECT_NE(server.Process().Stdout().find("Usage: VLServer"), std::string::npos);

    for (const char* key : {"[DataBase] DBType", "[DataBase] ConnectString", "[Port] AppServerPort",
                            "[Port] FtpServerPort", "[PrintContent] Path",
                            "[Security] ClientPassword", "[Security] ConsoleKey", "[Ftp] Password",
                            "[Ftp] ConsolePassword", "[Ftp] PassivePorts", "docs/deploy.md"}) {
        EXPECT_NE(server.Process().Stdout().find(key), std::string::npos) << key;
    }

    server.Start({"--bogus"});
    // An unknown server option exits with code 2 and names the option on stderr.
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
    // Each refused agent command exits 2, and stderr holds exactly the message naming the option
    // and its value, followed by the same help hint.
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
