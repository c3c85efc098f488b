/*
 * Tests the client's server connection: the parsing of discovery replies, the port probe and its
 * timing, how logins and VL.ini fill a new connection, and CheckServerOnLine against a real
 * server. The fixture starts that server and points VL_INI_DIR and VL_DISCOVERY_ADDR at a
 * temporary folder and at loopback, so each test chooses between VL.ini and discovery by writing
 * or removing the file. Low-level helpers build loopback addresses, count open descriptors and
 * make a port that never answers, so elapsed time tells a refused connection from a silent one.
 * Several tests compare descriptor counts before and after to show that failed checks close what
 * they opened.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "client/ServerConn.h"
#include "common/IniFiles.h"
#include "common/tests/ChildProcess.h"
#include "common/tests/DiscoveryStandIn.h"
#include "common/tests/TestSupport.h"
#include "server/testsupport/ServerFixture.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The fixture's server takes this as its console FTP password, kAgentFtpPassword as its agent FTP
// password and kClientPassword as the client login; EachPeerLogsInToFtpWithItsOwnPassword crosses
// the two FTP passwords.
const std::string kFtpPassword = "conn-test-ftp-3b7e";  // the console's
const std::string kAgentFtpPassword = "conn-test-agent-ftp-60c4";
const std::string kClientPassword = "conn-test-client-91d2";

// Whole milliseconds on the steady clock, so a change of the wall clock cannot skew the timing
// expectations.
long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The directory iterator holds a descriptor of its own while it lists, but it does so on every
// call, so counts taken at different times still compare evenly.
int OpenDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// Port and address in network byte order; port 0 lets bind pick a free port, which PortOf then
// reads back.
sockaddr_in Loopback(unsigned short port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

unsigned short PortOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// A loopback port that neither accepts nor refuses: its listener's queue is
// full and never drained, so the kernel drops every further SYN.
class SilentPort {
  public:
    // A nonblocking connect that returns 0 has completed and another filler is tried; otherwise
    // poll waits 200 ms for the connect to finish or fail. A poll that times out means the SYN was
    // dropped, so the queue is full and the constructor returns with that filler still pending.
    SilentPort() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Loopback(0);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 0) != 0) {
            throw std::runtime_error("cannot listen");
        }
        // At most eight fillers are tried. Each stays open in fillers_ for the object's life,
        // which keeps the queue full.
        for (int i = 0; i < 8; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            fillers_.push_back(fd);
            sockaddr_in to = Loopback(Port());
            if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
                continue;
            }
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 200) == 0) {
                return;  // this one hangs: the queue is full
            }
        }
        throw std::runtime_error("the listener kept accepting");
    }
    // Closing the fillers and then the listener frees the port, so later tests cannot reach a
    // half-filled queue.
    ~SilentPort() {
        for (int fd : fillers_) {
            ::close(fd);
        }
        ::close(listener_);
    }
    unsigned short Port() const { return PortOf(listener_); }

  private:
    int listener_ = -1;
    std::vector<int> fillers_;
};

// The app port comes from the piece between the first "&" and the first "$", the FTP port from the
// text after that "$". A piece that is empty, not a number or beyond 32 bits gives 0. For example,
// "RESULT_SERVER_IP211$21" has no "&", so the first piece is the whole text before "$", which is
// not a number: app 0, ftp 21.
TEST(ServerConnReplyTest, PortsFromThePiecesAroundAmpersandAndDollar) {
    struct {
        const char* reply;
        int app, ftp;
    } cases[] = {
        {"RESULT_SERVER_IP&211$21", 211, 21},
        {"anything&211$21", 211, 21},  // the text before "&" is not looked at
        {"RESULT_SERVER_IP&0$0", 0, 0},
        {"RESULT_SERVER_IP", 0, 0},                  // neither separator
        {"21", 0, 21},                               // no "$": the whole text is the second piece
        {"RESULT_SERVER_IP&211", 0, 0},              // no "$"
        {"211$21", 211, 21},                         // no "&": the first piece starts the text
        {"RESULT_SERVER_IP211$21", 0, 21},           // ... and is not a number
        {"RESULT_SERVER_IP&$21", 0, 21},             // empty piece
        {"RESULT_SERVER_IP&211$", 211, 0},           // empty piece
        {"RESULT_SERVER_IP&2x1$21y", 0, 0},          // not numbers
        {"RESULT_SERVER_IP&211$21$9", 211, 0},       // only the first "$" cuts
        {"RESULT_SERVER_IP&1&2$21", 0, 21},          // only the first "&" cuts
        {"x$21&211", 0, 0},                          // "$" before "&"
        {"RESULT_SERVER_IP&99999999999$21", 0, 21},  // beyond 32 bits
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        // Both outputs start at -1, so every case also shows that the parser writes both of them,
        // zeros included.
        int app = -1, ftp = -1;
        ParseDiscoveryReply(c.reply, app, ftp);
        EXPECT_EQ(app, c.app) << c.reply;
        EXPECT_EQ(ftp, c.ftp) << c.reply;
    }
}

TEST(ServerConnProbeTest, OpenRefusedSilentAndUnknown) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    SilentPort silent;
    // Free when it was picked and with nothing listening on it, so a connect there is refused at
    // once.
    const int closedPort = test::FreeLoopbackPort(SOCK_STREAM);
    // The baseline is taken after every socket of the test is open, so only descriptors left by
    // IsPortOpen can change the count.
    const int before = OpenDescriptors();

    // The silent port must take at least 450 ms, the probe's whole wait; every other case must end
    // in under 400 ms. A port of 65536 plus the listener's port would reach the listener if it
    // were cut to 16 bits, so false shows the range is checked first.
    struct {
        const char* what;
        std::string host;
        int port;
        bool open;
        long long minMs, maxMs;
    } cases[] = {
        {"listening", "127.0.0.1", PortOf(listener), true, 0, 400},
        {"by name", "localhost", PortOf(listener), true, 0, 400},
        // Refused at once rather than after the whole wait.
        {"refused", "127.0.0.1", closedPort, false, 0, 400},
        {"no answer", "127.0.0.1", silent.Port(), false, 450, 2000},
        {"no host", "", PortOf(listener), false, 0, 400},
        {"port 0", "127.0.0.1", 0, false, 0, 400},
        {"port beyond 16 bits", "127.0.0.1", 65536 + PortOf(listener), false, 0, 400},
    };
    for (const auto& c : cases) {
        auto start = Clock::now();
        // Each case times exactly one IsPortOpen call.
        EXPECT_EQ(IsPortOpen(c.host, c.port), c.open) << c.what;
        long long ms = MillisecondsSince(start);
        EXPECT_GE(ms, c.minMs) << c.what;
        EXPECT_LT(ms, c.maxMs) << c.what;
    }
    // Open, refused, silent and invalid probes alike must have closed their sockets.
    EXPECT_EQ(OpenDescriptors(), before);
    ::close(listener);
}

TEST(ServerConnSetupTest, ClientLoginOnlyWhenCreatedWithZero) {
    TServerLogins logins;
    logins.ClientPassword = "pw";
    // Created with 0, the connection takes the client user name and password from the logins;
    // created with 1, it sets neither.
    TServerConn client(0, logins);
    // The default client user name, since the logins set only ClientPassword.
    EXPECT_EQ(client.SQLConn.Params["User_Name"], "WQZRTXK8305196");
    EXPECT_EQ(client.SQLConn.Params["Password"], "pw");

    TServerConn console(1, logins);
    EXPECT_EQ(console.SQLConn.Params.count("User_Name"), 0u);
    EXPECT_EQ(console.SQLConn.Params.count("Password"), 0u);
    // The login page's spelling names the same parameters.
    console.SQLConn.Params["USER_NAME"] = "Admin";
    console.SQLConn.Params["PassWord"] = "secret";
    console.SQLConn.Params["password"] = "secret2";
    EXPECT_EQ(console.SQLConn.Params.size(), 2u);
    EXPECT_EQ(console.SQLConn.Params["User_Name"], "Admin");
    EXPECT_EQ(console.SQLConn.Params["Password"], "secret2");

    // Every new connection, whatever its mode, starts with no address, zero ports and neither
    // connection open.
    for (const auto& conn : {&client, &console}) {
        EXPECT_EQ(conn->ServerIP, "");
        EXPECT_EQ(conn->ServerAppPort, 0);
        EXPECT_EQ(conn->ServerFtpPort, 0);
        EXPECT_FALSE(conn->SQLConn.Connected());
        EXPECT_FALSE(conn->FtpClient.Connected());
    }

    // FromConfig takes the FTP password from [Ftp] Password and the client login from [Security].
    // The FTP user name is not in the text and keeps its default, and an empty file leaves the
    // client user name at the same default the client mode uses.
    TServerLogins read = TServerLogins::FromConfig(TIniFile::FromText(
        "[Ftp]\nPassword=f\n[Security]\nClientPassword=c\nClientUserName=Other\n"));
    EXPECT_EQ(read.FtpUserName, "cnry");
    EXPECT_EQ(read.FtpPassword, "f");
    EXPECT_EQ(read.ClientPassword, "c");
    EXPECT_EQ(read.ClientUserName, "Other");
    EXPECT_EQ(TServerLogins::FromConfig(TIniFile()).ClientUserName, "WQZRTXK8305196");
}

TEST(ServerConnSetupTest, VLIniPlaceAndValues) {
    {
        // An empty VL_INI_DIR counts as unset and gives the fixed system folder.
        test::ScopedEnv unset("VL_INI_DIR", "");
        EXPECT_EQ(GetSystemPath(), "/etc/vellumark/");
    }
    test::TempDir dir;
    test::ScopedEnv env("VL_INI_DIR", dir.Path());
    // A set folder comes back with a trailing "/".
    EXPECT_EQ(GetSystemPath(), dir.Path() + "/");

    // The third case shows that section and key names ignore case, that values are trimmed, and
    // that a port that is not a number reads as 0.
    struct {
        const char* text;  // nullptr: no file
        const char* ip;
        int app, ftp;
    } cases[] = {
        {nullptr, "", 0, 0},
        {"[Server]\nIP=print-host\nAppServerPort=211\nFtpServerPort=21\n", "print-host", 211, 21},
        {"[server]\nip = 10.0.0.5 \nappserverport=abc\n", "10.0.0.5", 0, 0},
        {"[Other]\nIP=x\n", "", 0, 0},
    };
    for (const auto& c : cases) {
        // Removed before each case, so a case without text really finds no file.
        fs::remove(dir / "VL.ini");
        if (c.text != nullptr) {
            test::WriteFile(dir / "VL.ini", c.text);
        }
        // The stale values show that GetServerIPAndPort_Ini overwrites all three fields, with
        // empty and zero when the file or its section is missing.
        TServerConn conn(1);
        conn.ServerIP = "stale";
        conn.ServerAppPort = conn.ServerFtpPort = 7;
        conn.GetServerIPAndPort_Ini();
        EXPECT_EQ(conn.ServerIP, c.ip) << (c.text ? c.text : "no file");
        EXPECT_EQ(conn.ServerAppPort, c.app) << (c.text ? c.text : "no file");
        EXPECT_EQ(conn.ServerFtpPort, c.ftp) << (c.text ? c.text : "no file");
    }
}

// Discovery answers that lead nowhere: the fields show what was heard, the
// check fails with the platform's message, or with none when nothing answered.
TEST(ServerConnDiscoveryTest, AnswersThatLeadNowhere) {
    // The folder has no VL.ini, so every check here goes to discovery.
    test::TempDir iniDir;
    test::ScopedEnv ini("VL_INI_DIR", iniDir.Path());
    // Free and unlistened, so the first case's reply names an app port that refuses.
    const int closedPort = test::FreeLoopbackPort(SOCK_STREAM);
    // A UDP port with no responder, used when no one is to answer discovery.
    const int quietPort = test::FreeLoopbackPort(SOCK_DGRAM);
    struct {
        std::optional<std::string> answer;  // nothing: no responder
        const char* ip;
        int app, ftp;
    } cases[] = {
        {"RESULT_SERVER_IP&" + std::to_string(closedPort) + "$21", "127.0.0.1", closedPort, 21},
        {"RESULT_SERVER_IP", "127.0.0.1", 0, 0},
        {std::nullopt, "", 0, 0},
    };
    for (const auto& c : cases) {
        // A responder exists only in the cases that have an answer; otherwise discovery goes to
        // the quiet port.
        std::optional<test::DiscoveryStandIn> responder;
        if (c.answer) {
            responder.emplace(*c.answer);
        }
        test::ScopedEnv discovery(
            "VL_DISCOVERY_ADDR",
            "127.0.0.1:" + std::to_string(responder ? responder->Port() : quietPort));
        TServerConn conn(0);
        auto start = Clock::now();
        EXPECT_FALSE(conn.CheckServerOnLine());
        long long ms = MillisecondsSince(start);
        std::string what = c.answer.value_or("no answer");
        EXPECT_EQ(conn.ServerIP, c.ip) << what;
        EXPECT_EQ(conn.ServerAppPort, c.app) << what;
        EXPECT_EQ(conn.ServerFtpPort, c.ftp) << what;
        if (c.answer) {
            // Exactly one request: a reply that leads nowhere does not make the check ask
            // discovery again.
            EXPECT_EQ(responder->Requests(), 1) << what;  // one attempt
            // A failure after a reply leaves a message, but not the "Remote error" that a refused
            // login gives in the fixture tests.
            EXPECT_NE(conn.ConnError, "") << what;
            EXPECT_EQ(conn.ConnError.find("Remote error"), std::string::npos) << what;
        } else {
            // Silence leaves no message and costs the whole discovery wait, between 450 and 2000
            // ms.
            EXPECT_EQ(conn.ConnError, "");
            EXPECT_GE(ms, 450);
            EXPECT_LT(ms, 2000);
        }
    }
    // A malformed discovery address ends the check with false, not an exception.
    test::ScopedEnv bad("VL_DISCOVERY_ADDR", "no-port");
    TServerConn conn(0);
    EXPECT_FALSE(conn.CheckServerOnLine());
    EXPECT_EQ(conn.ConnError, "");
}

// A real VLServer with a database (administrator "Admin", password "secret"),
// FTP logins and a client password; discovery and VL.ini on loopback.
class ServerConnTest : public ::testing::Test {
  protected:
    // Members are built in declaration order: server_ first, then iniDir_, so iniDir_.Path()
    // exists when iniEnv_ sets VL_INI_DIR, and the server's discovery port is known when
    // discoveryEnv_ sets its address.
    ServerConnTest()
        : server_(test::TestServer::DefaultConfig() + "[Ftp]\nConsolePassword=" + kFtpPassword +
                  "\nPassword=" + kAgentFtpPassword +
                  "\n[Security]\nClientPassword=" + kClientPassword + "\n"),
          iniEnv_("VL_INI_DIR", iniDir_.Path()),
          discoveryEnv_("VL_DISCOVERY_ADDR",
                        "127.0.0.1:" + std::to_string(server_.DiscoveryPort())) {}

    // The server first runs once with --setup and must exit with 0; the second Start runs it for
    // the test.
    void SetUp() override {
        server_.Start({"--setup"});
        ASSERT_EQ(server_.Process().WaitExit(test::kPatience), 0) << server_.Process().Stderr();
        server_.Start();
    }

    // By default the console FTP password and the client password that the fixture's server
    // expects.
    static TServerLogins Logins(const std::string& ftpPassword = kFtpPassword,
                                const std::string& clientPassword = kClientPassword) {
        TServerLogins logins;
        logins.FtpPassword = ftpPassword;
        logins.ClientPassword = clientPassword;
        return logins;
    }

    // A console-mode connection (created with 1) that logs in as the administrator with the given
    // password.
    std::unique_ptr<TServerConn> Console(const std::string& password,
                                         TServerLogins logins = Logins()) {
        auto conn = std::make_unique<TServerConn>(1, std::move(logins));
        conn->SQLConn.Params["User_Name"] = "Admin";
        conn->SQLConn.Params["PassWord"] = password;
        return conn;
    }

    // The caller picks the app port, so a test can name a refused or silent port, while the FTP
    // port is always the server's.
    void WriteVLIni(int appPort) {
        test::WriteFile(iniDir_ / "VL.ini",
                        "[Server]\nIP=127.0.0.1\nAppServerPort=" + std::to_string(appPort) +
                            "\nFtpServerPort=" + std::to_string(server_.FtpPort()) + "\n");
    }

    test::TestServer server_;
    test::TempDir iniDir_;
    test::ScopedEnv iniEnv_;
    test::ScopedEnv discoveryEnv_;
};

// Without VL.ini, discovery supplies the address and both ports, and the SQL parameters HostName
// and Port are filled from them.
TEST_F(ServerConnTest, FoundByDiscoveryWithoutVLIni) {
    auto conn = Console("secret");
    ASSERT_TRUE(conn->CheckServerOnLine()) << conn->ConnError;
    EXPECT_EQ(conn->ConnError, "");
    EXPECT_EQ(conn->ServerIP, "127.0.0.1");
    EXPECT_EQ(conn->ServerAppPort, server_.AppPort());
    EXPECT_EQ(conn->ServerFtpPort, server_.FtpPort());
    EXPECT_TRUE(conn->SQLConn.Connected());
    EXPECT_TRUE(conn->FtpClient.Connected());
    EXPECT_EQ(conn->SQLConn.Params["HostName"], "127.0.0.1");
    EXPECT_EQ(conn->SQLConn.Params["Port"], std::to_string(server_.AppPort()));
}

TEST_F(ServerConnTest, AServerNamedInVLIniIsTheOnlyOneTried) {
    SilentPort silent;
    test::DiscoveryStandIn standIn("RESULT_SERVER_IP&" + std::to_string(server_.AppPort()) + "$" +
                                   std::to_string(server_.FtpPort()));
    test::ScopedEnv discovery("VL_DISCOVERY_ADDR", "127.0.0.1:" + std::to_string(standIn.Port()));
    struct {
        const char* what;
        int port;
        long long minMs;
    } cases[] = {
        {"refused", test::FreeLoopbackPort(SOCK_STREAM), 0},
        {"no answer", silent.Port(), 450},  // the probe's whole wait
    };
    for (const auto& c : cases) {
        WriteVLIni(c.port);
        auto conn = Console("secret");
        auto start = Clock::now();
        EXPECT_FALSE(conn->CheckServerOnLine()) << c.what;
        EXPECT_GE(MillisecondsSince(start), c.minMs) << c.what;
        EXPECT_EQ(conn->ConnError, "") << c.what;
        EXPECT_FALSE(conn->FoundByDiscovery) << c.what;
    }
    EXPECT_EQ(standIn.Requests(), 0);
}

// A wrong or empty password gives "Remote error" whether the server came from VL.ini or from
// discovery, and leaves both connections closed.
TEST_F(ServerConnTest, RefusedLoginIsARemoteErrorOnBothPaths) {
    for (bool withVLIni : {true, false}) {
        fs::remove(iniDir_ / "VL.ini");
        if (withVLIni) {
            WriteVLIni(server_.AppPort());
        }
        for (const char* password : {"wrong", ""}) {
            auto conn = Console(password);
            EXPECT_FALSE(conn->CheckServerOnLine());
            EXPECT_NE(conn->ConnError.find("Remote error"), std::string::npos)
                << withVLIni << ": " << conn->ConnError;
            EXPECT_FALSE(conn->SQLConn.Connected());
            EXPECT_FALSE(conn->FtpClient.Connected());
        }
    }
}

// A client-mode connection without its password is refused by the server with a "Remote error".
TEST_F(ServerConnTest, ClientConnectionWithAndWithoutItsPassword) {
    TServerConn client(0, Logins());
    EXPECT_TRUE(client.CheckServerOnLine()) << client.ConnError;
    TServerConn without(0, Logins(kFtpPassword, ""));
    EXPECT_FALSE(without.CheckServerOnLine());
    EXPECT_NE(without.ConnError.find("Remote error"), std::string::npos) << without.ConnError;
}

// After one successful check, the next answers from the open connections: under 100 ms with the
// file gone and discovery broken. Once the server stops, the check fails without a message and
// closes both connections.
TEST_F(ServerConnTest, OnLineAnswersAtOnceUntilTheServerGoes) {
    WriteVLIni(server_.AppPort());
    auto conn = Console("secret");
    ASSERT_TRUE(conn->CheckServerOnLine()) << conn->ConnError;

    // Neither the file nor discovery is looked at again: either would fail now.
    fs::remove(iniDir_ / "VL.ini");
    {
        test::ScopedEnv broken("VL_DISCOVERY_ADDR", "not-an-address");
        auto start = Clock::now();
        EXPECT_TRUE(conn->CheckServerOnLine());
        EXPECT_LT(MillisecondsSince(start), 100);
        EXPECT_EQ(conn->ServerAppPort, server_.AppPort());
    }

    // A closed FTP connection is off line.
    EXPECT_EQ(server_.Stop(), 0);
    EXPECT_FALSE(conn->CheckServerOnLine());
    EXPECT_EQ(conn->ConnError, "");
    EXPECT_FALSE(conn->SQLConn.Connected());
    EXPECT_FALSE(conn->FtpClient.Connected());
}

// Once logged in, the name and password go to that server's address and
// ports only: not to whoever answers discovery when it has gone.
TEST_F(ServerConnTest, ALoginFoundByDiscoveryReconnectsOnlyToItsServer) {
    auto conn = Console("secret");
    ASSERT_TRUE(conn->CheckServerOnLine()) << conn->ConnError;
    EXPECT_TRUE(conn->FoundByDiscovery);
    const int appPort = server_.AppPort();
    EXPECT_EQ(server_.Stop(), 0);

    // A stand-in answers discovery and listens where it points.
    test::LoopbackListener trap;
    test::DiscoveryStandIn standIn("RESULT_SERVER_IP&" + std::to_string(trap.Port()) + "$" +
                                   std::to_string(trap.Port()));
    test::ScopedEnv discovery("VL_DISCOVERY_ADDR", "127.0.0.1:" + std::to_string(standIn.Port()));
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(conn->CheckServerOnLine());
        EXPECT_EQ(conn->ServerIP, "127.0.0.1");
        EXPECT_EQ(conn->ServerAppPort, appPort);
    }
    EXPECT_EQ(standIn.Requests(), 0);
    EXPECT_FALSE(trap.Connected());

    // The server back on its ports: the session goes on.
    server_.Start();
    EXPECT_TRUE(test::Eventually([&] { return conn->CheckServerOnLine(); }))
        << conn->ConnError << conn->FtpError;
}

// The console's user takes the console's password; the sync tool's probe
// logs in as an agent.
TEST_F(ServerConnTest, EachPeerLogsInToFtpWithItsOwnPassword) {
    // Only the matching pairs of user name and FTP password come on line, and FtpLoginRefused is
    // set exactly when they do not. password is a reference bound to the namespace-scope strings,
    // which outlive the array.
    struct {
        const char* user;
        const std::string& password;
        bool online;
    } cases[] = {
        {kFtpUserName, kFtpPassword, true},
        {kFtpUserName, kAgentFtpPassword, false},
        {kSyncFtpUserName, kAgentFtpPassword, true},
        {kSyncFtpUserName, kFtpPassword, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " " + c.password);
        TServerLogins logins = Logins(c.password);
        logins.FtpUserName = c.user;
        TServerConn conn(0, logins);
        EXPECT_EQ(conn.CheckServerOnLine(), c.online) << conn.ConnError << conn.FtpError;
        EXPECT_EQ(conn.FtpLoginRefused, !c.online);
    }
}

TEST_F(ServerConnTest, OnlyFtpRefusedLeavesTheRemoteConnectionOpen) {
    // A wrong FTP password with the right login keeps the SQL connection open and FTP closed; each
    // check tries FTP again. OffLineEvent then returns true and closes the SQL connection.
    auto conn = Console("secret", Logins("not-the-ftp-password"));
    for (int attempt = 0; attempt < 2; ++attempt) {  // each check tries again
        EXPECT_FALSE(conn->CheckServerOnLine());
        EXPECT_EQ(conn->ConnError, "");
        EXPECT_TRUE(conn->FtpLoginRefused);
        EXPECT_NE(conn->FtpError, "");
        EXPECT_TRUE(conn->SQLConn.Connected());
        EXPECT_FALSE(conn->FtpClient.Connected());
    }
    EXPECT_TRUE(conn->OffLineEvent());
    EXPECT_FALSE(conn->SQLConn.Connected());
}

TEST_F(ServerConnTest, FtpGetAndDeleteOfAChartImage) {
    auto conn = Console("secret");
    ASSERT_TRUE(conn->CheckServerOnLine()) << conn->ConnError;
    // Images are read from the server's PicTemp folder under 32-hex-digit names.
    const std::string name = "0123456789ABCDEF0123456789abcdef.png";
    const std::string other = "FEDCBA98765432100123456789ABCDEF.png";
    const char png[] = "\x89PNG\r\n\x1a\n\0\0\r\n tail";  // with its zero bytes
    // sizeof counts the literal's terminating zero, so minus one keeps exactly the written bytes,
    // and the (pointer, length) constructor keeps the embedded zeros.
    const std::string bytes(png, sizeof png - 1);
    fs::create_directories(server_.Home() / "PicTemp");
    test::WriteFile(server_.Home() / "PicTemp/" + name, bytes);
    test::WriteFile(server_.Home() / "PicTemp/" + other, "second");

    EXPECT_EQ(conn->FtpClient.Get(name), bytes);
    conn->FtpClient.Delete(name);
    EXPECT_FALSE(fs::exists(server_.Home() / "PicTemp/" + name));

    // Refusals of one file keep the connection.
    EXPECT_THROW(conn->FtpClient.Get(name), TFtpError);
    EXPECT_THROW(conn->FtpClient.Delete(name), TFtpError);
    // A name carrying CRLF and a second DELE command must be refused; the Get below shows that the
    // other file is still there and the connection still works.
    EXPECT_THROW(conn->FtpClient.Delete(other + "\r\nDELE " + other), TFtpError);
    EXPECT_TRUE(conn->FtpClient.Connected());
    EXPECT_EQ(conn->FtpClient.Get(other), "second");

    conn->FtpClient.Disconnect();
    EXPECT_FALSE(conn->FtpClient.Connected());
    // After Disconnect, a transfer throws TFtpError.
    EXPECT_THROW(conn->FtpClient.Get(other), TFtpError);
}

// libcurl's own loop sometimes slept a whole second before it opened the data
// connection of a download (about one in six on loopback). Not a timing
// target: a second is the signature of that sleep, and a loaded machine does
// not make a local download of a few kilobytes take it twice in forty.
TEST_F(ServerConnTest, FtpDownloadsInARowDoNotSleepASecond) {
    // Forty downloads of 20000 bytes; a download of 900 ms or more counts as slow, and at most one
    // is allowed.
    auto conn = Console("secret");
    ASSERT_TRUE(conn->CheckServerOnLine()) << conn->ConnError;
    const std::string name = "00112233445566778899AABBCCDDEEFF.png";
    const std::string bytes(20000, 'x');
    fs::create_directories(server_.Home() / "PicTemp");
    test::WriteFile(server_.Home() / "PicTemp/" + name, bytes);
    int slow = 0;
    for (int i = 0; i < 40; ++i) {
        auto start = Clock::now();
        ASSERT_EQ(conn->FtpClient.Get(name), bytes);
        slow += MillisecondsSince(start) >= 900 ? 1 : 0;
    }
    EXPECT_LE(slow, 1);
    EXPECT_TRUE(conn->FtpClient.Connected());
}

// Every way a check can fail, many times over, leaves no descriptor behind.
TEST_F(ServerConnTest, FailingChecksLeaveNoDescriptors) {
    const int closedPort = test::FreeLoopbackPort(SOCK_STREAM);
    test::DiscoveryStandIn nowhere("RESULT_SERVER_IP&" + std::to_string(closedPort) + "$0");
    // Each kind fails a check in its own way on a fresh connection, which is destroyed when its
    // case ends.
    auto failOnce = [&](int kind) {
        switch (kind) {
            case 0: {  // a discovery answer naming a closed port
                fs::remove(iniDir_ / "VL.ini");
                // Scoped to this case, so the fixture's discovery address returns before the other
                // kinds run.
                test::ScopedEnv discovery("VL_DISCOVERY_ADDR",
                                          "127.0.0.1:" + std::to_string(nowhere.Port()));
                auto conn = Console("secret");
                EXPECT_FALSE(conn->CheckServerOnLine());
                EXPECT_NE(conn->ConnError, "");
                break;
            }
            case 1: {  // refused login
                WriteVLIni(server_.AppPort());
                auto conn = Console("wrong");
                EXPECT_FALSE(conn->CheckServerOnLine());
                break;
            }
            default: {  // FTP refused: half open, then closed by the destructor
                WriteVLIni(server_.AppPort());
                auto conn = Console("secret", Logins("wrong"));
                EXPECT_FALSE(conn->CheckServerOnLine());
                EXPECT_FALSE(conn->CheckServerOnLine());
                break;
            }
        }
    };
    for (int kind = 0; kind < 3; ++kind) {
        failOnce(kind);  // libraries' one-time set-up is not a leak
    }
    // Baseline taken after the warm-up round, so only leaks from repeated failures change the
    // count.
    const int before = OpenDescriptors();
    for (int i = 0; i < 50; ++i) {
        failOnce(i % 3);
    }
    EXPECT_EQ(OpenDescriptors(), before);

    // One object checked over and over holds at most its half-open connection.
    WriteVLIni(server_.AppPort());
    // One object failing FTP twenty times may hold only its one half-open SQL connection;
    // destroying it must bring the count back to the baseline.
    auto conn = Console("secret", Logins("wrong"));
    for (int i = 0; i < 20; ++i) {
        EXPECT_FALSE(conn->CheckServerOnLine());
    }
    EXPECT_LE(OpenDescriptors(), before + 1);
    conn.reset();
    EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace vl
