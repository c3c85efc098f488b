/*
 * Runs the remote call protocol end to end against a real server. SetUp registers TEcho and the
 * server classes in the host's context and then starts the host, so every class is in place before
 * the first client connects. Tests call TEcho through its TEchoClient proxy over a
 * TRemoteConnection, or write hand-built length-prefixed frames to a raw socket to check how the
 * server handles errors, limits, logins and shutdown. The server's log is read from the temporary
 * home folder. The last two tests check TFrameDecoder and base64 on their own, with no server.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <thread>

#include "client/RemoteConnection.h"
#include "client/ServerProxyClass.h"
#include "common/RemoteClass.h"
#include "common/tests/TestSupport.h"
#include "server/remote/RemoteServer.h"
#include "server/testsupport/RemoteServerFixture.h"

namespace vl {
namespace {

using namespace std::chrono_literals;

// A class that exercises every value type, as result and as var parameter.
#define VL_REMOTE_TEcho(M)                                 \
    M(std::string(const std::string&, std::string&), Text) \
    M(int(int, int&), Integer)                             \
    M(double(double, double&), Double)                     \
    M(bool(bool, bool&), Boolean)                          \
    M(TBlob(const TBlob&, TBlob&), Blob)                   \
    M(void(std::string&, int&, double&, bool&), AllVars)   \
    M(bool(), Fail)

// Each method returns something built from the old value of its var parameter and writes a new
// value built from the input. A swap of directions or a lost write-back therefore shows up as a
// wrong value.
class TEcho : public TServerObject {
  public:
    using TServerObject::TServerObject;
    std::string Text(const std::string& in, std::string& io) {
        std::string old = io;
        io = in + "|" + old;
        return "result:" + old;
    }
    // Returns the old value plus one and stores twice the input. With in -21 and io 7 it returns 8
    // and leaves -42.
    int Integer(int in, int& io) { return std::exchange(io, in * 2) + 1; }
    // With io 0.5 it returns 5.0 and stores in/4. The test compares these exactly, so doubles must
    // cross the wire without rounding.
    double Double(double in, double& io) { return std::exchange(io, in / 4) * 10; }
    // Returns the old flag and stores its input negated. With true and false it returns false, and
    // io becomes false too.
    bool Boolean(bool in, bool& io) { return std::exchange(io, !in); }
    TBlob Blob(const TBlob& in, TBlob& io) { return {std::exchange(io.Bytes, in.Bytes + "!")}; }
    // Each value changes in a way that can be seen, and calls counts the invocations on this
    // instance.
    void AllVars(std::string& s, int& i, double& d, bool& b) {
        s += "+";
        ++i;
        d *= 2;
        b = !b;
        ++calls;
    }
    // The client must see this message inside its TRemoteError.
    bool Fail() { throw std::runtime_error("it failed"); }
    int calls = 0;
};

// Built from the same method list as the server side below, so both sides agree on names and
// signatures.
VL_DECLARE_CLIENT_PROXY(TEcho, VL_REMOTE_TEcho)

class RemoteProtocolTest : public ::testing::Test {
  protected:
    // The classes are added before Start so that they are known when the first client logs in.
    void SetUp() override {
        TServerClassBuilder<TEcho> builder("TEcho", true);
        VL_ADD_SERVER_METHODS(TEcho, VL_REMOTE_TEcho);
        context_.Classes.Add(builder.Build());
        RegisterServerClasses(context_.Classes);
        host_.Start();
    }
    void TearDown() override { host_.Stop(); }

    // Logs in with the default client user name. The empty default password suits a server with no
    // client password set.
    std::unique_ptr<TRemoteConnection> Client(const std::string& password = "") {
        return host_.Connect({{"user_name", kDefaultClientUserName}, {"PASSWORD", password}});
    }

    // Gives a plain socket to the server's port, bypassing the client, so that arbitrary bytes can
    // be sent.
    int RawSocket() { return test::RawSocket(server_->Port()); }

    // VL_HOME points here, so the server's log lands in home_/Logs/Logs.txt, where the tests read
    // it.
    test::TempDir home_;
    // Declared before host_ so that the variable is set before the host is built and stays set
    // until after the host is destroyed.
    test::ScopedEnv homeEnv_{"VL_HOME", home_.Path()};
    test::RemoteServerHost host_;
    // These are references into host_; server_ can be stopped directly, as in
    // StopClosesOpenConnections.
    TServerContext& context_ = host_.context;
    std::unique_ptr<TRemoteServer>& server_ = host_.server;
};

TEST_F(RemoteProtocolTest, VarParametersOfEveryTypeComeBack) {
    auto conn = Client();
    TEchoClient echo(conn.get());

    // Non-ASCII text and quotes check that text is carried as raw UTF-8 inside the JSON.
    std::string text = "旧";
    EXPECT_EQ(echo.Text("新 \"quoted\"", text), "result:旧");
    EXPECT_EQ(text, "新 \"quoted\"|旧");

    int number = 7;
    EXPECT_EQ(echo.Integer(-21, number), 8);
    EXPECT_EQ(number, -42);

    double real = 0.5;
    EXPECT_EQ(echo.Double(0.31185, real), 5.0);
    EXPECT_EQ(real, 0.31185 / 4);

    bool flag = false;
    EXPECT_FALSE(echo.Boolean(true, flag));
    EXPECT_FALSE(flag);

    // A NUL and a 0xff byte, and an argument of 70000 bytes (more than 16 bits can count), check
    // that blobs keep every byte.
    TBlob blob{std::string("\0\xff\x01", 3)};
    EXPECT_EQ(echo.Blob(TBlob{std::string(70000, '\x80')}, blob).Bytes,
              std::string("\0\xff\x01", 3));
    EXPECT_EQ(blob.Bytes, std::string(70000, '\x80') + "!");

    std::string s = "a";
    int i = 1;
    double d = 1.5;
    bool b = true;
    echo.AllVars(s, i, d, b);
    echo.AllVars(s, i, d, b);  // the same instance serves the second call
    // After two calls: s gets two '+', i goes 1 to 3, d goes 1.5 to 6.0, and b is flipped twice
    // back to true.
    EXPECT_EQ(s, "a++");
    EXPECT_EQ(i, 3);
    EXPECT_EQ(d, 6.0);
    EXPECT_TRUE(b);
}

// Each case must fail on the server with the listed text in its error. The final Integer call
// shows that the same connection still works: n 1 gives 1+1 = 2.
TEST_F(RemoteProtocolTest, BadCallsAnswerErrorsAndTheConnectionGoesOn) {
    auto conn = Client();
    struct {
        const char* method;
        json args;
        const char* error;
    } cases[] = {
        {"TEcho.Integer", json::array({1}), "expected 2 arguments"},
        {"TEcho.Integer", json::array({"one", 2}), "32-bit integer"},
        {"TEcho.Integer", json::array({4294967296LL, 2}), "32-bit integer"},
        {"TEcho.Text", json::array({1, "x"}), "a text was expected"},
        {"TEcho.Blob", json::array({"***", "AA=="}), "base64"},
        {"TEcho.NoSuch", json::array(), "no method TEcho.NoSuch"},
        {"TNoSuch.Method", json::array(), "no server class TNoSuch"},
        {"NoDot", json::array(), "Class.Method"},
        {"TEcho.Fail", json::array(), "it failed"},
    };
    for (const auto& c : cases) {
        json vars;
        try {
            conn->Call(c.method, c.args, vars);
            // ADD_FAILURE lets the other cases still run after one answers.
            ADD_FAILURE() << c.method << " answered";
        } catch (const TRemoteError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
    int n = 1;
    EXPECT_EQ(TEchoClient(conn.get()).Integer(2, n), 2);
}

TEST_F(RemoteProtocolTest, ClientsReachOnlyTheirClasses) {
    auto conn = Client();
    // The var parameter needs an lvalue. The heap bool starts false and is thrown away after the
    // call.
    EXPECT_NO_THROW(TEchoClient(conn.get()).Boolean(true, *std::make_unique<bool>()));
    try {
        TAdminsClient(conn.get()).OutPutTable();
        FAIL() << "a client called TAdmins";
    } catch (const TRemoteError& e) {
        EXPECT_NE(std::string(e.what()).find("administrators only"), std::string::npos);
    }
    EXPECT_THROW(conn->OpenProvider("TClientInfo", "DSP_ClientInfo"), TRemoteError);
}

// The password is changed after Start. The test expects every login to read the current setting.
TEST_F(RemoteProtocolTest, ClientPasswordWhenSet) {
    context_.Settings.ClientPassword = "agents-secret";
    EXPECT_THROW(Client(""), TRemoteError);
    // A difference in letter case alone must be refused.
    EXPECT_THROW(Client("agents-secreT"), TRemoteError);
    EXPECT_NO_THROW(Client("agents-secret"));
    std::string log = test::ReadFile(home_ / "Logs/Logs.txt");
    // The failed login is logged as event 7805 with the client's address, while the wrong password
    // itself must never reach the log.
    EXPECT_NE(log.find("[7805] Error:Login of \"WQZRTXK8305196\" from 127.0.0.1:"),
              std::string::npos);
    EXPECT_EQ(log.find("agents-secreT"), std::string::npos);
}

// The server keeps one row per open connection. The two rows share Client_IP but differ in
// ClientIP and ClientID.
TEST_F(RemoteProtocolTest, ConnectedClientsListHasOneRowPerConnection) {
    auto first = Client();
    auto second = Client();
    auto rows = context_.Clients.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Client_IP, "127.0.0.1");
    EXPECT_EQ(rows[1].Client_IP, "127.0.0.1");
    EXPECT_NE(rows[0].ClientIP, rows[1].ClientIP);
    EXPECT_NE(rows[0].ClientID, rows[1].ClientID);
    EXPECT_EQ(rows[0].ServerInfo, "客户端");
    EXPECT_EQ(rows[0].ServerIP, "127.0.0.1:" + std::to_string(server_->Port()));
    EXPECT_EQ(rows[0].ClientConnectTime.size(), 19u);

    // The row goes away on the server's side after the socket closes, so the test polls for up to
    // 200 × 10 ms = 2 s.
    second.reset();
    for (int i = 0; i < 200 && context_.Clients.Rows().size() != 1; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(context_.Clients.Rows().size(), 1u);
    EXPECT_EQ(context_.Clients.Rows()[0].ClientID, rows[0].ClientID);
}

// Each bad frame must close its own raw connection. The good client opened first must keep
// working, and event 7806 must be logged.
TEST_F(RemoteProtocolTest, MalformedMessagesCloseOnlyTheirConnection) {
    auto good = Client();
    struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"not JSON", std::string("\0\0\0\x05hello", 9)},
        {"not an object", std::string("\0\0\0\x02[]", 6)},
        {"over 64 MiB", std::string("\x04\x00\x00\x01", 4)},
        {"call before connect", EncodeFrame({{"op", "call"}, {"method", "TEcho.Fail"}})},
    };
    for (const auto& c : cases) {
        int fd = RawSocket();
        ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), 0),
                  static_cast<ssize_t>(c.bytes.size()));
        std::string answer = test::ReadToClose(fd);  // returns only once the server closed
        // Only a call before login gets an answer before the close. The other cases get nothing.
        if (std::string(c.what) == "call before connect") {
            EXPECT_NE(answer.find("connect first"), std::string::npos);
        } else {
            EXPECT_EQ(answer, "") << c.what;
        }
    }
    int n = 0;
    // Integer(5, n) with n 0 returns the old value plus one, which is 1.
    EXPECT_EQ(TEchoClient(good.get()).Integer(5, n), 1);
    EXPECT_NE(test::ReadFile(home_ / "Logs/Logs.txt").find("[7806] Error:"), std::string::npos);
}

// Frames past the size, nesting or value limits close the connection
// unanswered (7806) before their JSON is built; frames at the limits are read.
TEST_F(RemoteProtocolTest, FramesPastTheLimitsAreRefused) {
    // The login as raw JSON text, so its exact size in bytes is known.
    const std::string login = R"({"op":"connect","props":{"User_Name":")" +
                              std::string(kDefaultClientUserName) + R"(","Password":""}})";
    auto frame = [](const std::string& text) {  // the text as it is, after its length
        // The same length header as EncodeFrame: big-endian, the most significant byte first.
        const auto n = static_cast<uint32_t>(text.size());
        return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + text;
    };
    auto padded = [&](size_t size) {  // the login, grown to size bytes by white space
        // size must be at least login.size(). Trailing spaces are valid JSON white space and only
        // make the frame larger.
        return frame(login + std::string(size - login.size(), ' '));
    };
    auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // A call's message holds 5 values besides its arguments.
    auto call = [&](const std::string& args) {
        // The object, "call", 1, "TEcho.Integer" and the args array are the 5 values.
        return frame(R"({"op":"call","id":1,"method":"TEcho.Integer","args":)" + args + "}");
    };
    // Makes a frame of exactly n values. The array holds "[0" plus n-6 more zeros, which is n-5
    // zeros, and with the 5 other values that gives n.
    auto values = [&](size_t n) {
        std::string zeros = "[0";
        for (size_t i = 1; i + 5 < n; ++i)
            zeros += ",0";
        return call(zeros + "]");
    };
    struct {
        const char* what;
        bool loggedIn;
        std::string frame;
        const char* logged;  // the reason in the log, or nothing when the frame is read
    } cases[] = {
        {"64 KiB before login", false, padded(kMaxFrameBeforeLogin), nullptr},
        {"over 64 KiB before login", false, padded(kMaxFrameBeforeLogin + 1),
         "frame over 64 KiB before login"},
        {"nested 33 deep before login", false,
         frame(login.substr(0, login.size() - 1) + R"(,"x":)" + nested(32) + "}"),
         "nested deeper than 32 levels"},
        {"nested 32 deep", true, call(nested(31)), nullptr},
        {"nested 33 deep", true, call(nested(32)), "nested deeper than 32 levels"},
        {"1,000,000 values", true, values(1000000), nullptr},
        {"1,000,001 values", true, values(1000001), "more than 1000000 values"},
        {"brackets in a text", true, call(R"([")" + std::string(2000000, '[') + R"(",1])"),
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int fd = RawSocket();
        // Logged-in cases send a valid login frame ahead of the frame under test.
        std::string bytes = c.loggedIn ? frame(login) + c.frame : c.frame;
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
        ::shutdown(fd, SHUT_WR);
        TFrameDecoder answers;
        std::string all = test::ReadToClose(fd);
        answers.Feed(all.data(), all.size());
        json answer;
        if (c.loggedIn) {
            // The reply to the login comes first and must succeed.
            ASSERT_TRUE(answers.Next(answer));
            EXPECT_EQ(answer["ok"], true);
        }
        // A second answer exists only when the frame under test was read.
        EXPECT_EQ(answers.Next(answer), c.logged == nullptr);
        if (c.logged != nullptr) {
            EXPECT_NE(test::ReadFile(home_ / "Logs/Logs.txt").find(c.logged), std::string::npos);
        } else {
            // The calls' arguments are wrong on purpose: answered, not refused.
            EXPECT_EQ(answer["ok"], !c.loggedIn) << answer;
        }
    }
}

// A proxy refuses a null connection at construction, with this exact message.
TEST_F(RemoteProtocolTest, ProxiesNeedAConnection) {
    try {
        TConfigChangeClient client(nullptr);
        FAIL();
    } catch (const EInvalidOperation& e) {
        EXPECT_STREQ(e.what(),
                     "Connection cannot be nil.  Make sure the connection has been opened.");
    }
}

// Stopping the server must break open connections and refuse new ones, both with TConnectionError.
TEST_F(RemoteProtocolTest, StopClosesOpenConnections) {
    auto conn = Client();
    server_->Stop();
    int n = 0;
    EXPECT_THROW(TEchoClient(conn.get()).Integer(1, n), TConnectionError);
    EXPECT_THROW(Client(), TConnectionError);
}

TEST(FrameDecoderTest, SplitsAndJoinsFramesAcrossReads) {
    std::string stream = EncodeFrame({{"a", 1}}) + EncodeFrame({{"b", "中"}});
    // Chunk sizes of 1 and 3 split the headers and the multi-byte character. Every complete
    // message is drained after each Feed.
    for (size_t chunk : {size_t(1), size_t(3), stream.size()}) {
        TFrameDecoder decoder;
        std::vector<json> got;
        for (size_t at = 0; at < stream.size(); at += chunk) {
            decoder.Feed(stream.data() + at, std::min(chunk, stream.size() - at));
            for (json m; decoder.Next(m);)
                got.push_back(m);
        }
        ASSERT_EQ(got.size(), 2u) << chunk;
        EXPECT_EQ(got[1]["b"], "中");
    }
    TFrameDecoder big;
    // Feed throws as soon as an oversized length header arrives, before any of the body.
    EXPECT_THROW(big.Feed("\x04\x00\x00\x01", 4), TWireError);
}

TEST(Base64Test, RoundTrips) {
    // Lengths 0 to 3 cover every padding case, and the last input adds NUL and high bytes.
    for (std::string bytes : {std::string(), std::string("a"), std::string("ab"),
                              std::string("abc"), std::string("\0\xff\x10\x20", 4)}) {
        EXPECT_EQ(Base64Decode(Base64Encode(bytes)), bytes);
    }
    // Three characters are not a multiple of four, so decoding must fail.
    EXPECT_THROW(Base64Decode("abc"), TWireError);
}

}  // namespace
}  // namespace vl
