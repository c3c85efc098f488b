/*
 * Tests the FTP service in two ways. Most tests start a whole server process through
 * test::TestServer with settings from FtpConfig, and speak to it with libcurl, with the curl
 * command line, or with RawFtp. RawFtp writes control lines and raw bytes by hand where a library
 * would refuse or reorder them. The tests check the FTP reply codes and what is left in the test
 * home: Tree compares whole before and after snapshots, and PartFiles shows that no ".part" file
 * of an upload survives. FtpLimitsTest instead builds a TFtpServer in this process on its own
 * io_context thread, so that limits and time-outs can be made small. Event lines with numeric
 * codes are found by reading Logs/Logs.txt.
 */
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/tests/ChildProcess.h"
#include "common/tests/TestSupport.h"
#include "server/ftp/FtpServerClass.h"
#include "server/testsupport/ServerFixture.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Two different test passwords, so that a login given the other login's password must fail; later
// tests also search the log for them to show they are never written.
const std::string kPassword = "Ftp-Test-Secret-4f9a";  // the agents'
const std::string kConsolePassword = "Ftp-Console-Secret-81c2";

// Each byte is the low 8 bits of one Mersenne twister output, so the same seed always gives the
// same bytes and different seeds give payloads that can be told apart after a race.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 engine(seed);
    std::string out(size, '\0');
    for (char& c : out) {
        c = static_cast<char>(engine());
    }
    return out;
}

// Every file and folder under root, relative to it.
std::set<std::string> Tree(const std::string& root) {
    std::set<std::string> out;
    // recursive_directory_iterator throws filesystem_error when root does not exist, so callers
    // pass only folders that are already there.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        out.insert(fs::relative(entry.path(), root).string());
    }
    return out;
}

// Full paths of every file ending in ".part" anywhere under root. A missing root gives an empty
// list instead of throwing, because content/ may not exist yet when this is asked.
std::vector<std::string> PartFiles(const std::string& root) {
    std::vector<std::string> out;
    if (!fs::exists(root)) {
        return out;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().string().ends_with(".part")) {
            out.push_back(entry.path().string());
        }
    }
    return out;
}

using test::Eventually;

// ---- libcurl, as the console and the agents use it ----

struct CurlGlobal {
    // curl_global_init has to run before any easy handle is made; the function-local static in
    // FtpClient's constructor does it once, and cleanup runs at program exit.
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlGlobal() { curl_global_cleanup(); }
};

// What one libcurl call ended with: code is curl's result, body is every downloaded byte, and size
// stays -1 unless curl learned a length (for Size, the server's SIZE answer).
struct CurlAnswer {
    CURLcode code = CURLE_OK;
    long response = 0;  // last FTP reply code
    std::string body;
    curl_off_t size = -1;
};

class FtpClient {
  public:
    // Paths are appended to the base URL as they stand, so "a/b/x.jpg" makes libcurl change into a
    // and b before the transfer, which is how the tests send folders the service must ignore.
    FtpClient(unsigned short port, std::string user, std::string password)
        : base_("ftp://127.0.0.1:" + std::to_string(port) + "/"),
          user_(std::move(user)),
          password_(std::move(password)) {
        static CurlGlobal global;
    }

    CurlAnswer Get(const std::string& path) const {
        return Run(path, [](CURL*) {});
    }

    CurlAnswer Put(const std::string& path, const std::string& data) const {
        // Upload holds only a reference to data; that is sound because Run finishes the whole
        // transfer before Put returns.
        Upload upload{data, 0};
        return Run(path, [&](CURL* curl) {
            curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(curl, CURLOPT_READFUNCTION, &ReadUpload);
            curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
            // The declared size lets curl announce the length; ReadUpload returning 0 is what ends
            // the upload.
            curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(data.size()));
        });
    }

    // SIZE without a transfer.
    CurlAnswer Size(const std::string& path) const {
        // With NOBODY on an FTP URL, curl asks for the size without a RETR; the answer comes back
        // in CurlAnswer::size, or the call fails when the server answers 550.
        return Run(path, [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_NOBODY, 1L); });
    }

    CurlAnswer List(const std::string& path, bool namesOnly) const {
        return Run(path, [namesOnly](CURL* curl) {
            // DIRLISTONLY makes curl send NLST instead of LIST, so both listing commands get
            // covered.
            curl_easy_setopt(curl, CURLOPT_DIRLISTONLY, namesOnly ? 1L : 0L);
        });
    }

  private:
    // offset counts the bytes of data already handed to curl.
    struct Upload {
        const std::string& data;
        std::size_t offset;
    };

    // Copies as much as fits in curl's buffer. Example: with 100 bytes and a 64-byte buffer the
    // calls return 64, then 36, then 0, and the 0 tells curl the upload is complete.
    static size_t ReadUpload(char* to, size_t size, size_t count, void* user) {
        auto* upload = static_cast<Upload*>(user);
        size_t n = std::min(size * count, upload->data.size() - upload->offset);
        std::memcpy(to, upload->data.data() + upload->offset, n);
        upload->offset += n;
        return n;
    }

    // Returning anything other than size * count would make curl stop with a write error, so every
    // chunk is taken whole.
    static size_t Collect(char* data, size_t size, size_t count, void* user) {
        static_cast<std::string*>(user)->append(data, size * count);
        return size * count;
    }

    // Each call uses a new easy handle, so each call is a separate control connection with its own
    // login. setup runs after the shared options and may override them. The 30-second timeout
    // stops a hung server from blocking the test run.
    template <typename Setup>
    CurlAnswer Run(const std::string& path, Setup setup) const {
        CurlAnswer answer;
        CURL* curl = curl_easy_init();
        std::string url = base_ + path;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_USERNAME, user_.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password_.c_str());
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
        setup(curl);
        answer.code = curl_easy_perform(curl);
        // The last FTP reply is read even when perform failed, so the tests can compare a refusal
        // such as 550 or 530.
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.response);
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &answer.size);
        curl_easy_cleanup(curl);
        return answer;
    }

    std::string base_, user_, password_;
};

// ---- a bare control connection, for what a library will not send ----

int ConnectTcp(unsigned short port, const char* from = nullptr) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval wait{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (from != nullptr) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            throw std::runtime_error("cannot bind the client to " + std::string(from));
        }
    }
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

// send may write only part of the buffer, so it loops until everything is out. MSG_NOSIGNAL turns
// a write to a closed peer into an error instead of SIGPIPE, and an error or a zero return throws.
void SendAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            throw std::runtime_error("send failed");
        }
        done += static_cast<size_t>(n);
    }
}

// True when the peer closes the connection within the wait.
bool ClosedByPeer(int fd, std::chrono::milliseconds wait) {
    auto until = std::chrono::steady_clock::now() + wait;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) == 1) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return true;
            }
        }
    }
    return false;
}

// One control connection. The constructor reads the greeting, so the first Command gets its own
// reply. buffer_ keeps bytes read past a line end for the next reply.
class RawFtp {
  public:
    explicit RawFtp(unsigned short port) : fd_(ConnectTcp(port)) {
        if (fd_ < 0) {
            throw std::runtime_error("cannot connect");
        }
        greeting_ = ReadReply();
    }
    ~RawFtp() { CloseControl(); }

    const std::string& Greeting() const { return greeting_; }
    int Fd() const { return fd_; }

    // The whole reply, every line of a multi-line one; "" when the server closed.
    std::string ReadReply() {
        std::string reply;
        for (;;) {
            size_t eol;
            while ((eol = buffer_.find("\r\n")) == std::string::npos) {
                char chunk[4096];
                ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
                if (n <= 0) {
                    return reply;
                }
                buffer_.append(chunk, static_cast<size_t>(n));
            }
            std::string line = buffer_.substr(0, eol);
            buffer_.erase(0, eol + 2);
            reply += line + "\n";
            if (line.size() >= 4 && line[3] == ' ' && std::isdigit(line[0])) {
                return reply;
            }
        }
    }

    // Reads exactly one reply. For STOR, RETR or APPE the caller must call ReadReply again for the
    // 226, 426 or 550 that follows the 150.
    std::string Command(const std::string& line) {
        SendAll(fd_, line + "\r\n");
        return ReadReply();
    }

    // An empty reply, which means the connection closed, gives code 0.
    static int Code(const std::string& reply) {
        return reply.size() >= 3 ? std::stoi(reply.substr(0, 3)) : 0;
    }

    // The reply to USER is not checked; only a 230 to PASS counts as logged in.
    void Login(const std::string& user, const std::string& password) {
        Command("USER " + user);
        if (Code(Command("PASS " + password)) != 230) {
            throw std::runtime_error("login refused");
        }
    }

    // Parses the port after "(|||"; in "229 Entering Extended Passive Mode (|||40123|)" stoi reads
    // 40123 and stops at the '|'. Callers connect to that port on loopback.
    unsigned short Epsv() {
        std::string reply = Command("EPSV");
        size_t bars = reply.find("(|||");
        if (Code(reply) != 229 || bars == std::string::npos) {
            throw std::runtime_error("EPSV: " + reply);
        }
        return static_cast<unsigned short>(std::stoi(reply.substr(bars + 4)));
    }

    // Safe to call twice: after an early close the destructor finds fd_ at -1 and does nothing.
    void CloseControl() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_;
    std::string buffer_, greeting_;
};

// ---- fixtures ----

std::string FtpConfig(const std::string& password, const std::string& contentPath,
                      const std::string& moreFtp = "") {
    // The port values are the literal placeholders {APP} and {FTP}, not numbers.
    std::string text = "[Port]\nAppServerPort={APP}\nFtpServerPort={FTP}\n";
    // An empty contentPath leaves out the [PrintContent] section, and an empty password leaves out
    // the Password line. ConsolePassword is always written.
    if (!contentPath.empty()) {
        text += "[PrintContent]\nPath=" + contentPath + "\n";
    }
    // moreFtp is written inside the [Ftp] section and must end with its own newline, as the
    // PassivePorts line does.
    text += "[Ftp]\nConsolePassword=" + kConsolePassword + "\n" + moreFtp;
    if (!password.empty()) {
        text += "Password=" + password + "\n";
    }
    return text;
}

// A real VLServer with a password and the capture root "content" beside it.
class FtpServiceTest : public ::testing::Test {
  protected:
    // Each test starts its own server, so each one begins with a fresh home and log.
    void SetUp() override { server_.Start(); }

    std::string Home(const std::string& name) const { return server_.Home() / name; }
    // An agent's login: any user name with the agents' password.
    FtpClient Client(const std::string& user = "xdfs") const {
        return FtpClient(server_.FtpPort(), user, kPassword);
    }
    FtpClient ConsoleClient() const {
        return FtpClient(server_.FtpPort(), "cnry", kConsolePassword);
    }
    // Reads the whole log again on each call, so a search made after an action sees the lines
    // written up to then.
    std::string Log() const { return test::ReadFile(Home("Logs/Logs.txt")); }

    // The capture root is given as the relative "content", and the tests find captures under
    // Home("content"), so it is taken from the server's home.
    test::TestServer server_{FtpConfig(kPassword, "content")};
};

// The uploaded name alone picks the place: the folders in the URL play no part, and the first two
// characters of the name, "3F", name the subfolder of the capture root.
TEST_F(FtpServiceTest, CaptureImageLandsInItsFolderAndComesBackWithCurl) {
    const std::string payload = RandomBytes(400 * 1024, 1);
    test::TempDir work;
    test::WriteFile(work / "upload.bin", payload);
    auto url = [&](const std::string& path) {
        return "ftp://127.0.0.1:" + std::to_string(server_.FtpPort()) + "/" + path;
    };
    const std::string login = "xdfs:" + kPassword;
    {
        // The curl command line is run as the agents do, with "-T" to upload the file and "-u" to
        // give user and password.
        test::ChildProcess curl({"/usr/bin/curl", "-sS", "-u", login, "-T", work / "upload.bin",
                                 url("a/b/3Fd81c0e.jpg")},
                                {}, work.Path());
        ASSERT_EQ(curl.WaitExit(test::kPatience), 0) << curl.Stderr();
    }
    EXPECT_EQ(test::ReadFile(Home("content/3F/3Fd81c0e.jpg")), payload);
    // A finished upload leaves no ".part" file behind.
    EXPECT_TRUE(PartFiles(Home("content")).empty());

    test::ChildProcess curl({"/usr/bin/curl", "-sS", "-u", "cnry:" + kConsolePassword, "-o",
                             work / "download.bin", url("x/3Fd81c0e.jpg")},
                            {}, work.Path());
    ASSERT_EQ(curl.WaitExit(test::kPatience), 0) << curl.Stderr();
    EXPECT_EQ(test::ReadFile(work / "download.bin"), payload);

    // APPE of a new name starts a file as STOR does.
    RawFtp raw(server_.FtpPort());
    raw.Login("agent", kPassword);
    // The data connection is opened before APPE, so the 150 and then the 226 after the data
    // connection closes come on the control connection.
    int data = ConnectTcp(raw.Epsv());
    EXPECT_EQ(RawFtp::Code(raw.Command("APPE 3Fappended.jpg")), 150);
    SendAll(data, "new");
    ::close(data);
    EXPECT_EQ(RawFtp::Code(raw.ReadReply()), 226);
    EXPECT_EQ(test::ReadFile(Home("content/3F/3Fappended.jpg")), "new");
}

// A workstation must not put its page in place of another job's capture: an
// upload of a name that is taken is refused, also when the other upload of
// the name ends while this one is running, and the capture stays as it was.
TEST_F(FtpServiceTest, AStoreOverACaptureIsRefusedAndTheCaptureStays) {
    test::WriteFile(Home("content/3F/3Fvictim.jpg"), "the page printed");
    test::TempDir work;
    test::WriteFile(work / "forged.bin", "a forged page");
    // A capture of this name already exists, so the service must refuse the store rather than
    // replace the file.
    test::ChildProcess curl(
        {"/usr/bin/curl", "-sS", "-u", "PC-0066:" + kPassword, "-T", work / "forged.bin",
         "ftp://127.0.0.1:" + std::to_string(server_.FtpPort()) + "/x/3Fvictim.jpg"},
        {}, work.Path());
    EXPECT_NE(curl.WaitExit(test::kPatience), 0);
    EXPECT_NE(curl.Stderr().find("550"), std::string::npos) << curl.Stderr();
    {
        RawFtp raw(server_.FtpPort());
        raw.Login("PC-0066", kPassword);
        // The passive listener is made first, so the 550 that follows can only come from the name
        // being taken.
        raw.Epsv();
        EXPECT_EQ(RawFtp::Code(raw.Command("APPE 3Fvictim.jpg")), 550);
    }
    EXPECT_EQ(test::ReadFile(Home("content/3F/3Fvictim.jpg")), "the page printed");

    // Two uploads of a new name: the one that ends first lands, the other's
    // end is refused, and nothing is left of it.
    RawFtp slow(server_.FtpPort()), fast(server_.FtpPort());
    slow.Login("PC-0066", kPassword);
    fast.Login("PC-0042", kPassword);
    int slowData = ConnectTcp(slow.Epsv());
    EXPECT_EQ(RawFtp::Code(slow.Command("STOR 3Fjob.jpg")), 150);
    SendAll(slowData, "forged part");
    int fastData = ConnectTcp(fast.Epsv());
    EXPECT_EQ(RawFtp::Code(fast.Command("STOR 3Fjob.jpg")), 150);
    SendAll(fastData, "the job's page");
    ::close(fastData);
    EXPECT_EQ(RawFtp::Code(fast.ReadReply()), 226);
    SendAll(slowData, " and the rest");
    ::close(slowData);
    // By the time slow ends, fast's file exists, so slow's end is refused and its bytes are
    // dropped.
    EXPECT_EQ(RawFtp::Code(slow.ReadReply()), 550);
    EXPECT_EQ(test::ReadFile(Home("content/3F/3Fjob.jpg")), "the job's page");
    // Waited for with Eventually, because the refused ".part" file may be removed after the 550 is
    // sent.
    EXPECT_TRUE(Eventually([&] { return PartFiles(Home("content")).empty(); }));
    for (const char* name : {"3Fvictim.jpg", "3Fjob.jpg"}) {
        // Both refusals must be logged with event 7830, the file name and the client's address.
        EXPECT_NE(Log().find("[7830] Error:FTP upload of " + std::string(name) +
                             " from 127.0.0.1 refused: a capture of that name exists"),
                  std::string::npos)
            << Log();
    }
}

// One case of where a name is read from: the URL that is fetched, the file's place under the home,
// and which login reads it.
struct ReadCase {
    const char* url;     // CWDs first, then the name
    const char* placed;  // where the file lies in the home
    bool console;        // read with the console's login, else an agent's
};

class FtpReadPlaceTest : public FtpServiceTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(FtpReadPlaceTest, NameDecidesTheFolderWhateverTheCurrentFolder) {
    const std::string payload = RandomBytes(70 * 1024, 2);
    test::WriteFile(Home(GetParam().placed), payload);
    // Any user name other than the console's, here "temp", logs in as an agent when it gives the
    // agents' password.
    const FtpClient reader = GetParam().console ? ConsoleClient() : Client("temp");
    CurlAnswer got = reader.Get(GetParam().url);
    ASSERT_EQ(got.code, CURLE_OK) << got.response;
    EXPECT_EQ(got.body, payload);

    CurlAnswer size = reader.Size(GetParam().url);
    EXPECT_EQ(size.code, CURLE_OK);
    // The SIZE answer must equal the stored length, 70 * 1024 = 71680 bytes.
    EXPECT_EQ(size.size, static_cast<curl_off_t>(payload.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Places, FtpReadPlaceTest,
    ::testing::Values(ReadCase{"Printers.Dat", "Printers.Dat", false},
                      ReadCase{"some/folder/Printers.Dat", "Printers.Dat", false},
                      ReadCase{"content/PicTemp/users.DAT", "users.DAT", false},
                      ReadCase{"deep/a1b2c3.png", "PicTemp/a1b2c3.png", true},
                      ReadCase{"Chart.PNG", "PicTemp/Chart.PNG", true},
                      ReadCase{"anywhere/7Ae0f1.jpg", "content/7A/7Ae0f1.jpg", true}));

// Missing files of every kind, and the Config.ini settings file beside the *.dat files, answer 550
// to both logins, for RETR and for SIZE.
TEST_F(FtpServiceTest, MissingFilesAndTheSettingsFileAreNotServed) {
    test::WriteFile(Home("PicTemp/keep.txt"), "x");
    for (const char* path : {"3Fnothing.jpg", "none.dat", "none.png", "Config.ini"}) {
        for (const FtpClient& client : {Client(), ConsoleClient()}) {
            SCOPED_TRACE(path);
            CurlAnswer got = client.Get(path);
            EXPECT_EQ(got.code, CURLE_REMOTE_FILE_NOT_FOUND);
            EXPECT_EQ(got.response, 550);
            EXPECT_EQ(client.Size(path).code, CURLE_REMOTE_FILE_NOT_FOUND);
        }
    }
}

// A listing succeeds with 226 but is empty even when a capture lies in that folder, so no login
// can learn what names exist.
TEST_F(FtpServiceTest, ListingsAreEmpty) {
    test::WriteFile(Home("content/3F/3Fabc.jpg"), "x");
    for (bool namesOnly : {false, true}) {
        CurlAnswer list = Client().List("3F/", namesOnly);
        EXPECT_EQ(list.code, CURLE_OK) << namesOnly;
        EXPECT_EQ(list.body, "");
        EXPECT_EQ(list.response, 226);
    }
}

// placed is the file written in the home before the command, nullptr for none; removed tells
// whether the command must delete it.
struct DeleteCase {
    const char* placed;
    const char* command;
    int code;
    bool removed;
};

// Only .png files in PicTemp are deleted, with either case of the extension and whatever folders
// come before the name. Captures, *.dat files, other images in PicTemp and missing names answer
// 550 and stay.
TEST_F(FtpServiceTest, DeleteRemovesOnlyChartImages) {
    const DeleteCase cases[] = {
        {"PicTemp/c0ffee.png", "DELE c0ffee.png", 250, true},
        {"PicTemp/Upper.PNG", "DELE some/where/Upper.PNG", 250, true},
        {"content/3F/3Fkeep.jpg", "DELE 3Fkeep.jpg", 550, false},
        {"Printers.dat", "DELE Printers.dat", 550, false},
        {"PicTemp/other.jpg", "DELE other.jpg", 550, false},
        {nullptr, "DELE gone.png", 550, false},
    };
    RawFtp raw(server_.FtpPort());
    raw.Login("cnry", kConsolePassword);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        if (c.placed != nullptr) {
            test::WriteFile(Home(c.placed), "data");
        }
        EXPECT_EQ(RawFtp::Code(raw.Command(c.command)), c.code);
        if (c.placed != nullptr) {
            EXPECT_EQ(fs::exists(Home(c.placed)), !c.removed);
        }
    }
}

enum class Op { Retr, Stor, Dele };

struct RightCase {
    const char* user;
    // Points at one of the two password constants, so the table can list them without copying.
    const std::string* password;
    Op op;
    const char* name;
    int code;  // the last FTP answer
};

// Agents store captures and fetch snapshots; only the console reads the
// pages people printed and the charts, and only it deletes charts.
TEST_F(FtpServiceTest, EachLoginDoesOnlyItsOwnWork) {
    // 8310 and 1200 bytes from seeds 7 and 8, so a capture and a chart cannot be mistaken for one
    // another.
    const std::string capture = RandomBytes(8310, 7), chart = RandomBytes(1200, 8);
    const RightCase cases[] = {
        {"PC-0042", &kPassword, Op::Stor, "3Fnew.jpg", 226},
        {"PC-0042", &kPassword, Op::Retr, "Printers.dat", 226},
        {"PC-0042", &kPassword, Op::Retr, "3Fcap.jpg", 550},
        {"PC-0042", &kPassword, Op::Retr, "chart.png", 550},
        {"PC-0042", &kPassword, Op::Dele, "chart.png", 550},
        {"PC-0042", &kPassword, Op::Dele, "3Fcap.jpg", 550},
        {"cnry", &kConsolePassword, Op::Retr, "3Fcap.jpg", 226},
        {"cnry", &kConsolePassword, Op::Retr, "chart.png", 226},
        {"cnry", &kConsolePassword, Op::Retr, "Printers.dat", 550},
        {"cnry", &kConsolePassword, Op::Stor, "3Fother.jpg", 550},
        {"cnry", &kConsolePassword, Op::Dele, "chart.png", 250},
    };
    // Maps each name used in the table to its file in the home, so bodies can be compared and
    // deletions seen.
    const std::map<std::string, std::string> placed = {
        {"3Fcap.jpg", "content/3F/3Fcap.jpg"},
        {"chart.png", "PicTemp/chart.png"},
        {"Printers.dat", "Printers.dat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " " + c.name + " " + std::to_string(int(c.op)));
        // All three files are written again for every case, so a delete or store in one case does
        // not affect the next.
        test::WriteFile(Home("content/3F/3Fcap.jpg"), capture);
        test::WriteFile(Home("PicTemp/chart.png"), chart);
        test::WriteFile(Home("Printers.dat"), "printers");
        const FtpClient client(server_.FtpPort(), c.user, *c.password);
        switch (c.op) {
            case Op::Retr: {
                CurlAnswer got = client.Get(c.name);
                EXPECT_EQ(got.response, c.code);
                // A refused RETR must deliver no bytes at all.
                const std::string expected =
                    c.code == 226 ? test::ReadFile(Home(placed.at(c.name))) : "";
                EXPECT_EQ(got.body, expected);
                EXPECT_EQ(client.Size(c.name).code,
                          c.code == 226 ? CURLE_OK : CURLE_REMOTE_FILE_NOT_FOUND);
                break;
            }
            case Op::Stor: {
                CurlAnswer put = client.Put(c.name, "uploaded");
                EXPECT_EQ(put.response, c.code);
                // Every name stored in the table starts with "3F", so a stored file can only be in
                // content/3F. It is removed afterwards so the next case starts without it.
                const fs::path stored = Home("content/3F/" + std::string(c.name));
                EXPECT_EQ(fs::exists(stored), c.code == 226);
                fs::remove(stored);
                break;
            }
            case Op::Dele: {
                // FtpClient has no delete, so DELE goes over a raw control connection.
                RawFtp raw(server_.FtpPort());
                raw.Login(c.user, *c.password);
                EXPECT_EQ(RawFtp::Code(raw.Command(std::string("DELE ") + c.name)), c.code);
                EXPECT_EQ(fs::exists(Home(placed.at(c.name))), c.code != 250);
                break;
            }
        }
    }
}

// Folder climbs, names starting with a dot, spaces, backslashes, separators, wildcards, escapes,
// an empty name, a trailing slash, a name with no extension, 304 characters, an embedded NUL and
// bytes above 127. STOR and APPE must answer 553 to each of these, the other commands 550, and the
// tree must stay as it was.
TEST_F(FtpServiceTest, RefusedNamesCreateNothing) {
    const std::string names[] = {
        "..",
        "../x.jpg",
        "a/../../x.jpg",
        ".hidden",
        ".part.jpg",
        "a b.jpg",
        "x\\y.jpg",
        "..\\..\\x.jpg",
        "a;b.jpg",
        "a*.jpg",
        "a%2fb.jpg",
        "",
        "folder/",
        "a",
        std::string(300, 'a') + ".jpg",
        std::string("a\0b.jpg", 7),
        "caf\xc3\xa9.jpg",
    };
    test::WriteFile(Home("PicTemp/seen.png"), "png");
    RawFtp raw(server_.FtpPort());
    raw.Login("xdfs", kPassword);
    // Taken after the login and after seen.png is written, so anything a refused command creates
    // would show up as a difference.
    const auto before = Tree(server_.Home().Path());
    for (const auto& name : names) {
        SCOPED_TRACE("name: " + name);
        raw.Epsv();  // a ready data connection changes nothing
        EXPECT_EQ(RawFtp::Code(raw.Command("STOR " + name)), 553);
        EXPECT_EQ(RawFtp::Code(raw.Command("APPE " + name)), 553);
        for (const char* verb : {"RETR ", "SIZE ", "DELE "}) {
            EXPECT_EQ(RawFtp::Code(raw.Command(verb + name)), 550) << verb;
        }
    }
    EXPECT_EQ(Tree(server_.Home().Path()), before);
    EXPECT_TRUE(fs::exists(Home("PicTemp/seen.png")));
}

// Without [PrintContent] there is no capture root, so STOR is refused with 550, curl reports an
// upload failure, and no file or folder appears.
TEST(FtpServiceSettingsTest, WithoutContentPathUploadsAreRefused) {
    test::TestServer server(FtpConfig(kPassword, ""));
    server.Start();
    const auto before = Tree(server.Home().Path());
    CurlAnswer put = FtpClient(server.FtpPort(), "xdfs", kPassword).Put("3Fx.jpg", "data");
    EXPECT_EQ(put.code, CURLE_UPLOAD_FAILED);
    EXPECT_EQ(put.response, 550);
    EXPECT_EQ(Tree(server.Home().Path()), before);
}

struct LoginCase {
    const char* user;
    const char* password;
    bool accepted;
    // Text that must follow the refusal line in the log for that case.
    const char* reason;
};

// Any user name takes the agents' password except "cnry" and the anonymous names. The console's
// password works only with exactly "cnry", since "CNRY" is refused. Anonymous names such as "FTP"
// and "guest" are refused even with a correct password.
TEST_F(FtpServiceTest, LoginsNeedThePasswordAndRefusalsAreLogged) {
    const LoginCase cases[] = {
        {"xdfs", kPassword.c_str(), true, nullptr},
        {"temp", kPassword.c_str(), true, nullptr},
        {"PC-0042", kPassword.c_str(), true, nullptr},
        {"cnry", kConsolePassword.c_str(), true, nullptr},
        {"cnry", kPassword.c_str(), false, "wrong password"},  // a console given the agents'
        {"PC-0043", kConsolePassword.c_str(), false, "wrong password"},  // the console's user only
        {"CNRY", kConsolePassword.c_str(), false, "wrong password"},
        {"xdfs", "wrong-guess-77", false, "wrong password"},
        {"xdfs", "", false, "wrong password"},
        {"anonymous", kPassword.c_str(), false, "anonymous"},
        {"FTP", kPassword.c_str(), false, "anonymous"},
        {"guest", "guest@", false, "anonymous"},
    };
    // The order of the cases matters: the log is searched as a whole, so each user name's accepted
    // case comes before any refused case of the same name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        // An empty path with List makes curl log in and list the root, which is enough to prove
        // whether the login was accepted.
        CurlAnswer got = FtpClient(server_.FtpPort(), c.user, c.password).List("", false);
        EXPECT_EQ(got.code, c.accepted ? CURLE_OK : CURLE_LOGIN_DENIED);
        // Event 7820 quotes the user name and gives the client's address; the reason is searched
        // for after that point.
        std::string line =
            "[7820] Error:FTP login of \"" + std::string(c.user) + "\" from 127.0.0.1 refused: ";
        size_t at = Log().find(line);
        EXPECT_EQ(at != std::string::npos, !c.accepted);
        if (!c.accepted) {
            EXPECT_NE(Log().find(c.reason, at), std::string::npos);
        }
    }
    // No password that was tried, right or wrong, may appear anywhere in the log.
    EXPECT_EQ(Log().find(kPassword), std::string::npos);
    EXPECT_EQ(Log().find(kConsolePassword), std::string::npos);
    EXPECT_EQ(Log().find("wrong-guess-77"), std::string::npos);
}

// Before login every command answers 530, even an unknown one, and PASS before USER answers 503.
// After login an unknown command and PORT answer 502, since only passive mode is served. QUIT
// answers 221 and then closes the connection.
TEST_F(FtpServiceTest, CommandsBeforeLoginAndUnknownCommands) {
    RawFtp raw(server_.FtpPort());
    // The greeting is checked word for word, including its text.
    EXPECT_EQ(raw.Greeting(), "220 Indy FTP Server ready.\n");
    for (const char* command : {"PWD", "RETR Printers.dat", "STOR 3Fa.jpg", "EPSV", "XYZZY"}) {
        EXPECT_EQ(RawFtp::Code(raw.Command(command)), 530) << command;
    }
    EXPECT_EQ(RawFtp::Code(raw.Command("PASS " + kPassword)), 503);  // no USER yet
    raw.Login("xdfs", kPassword);
    EXPECT_EQ(RawFtp::Code(raw.Command("XYZZY")), 502);
    EXPECT_EQ(RawFtp::Code(raw.Command("PORT 127,0,0,1,4,1")), 502);
    EXPECT_EQ(RawFtp::Code(raw.Command("RETR 3Fa.jpg")), 550);
    EXPECT_EQ(RawFtp::Code(raw.Command("QUIT")), 221);
    EXPECT_TRUE(ClosedByPeer(raw.Fd(), test::kPatience));
}

// Each of three refused PASS commands still gets its 530; after the third one the server closes
// the connection.
TEST_F(FtpServiceTest, ThreeFailedLoginsCloseTheSession) {
    RawFtp raw(server_.FtpPort());
    for (int i = 0; i < 3; ++i) {
        raw.Command("USER xdfs");
        EXPECT_EQ(RawFtp::Code(raw.Command("PASS nope")), 530);
    }
    EXPECT_TRUE(ClosedByPeer(raw.Fd(), test::kPatience));
}

// PWD follows the folder: "/" then CWD a/b gives "/a/b", and ../c gives "/a/c". /../../x"y is
// absolute, and ".." at the root stays at the root, giving /x"y, which 257 quotes with the quote
// doubled. CDUP then returns to "/".
TEST_F(FtpServiceTest, FolderIsRememberedAndQuoted) {
    RawFtp raw(server_.FtpPort());
    raw.Login("xdfs", kPassword);
    const std::pair<const char*, const char*> steps[] = {
        {nullptr, "257 \"/\""},       {"CWD a/b", "257 \"/a/b\""},
        {"CWD ../c", "257 \"/a/c\""}, {"CWD /../../x\"y", "257 \"/x\"\"y\""},
        {"CDUP", "257 \"/\""},
    };
    for (const auto& [command, pwd] : steps) {
        if (command != nullptr) {
            EXPECT_EQ(RawFtp::Code(raw.Command(command)), 250) << command;
        }
        // rfind(pwd, 0) == 0 is a prefix test, so text after the quoted folder is allowed.
        EXPECT_EQ(raw.Command("PWD").rfind(pwd, 0), 0u) << pwd;
    }
}

// Six agents upload the same name at once, with payloads of 1 MiB plus i bytes from seeds 10 to
// 15. Exactly one may succeed, and the file left must be that upload's bytes whole, not a mix.
TEST_F(FtpServiceTest, ParallelUploadsOfOneNameLeaveOneWholeFileOfTheOneThatLanded) {
    constexpr int kUploads = 6;
    std::vector<std::string> payloads;
    for (int i = 0; i < kUploads; ++i) {
        payloads.push_back(RandomBytes(1024 * 1024 + i, 10 + i));
    }
    std::vector<CURLcode> codes(kUploads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kUploads; ++i) {
        threads.emplace_back([&, i] {
            codes[i] = Client("PC-" + std::to_string(i)).Put("9Bsame.jpg", payloads[i]).code;
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(std::count(codes.begin(), codes.end(), CURLE_OK), 1);
    EXPECT_EQ(Tree(Home("content")), (std::set<std::string>{"9B", "9B/9Bsame.jpg"}));
    // If no upload succeeded, landed equals kUploads and the content check is skipped, since the
    // count check has already failed.
    const auto landed = std::find(codes.begin(), codes.end(), CURLE_OK) - codes.begin();
    if (landed < kUploads) {
        EXPECT_EQ(test::ReadFile(Home("content/9B/9Bsame.jpg")), payloads[landed]);
    }
}

// UrgentAbor: ABOR wholly as urgent data, then the data connection closed at
// once, as common client libraries do. TelnetSyncAbor: Telnet IP, then IAC DM
// as urgent data, then ABOR.
enum class Interruption { ResetData, CloseControl, Abor, UrgentAbor, TelnetSyncAbor };

class FtpInterruptTest : public FtpServiceTest,
                         public ::testing::WithParamInterface<Interruption> {};

// A 300 KiB upload is started, and the test waits until its ".part" file exists, so each kind of
// interruption arrives in the middle of the transfer. Afterwards the ".part" file must be gone,
// 3Fnew.jpg must not exist, and the older capture must be untouched.
TEST_P(FtpInterruptTest, LeavesNothingOfTheUpload) {
    test::WriteFile(Home("content/3F/3Fold.jpg"), "previous");
    RawFtp raw(server_.FtpPort());
    raw.Login("xdfs", kPassword);
    int data = ConnectTcp(raw.Epsv());
    ASSERT_GE(data, 0);
    EXPECT_EQ(RawFtp::Code(raw.Command("STOR 3Fnew.jpg")), 150);
    SendAll(data, RandomBytes(300 * 1024, 3));
    ASSERT_TRUE(Eventually([&] { return PartFiles(Home("content")).size() == 1; }));

    switch (GetParam()) {
        case Interruption::ResetData: {
            // Linger on with a zero timeout makes close reset the connection instead of ending it
            // normally, and the server must answer 426.
            linger reset{1, 0};
            ::setsockopt(data, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(data);
            data = -1;
            EXPECT_EQ(RawFtp::Code(raw.ReadReply()), 426);
            break;
        }
        case Interruption::CloseControl:
            // Dropping the control connection must make the server close the data connection too.
            raw.CloseControl();
            EXPECT_TRUE(ClosedByPeer(data, test::kPatience));
            break;
        case Interruption::Abor:
            SendAll(raw.Fd(), "ABOR\r\n");
            // ABOR in the middle of a transfer gets two replies: 426 for the transfer and then 226
            // for the ABOR itself.
            EXPECT_EQ(RawFtp::Code(raw.ReadReply()), 426);
            EXPECT_EQ(RawFtp::Code(raw.ReadReply()), 226);
            break;
        case Interruption::UrgentAbor:
            ASSERT_EQ(::send(raw.Fd(), "ABOR\r\n", 6, MSG_OOB), 6);
            ::close(data);
            data = -1;
            EXPECT_EQ(RawFtp::Code(raw.ReadReply()), 426);
            EXPECT_EQ(RawFtp::Code(raw.ReadReply()), 226);
            break;
        case Interruption::TelnetSyncAbor:
            // The first pair of bytes goes as ordinary data and the second pair as urgent data, in
            // the order the enum's comment gives, and then ABOR follows as a normal line.
            SendAll(raw.Fd(), "\xff\xf4");
            ASSERT_EQ(::send(raw.Fd(), "\xff\xf2", 2, MSG_OOB), 2);
            SendAll(raw.Fd(), "ABOR\r\n");
            EXPECT_EQ(RawFtp::Code(raw.ReadReply()), 426);
            EXPECT_EQ(RawFtp::Code(raw.ReadReply()), 226);
            break;
    }
    EXPECT_TRUE(Eventually([&] { return PartFiles(Home("content")).empty(); }));
    EXPECT_EQ(Tree(Home("content")), (std::set<std::string>{"3F", "3F/3Fold.jpg"}));
    EXPECT_EQ(test::ReadFile(Home("content/3F/3Fold.jpg")), "previous");
    // data is -1 where a case has already closed it.
    if (data >= 0) {
        ::close(data);
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, FtpInterruptTest,
                         ::testing::Values(Interruption::ResetData, Interruption::CloseControl,
                                           Interruption::Abor, Interruption::UrgentAbor,
                                           Interruption::TelnetSyncAbor));

TEST_F(FtpServiceTest, PassiveConnectionOnlyFromTheControlAddress) {
    test::WriteFile(Home("Printers.dat"), "printers");
    RawFtp raw(server_.FtpPort());
    raw.Login("xdfs", kPassword);

    // The PASV reply must give the control connection's address, 127.0.0.1.
    std::string pasv = raw.Command("PASV");
    EXPECT_EQ(pasv.rfind("227 Entering Passive Mode (127,0,0,1,", 0), 0u) << pasv;
    const unsigned short replaced = raw.Epsv();
    const unsigned short port = raw.Epsv();
    EXPECT_LT(ConnectTcp(replaced), 0);  // a new listener replaces the old one

    int stranger = ConnectTcp(port, "127.0.0.2");
    ASSERT_GE(stranger, 0);
    EXPECT_TRUE(ClosedByPeer(stranger, test::kPatience));
    ::close(stranger);

    int data = ConnectTcp(port, "127.0.0.1");
    ASSERT_GE(data, 0);
    EXPECT_EQ(RawFtp::Code(raw.Command("RETR Printers.dat")), 150);
    std::string got;
    char buffer[256];
    // Reads until the server closes the data connection at the end of the file.
    for (ssize_t n; (n = ::recv(data, buffer, sizeof buffer, 0)) > 0;) {
        got.append(buffer, static_cast<size_t>(n));
    }
    ::close(data);
    EXPECT_EQ(got, "printers");
    EXPECT_EQ(RawFtp::Code(raw.ReadReply()), 226);
    // Each passive listener serves one transfer; a second RETR without a new PASV or EPSV answers
    // 425.
    EXPECT_EQ(RawFtp::Code(raw.Command("RETR Printers.dat")), 425);  // one transfer per PASV
}

// True when a loopback bind to the port succeeds at this moment; the socket is closed at once,
// which frees the port again.
bool PortFree(unsigned short port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    ::close(fd);
    return free;
}

// Passive listeners take only the ports of [Ftp] PassivePorts; when all are
// taken the next one is refused until one is given back.
TEST(FtpPassiveRangeTest, ListenersStayInTheRange) {
    unsigned short low = 0;
    // Looks for three free ports in a row, base through base + 2. Keeping base below 65000 keeps
    // base + 2 inside unsigned short, and up to 50 candidates are tried.
    for (int tries = 0; tries < 50 && low == 0; ++tries) {
        const unsigned short base = test::FreeLoopbackPort(SOCK_STREAM);
        if (base < 65000 && PortFree(base + 1) && PortFree(base + 2)) {
            low = base;
        }
    }
    ASSERT_NE(low, 0);
    const unsigned short high = low + 2;
    test::TestServer server(
        FtpConfig(kPassword, "content",
                  "PassivePorts=" + std::to_string(low) + "-" + std::to_string(high) + "\n"));
    server.Start();
    test::WriteFile(server.Home() / "Printers.dat", "printers");

    std::vector<std::unique_ptr<RawFtp>> sessions;
    std::set<unsigned short> taken;
    // Three sessions each hold one passive listener, so the three ports of the range must all be
    // taken and all be different.
    for (int i = 0; i < 3; ++i) {
        sessions.push_back(std::make_unique<RawFtp>(server.FtpPort()));
        sessions.back()->Login("PC-" + std::to_string(i), kPassword);
        const unsigned short port = sessions.back()->Epsv();
        EXPECT_GE(port, low);
        EXPECT_LE(port, high);
        taken.insert(port);
    }
    EXPECT_EQ(taken.size(), 3u);
    RawFtp last(server.FtpPort());
    last.Login("PC-9", kPassword);
    // With the range full, both EPSV and PASV must answer 425.
    EXPECT_EQ(RawFtp::Code(last.Command("EPSV")), 425);
    EXPECT_EQ(RawFtp::Code(last.Command("PASV")), 425);

    sessions.front()->CloseControl();  // its listener goes with it
    std::string pasv;
    // Retried with Eventually, because the port frees only once the server has seen the control
    // connection close.
    ASSERT_TRUE(Eventually([&] {
        pasv = last.Command("PASV");
        return RawFtp::Code(pasv) == 227;
    }));
    // "(127,0,0,1,p1,p2)."
    const std::size_t open = pasv.find('(');
    int parts[6] = {};
    ASSERT_EQ(std::sscanf(pasv.c_str() + open, "(%d,%d,%d,%d,%d,%d)", &parts[0], &parts[1],
                          &parts[2], &parts[3], &parts[4], &parts[5]),
              6)
        << pasv;
    // The port is p1 * 256 + p2; for example (127,0,0,1,156,64) gives 39936 + 64 = 40000.
    const unsigned short port = static_cast<unsigned short>(parts[4] * 256 + parts[5]);
    EXPECT_GE(port, low);
    EXPECT_LE(port, high);

    int data = ConnectTcp(port);
    ASSERT_GE(data, 0);
    EXPECT_EQ(RawFtp::Code(last.Command("RETR Printers.dat")), 150);
    std::string got;
    char buffer[256];
    for (ssize_t n; (n = ::recv(data, buffer, sizeof buffer, 0)) > 0;) {
        got.append(buffer, static_cast<size_t>(n));
    }
    ::close(data);
    EXPECT_EQ(got, "printers");
    EXPECT_EQ(RawFtp::Code(last.ReadReply()), 226);

    // The same ports serve again at once, also while the last connection on
    // a port may still linger.
    sessions.clear();
    for (int i = 0; i < 6; ++i) {
        CurlAnswer again = FtpClient(server.FtpPort(), "PC-7", kPassword).Get("Printers.dat");
        EXPECT_EQ(again.code, CURLE_OK) << i;
        EXPECT_EQ(again.body, "printers");
    }
}

// Each odd line must get 200 or 502 and leave the session usable. A line with no end that runs
// past the limit closes only that connection, and a new one still answers.
TEST_F(FtpServiceTest, MalformedControlInputDoesNotHurt) {
    RawFtp raw(server_.FtpPort());
    raw.Login("xdfs", kPassword);
    for (std::string line : {std::string("\xff\xf4\xff\xf2NOOP"), std::string("\0\0\0", 3),
                             std::string(" "), std::string("\x80\x81 \x82"), std::string("\r")}) {
        int code = RawFtp::Code(raw.Command(line));
        EXPECT_TRUE(code == 200 || code == 502) << code;
    }
    EXPECT_EQ(RawFtp::Code(raw.Command("NOOP")), 200);

    SendAll(raw.Fd(), std::string(5000, 'A'));  // no line end within the limit
    EXPECT_TRUE(ClosedByPeer(raw.Fd(), test::kPatience));

    RawFtp next(server_.FtpPort());  // the service goes on
    // NOOP answers 200 even before a login.
    EXPECT_EQ(RawFtp::Code(next.Command("NOOP")), 200);
}

// The descriptor limit is set 4 above the server's settled count, and 8 control connections push
// the server to that limit. Accepting must then pause, logging event 7811 once and using almost no
// CPU, while the logged-in session goes on answering. Once the limit is raised, the data
// connection that was waiting carries an upload.
TEST_F(FtpServiceTest, AtTheDescriptorLimitListenersPauseAndSessionsGoOn) {
    const int pid = server_.Process().Pid();
    RawFtp raw(server_.FtpPort());
    raw.Login("xdfs", kPassword);
    const unsigned short dataPort = raw.Epsv();

    // The count once it holds still: a descriptor the server holds for a
    // moment (a log line, a start-up retry) would leave room past the limit.
    size_t open = test::OpenDescriptors(pid);
    // Polls up to 20 times, 100 ms apart, until two counts in a row agree.
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(100ms);
        const size_t again = test::OpenDescriptors(pid);
        if (again == open) {
            break;
        }
        open = again;
    }
    const size_t limit = open + 4;
    test::SetOpenFilesLimit(pid, limit);
    std::vector<int> controls;
    for (int i = 0; i < 8; ++i) {
        controls.push_back(ConnectTcp(server_.FtpPort()));
        ASSERT_GE(controls.back(), 0);
    }
    // Waited for until the server really holds the limit, before the pause is judged.
    ASSERT_TRUE(Eventually([&] { return test::OpenDescriptors(pid) >= limit; }));
    int data = ConnectTcp(dataPort);  // waits at the full passive listener
    ASSERT_GE(data, 0);
    const double before = test::CpuSeconds(pid);
    std::this_thread::sleep_for(1s);
    // An accept loop that kept retrying at the limit would spend CPU; less than 0.25 seconds in
    // one second shows that it waits.
    EXPECT_LT(test::CpuSeconds(pid) - before, 0.25) << "CPU seconds in one second at the limit";
    EXPECT_EQ(test::Occurrences(Log(), "] [7811] Error:Accepting FTP connections paused"), 1u)
        << Log();
    EXPECT_EQ(RawFtp::Code(raw.Command("NOOP")), 200);

    // With descriptors again, the waiting data connection carries the upload.
    test::SetOpenFilesLimit(pid, limit + 256);
    EXPECT_EQ(RawFtp::Code(raw.Command("STOR 5Elimit.jpg")), 150);
    SendAll(data, "picture");
    ::close(data);
    EXPECT_EQ(RawFtp::Code(raw.ReadReply()), 226);
    EXPECT_EQ(test::ReadFile(Home("content/5E/5Elimit.jpg")), "picture");
    for (int fd : controls) {
        ::close(fd);
    }
}

// Another socket already listens on the FTP port. The server must still start, say on stderr that
// it runs without FTP, log event 7810, and stop with exit status 0.
TEST(FtpServiceProcessTest, PortInUseLeavesTheServerRunningWithoutFtp) {
    test::TestServer server(FtpConfig(kPassword, "content"));
    int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    // sin_addr is left as the any-address, so the holder takes the port on every local address.
    at.sin_port = htons(server.FtpPort());
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    server.MovesTakenPorts = false;
    server.Start();  // still reports the service started
    EXPECT_NE(server.Process().Stderr().find("running without FTP"), std::string::npos);
    EXPECT_NE(test::ReadFile(server.Home() / "Logs/Logs.txt").find("] [7810] Error:FTP port"),
              std::string::npos);
    EXPECT_EQ(server.Stop(), 0);
    ::close(holder);
}

// ---- limits and time-outs, on a service in this process ----

class FtpLimitsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TFtpSettings settings;
        // Both paths end with "/", as TFtpSettings requires.
        settings.AppPath = home_.Path() + "/";
        settings.ContentPath = home_.Path() + "/content/";
        settings.Password = kPassword;
        settings.MaxUpload = 64 * 1024;
        settings.IdleTimeout = 2s;
        settings.DataTimeout = 1s;
        server_ = std::make_unique<TFtpServer>(
            io_, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0),
            settings);
        // io_.run keeps going while idle because work_ holds it open.
        thread_ = std::thread([this] { io_.run(); });
    }
    void TearDown() override {
        // The server goes first while the io thread still runs. Then the guard is released, stop
        // makes run return, and join waits for the thread.
        server_.reset();
        work_.reset();
        io_.stop();
        thread_.join();
    }
    // LocalEndpoint gives the port the system chose for the bind to port 0.
    unsigned short Port() const { return server_->LocalEndpoint().port(); }

    test::TempDir home_;
    // Declared before server_, so the variable is set before the service starts and is still set
    // until after it has been destroyed.
    test::ScopedEnv homeEnv_{"VL_HOME", home_.Path()};  // the event log goes here
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
        boost::asio::make_work_guard(io_);
    std::unique_ptr<TFtpServer> server_;
    std::thread thread_;
};

TEST_F(FtpLimitsTest, UploadOverTheLimitIsCutOffAndThrownAway) {
    FtpClient client(Port(), "xdfs", kPassword);
    // Exactly MaxUpload bytes, 65536, is still accepted; 1 MiB is refused.
    EXPECT_EQ(client.Put("3Fsmall.jpg", RandomBytes(64 * 1024, 4)).code, CURLE_OK);
    EXPECT_NE(client.Put("3Fbig.jpg", RandomBytes(1024 * 1024, 5)).code, CURLE_OK);

    RawFtp raw(Port());
    raw.Login("xdfs", kPassword);
    int data = ConnectTcp(raw.Epsv());
    EXPECT_EQ(RawFtp::Code(raw.Command("STOR 3Fbig.jpg")), 150);
    const std::string big = RandomBytes(1024 * 1024, 6);
    // The server may stop reading or reset the connection at any point past the limit, so a failed
    // send ends the loop instead of throwing.
    for (size_t done = 0; done < big.size();) {  // the server cuts in somewhere
        ssize_t n = ::send(data, big.data() + done, big.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    EXPECT_EQ(RawFtp::Code(raw.ReadReply()), 552);
    ::close(data);
    EXPECT_TRUE(Eventually([&] { return PartFiles(home_ / "content").empty(); }));
    // Only the small capture remains; nothing of the cut-off upload is kept.
    EXPECT_EQ(Tree(home_ / "content"), (std::set<std::string>{"3F", "3F/3Fsmall.jpg"}));
}

TEST_F(FtpLimitsTest, UnusedPassiveListenerAndIdleSessionTimeOut) {
    test::WriteFile(home_ / "Printers.dat", "printers");
    RawFtp raw(Port());
    raw.Login("xdfs", kPassword);
    const unsigned short port = raw.Epsv();
    // RETR answers 150 before any data connection exists. With none arriving within the 1-second
    // data time-out, 425 follows and the listener is closed.
    EXPECT_EQ(RawFtp::Code(raw.Command("RETR Printers.dat")), 150);
    EXPECT_EQ(RawFtp::Code(raw.ReadReply()), 425);  // nobody came
    EXPECT_LT(ConnectTcp(port), 0);

    // After the 2-second idle time-out with no command, the server sends 421 and closes the
    // control connection.
    EXPECT_EQ(RawFtp::Code(raw.ReadReply()), 421);
    EXPECT_TRUE(ClosedByPeer(raw.Fd(), test::kPatience));
}

TEST_F(FtpLimitsTest, EmptyPasswordSettingRefusesEveryone) {
    // The old server is removed first, and the new one gets only AppPath, so both passwords are
    // empty.
    server_.reset();
    TFtpSettings settings;
    settings.AppPath = home_.Path() + "/";
    server_ = std::make_unique<TFtpServer>(
        io_, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0),
        settings);
    for (const char* user : {"xdfs", "cnry"}) {
        for (const char* password : {"", "x"}) {
            // Every combination of the two user names with an empty or non-empty password must be
            // refused.
            EXPECT_EQ(FtpClient(Port(), user, password).List("", false).code, CURLE_LOGIN_DENIED);
        }
    }
    EXPECT_NE(test::ReadFile(home_ / "Logs/Logs.txt").find("no [Ftp] ConsolePassword is set"),
              std::string::npos);
}

}  // namespace
}  // namespace vl
