#include "server/ftp/FtpServerClass.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "common/AcceptPause.h"
#include "common/EventLogs.h"
#include "common/TextRoutines.h"
#include "server/base/EventIds.h"

namespace vl {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kMaxLine = 4096;         // a longer control line ends the session
constexpr std::size_t kIoBuffer = 256 * 1024;  // one file read or write
constexpr std::size_t kMaxQueuedLines = 32;    // commands sent while a transfer runs
constexpr std::size_t kMaxReplyBacklog = 64;   // replies the peer has not read yet
constexpr std::size_t kMaxFolderLength = 1024;
constexpr int kMaxLoginFailures = 3;

bool IsAnonymousUser(std::string_view user) {
    const std::string upper = UpperCaseAscii(user);
    return upper == "ANONYMOUS" || upper == "FTP" || upper == "GUEST";
}

// Compares without stopping at the first difference, so the answer time does
// not tell how much of a guess was right.
bool SameSecret(std::string_view given, std::string_view expected) {
    unsigned char diff = given.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < given.size(); ++i) {
        diff |= static_cast<unsigned char>(given[i]) ^
                static_cast<unsigned char>(expected.empty() ? 0 : expected[i % expected.size()]);
    }
    return diff == 0 && !expected.empty();
}

// A name from the peer, made safe for one event log line.
std::string LogText(std::string_view text) {
    std::string out;
    for (char c : text.substr(0, 64)) {
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    }
    return text.size() > 64 ? out + "..." : out;
}

std::string UpperExtension(std::string_view name) {
    std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : UpperCaseAscii(name.substr(dot));
}

fs::path FolderPath(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

// True when path, with every link resolved, is an entry directly in folder.
bool IsDirectlyIn(const fs::path& folder, const fs::path& path) {
    std::error_code ec1, ec2;
    fs::path f = fs::weakly_canonical(folder, ec1);
    fs::path p = fs::weakly_canonical(path, ec2);
    return !ec1 && !ec2 && p.has_parent_path() && p.parent_path() == f;
}

std::string RandomHex() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    static const char* digits = "0123456789abcdef";
    std::uint64_t value = engine();
    std::string out(16, '0');
    for (char& c : out) {
        c = digits[value & 15];
        value >>= 4;
    }
    return out;
}

// Moves a whole upload to its name unless a file has that name: the check and
// the move are one step, so of two uploads of one name only the first to end
// lands. False with errno EEXIST when the name is taken.
bool PutInPlace(const std::string& temp, const std::string& name) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system without that move: a new link fails as well on a taken name.
    if (::link(temp.c_str(), name.c_str()) != 0) {
        return false;
    }
    ::unlink(temp.c_str());
    return true;
}

// One control connection: login state, current folder, at most one passive
// listener or data connection, at most one transfer. Everything runs on the
// strand of the control socket; handlers hold the session alive, and a closed
// session lets every pending operation end.
class TFtpSession : public std::enable_shared_from_this<TFtpSession> {
  public:
    TFtpSession(tcp::socket control, std::shared_ptr<const TFtpSettings> settings,
                std::shared_ptr<TAcceptShortage> shortage)
        : control_(std::move(control)),
          settings_(std::move(settings)),
          shortage_(std::move(shortage)),
          timer_(control_.get_executor()),
          dataPause_(control_.get_executor()),
          dataAcceptor_(control_.get_executor()),
          data_(control_.get_executor()) {}

    ~TFtpSession() { DropUpload(); }

    asio::any_io_executor Executor() { return control_.get_executor(); }

    void Start() {
        boost::system::error_code ec;
        peerAddress_ = control_.remote_endpoint(ec).address();
        if (ec) {
            return;
        }
        control_.set_option(tcp::no_delay(true), ec);
        // Clients send ABOR (or the Telnet sync before it) as urgent data;
        // without this its last byte would leave the stream and the line
        // would never end.
        control_.set_option(asio::socket_base::out_of_band_inline(true), ec);
        Reply("220 Indy FTP Server ready.");
        TouchControl();
        ArmTimer();
        Read();
    }

  private:
    enum class Xfer { None, Retr, Stor, List };
    enum class Role { None, Agent, Console };

    // ---- control connection ----

    // Bytes leave the control socket only on this strand (ReceiveControl), so
    // a handler here sees everything the peer sent before, either still in
    // the socket or in in_: the end of an upload can look for an ABOR.
    void Read() {
        const std::size_t eol = in_.find('\n');
        if (eol != std::string::npos) {
            asio::post(Executor(),
                       [self = shared_from_this(), size = eol + 1] { self->OnLine({}, size); });
        } else if (in_.size() >= kMaxLine) {
            OnLine(asio::error::not_found, 0);
        } else {
            readWaiting_ = true;
            control_.async_wait(
                tcp::socket::wait_read,
                [self = shared_from_this(), gen = ++readGen_](const boost::system::error_code& ec) {
                    if (self->closed_ || gen != self->readGen_) {
                        return;
                    }
                    self->readWaiting_ = false;
                    if (ec || !self->ReceiveControl()) {
                        self->OnLine(ec ? ec : asio::error::eof, 0);
                        return;
                    }
                    self->Read();
                });
        }
    }

    // Moves what has arrived on the control socket to in_, up to the line
    // limit; false at its end or on an error.
    bool ReceiveControl() {
        while (in_.size() < kMaxLine) {
            char chunk[kMaxLine];
            ssize_t n =
                ::recv(control_.native_handle(), chunk, kMaxLine - in_.size(), MSG_DONTWAIT);
            if (n > 0) {
                in_.append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0) {
                return false;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return true;
            } else if (errno != EINTR) {
                return false;
            }
        }
        return true;
    }

    // True when a whole ABOR line has arrived and waits behind the running
    // transfer's end.
    bool AborWaiting() {
        const std::size_t before = in_.size();
        const bool open = ReceiveControl();
        if (readWaiting_ && (!open || in_.size() != before)) {
            // The waiting read would not wake for the bytes taken here.
            readWaiting_ = false;
            ++readGen_;
            Read();
        }
        for (std::size_t start = 0, eol; (eol = in_.find('\n', start)) != std::string::npos;
             start = eol + 1) {
            if (SplitVerb(CommandText(in_.substr(start, eol - start))).first == "ABOR") {
                return true;
            }
        }
        return false;
    }

    void OnLine(const boost::system::error_code& ec, std::size_t size) {
        if (closed_) {
            return;
        }
        if (ec) {  // end of stream, reset, or a line over the limit
            Close();
            return;
        }
        std::string line = CommandText(in_.substr(0, size - 1));
        in_.erase(0, size);
        TouchControl();
        if (xfer_ != Xfer::None) {
            if (SplitVerb(line).first == "ABOR") {
                AbortTransfer("426 Transfer aborted.");
                Reply("226 ABOR successful.");
            } else if (pending_.size() >= kMaxQueuedLines) {
                Close();
                return;
            } else {
                pending_.push_back(std::move(line));
            }
        } else {
            Execute(line);
        }
        if (closed_ || quitting_) {
            return;
        }
        if (out_.size() > kMaxReplyBacklog) {
            readPaused_ = true;  // resumes when the peer has read its replies
        } else {
            Read();
        }
    }

    void Reply(std::string text) {
        if (closed_) {
            return;
        }
        out_.push_back(std::move(text) + "\r\n");
        if (!writing_) {
            WriteNext();
        }
    }

    void WriteNext() {
        writing_ = true;
        asio::async_write(
            control_, asio::buffer(out_.front()),
            [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                if (self->closed_) {
                    return;
                }
                if (ec) {
                    self->Close();
                    return;
                }
                self->out_.pop_front();
                if (!self->out_.empty()) {
                    self->WriteNext();
                    return;
                }
                self->writing_ = false;
                if (self->quitting_) {
                    self->Close();
                } else if (self->readPaused_) {
                    self->readPaused_ = false;
                    self->Read();
                }
            });
    }

    // Closes the session after the replies written so far.
    void Quit(std::string reply) {
        Reply(std::move(reply));
        quitting_ = true;
        pending_.clear();
    }

    void Close() {
        if (closed_) {
            return;
        }
        closed_ = true;
        DropUpload();
        CloseData();
        xfer_ = Xfer::None;
        boost::system::error_code ignored;
        control_.shutdown(tcp::socket::shutdown_both, ignored);
        control_.close(ignored);
        timer_.cancel();
    }

    // A control line without its line end and without the Telnet "interrupt
    // process" and "data mark" (IAC IP, IAC DM) that clients send with ABOR.
    static std::string CommandText(std::string line) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        for (std::size_t at = 0; (at = line.find('\xff', at)) != std::string::npos;) {
            if (at + 1 < line.size() && (line[at + 1] == '\xf4' || line[at + 1] == '\xf2')) {
                line.erase(at, 2);
            } else {
                ++at;
            }
        }
        return line;
    }

    // Some clients put Telnet "interrupt" bytes before ABOR.
    static std::pair<std::string, std::string> SplitVerb(std::string_view line) {
        while (!line.empty() && static_cast<unsigned char>(line.front()) >= 0xf0) {
            line.remove_prefix(1);
        }
        std::size_t space = line.find(' ');
        std::string verb = UpperCaseAscii(line.substr(0, space));
        std::string arg =
            space == std::string_view::npos ? "" : std::string(line.substr(space + 1));
        return {verb, arg};
    }

    void Execute(const std::string& line) {
        auto [verb, arg] = SplitVerb(line);
        if (verb == "QUIT") {
            Quit("221 Goodbye.");
        } else if (verb == "USER") {
            user_ = arg;
            userGiven_ = true;
            loggedIn_ = false;
            role_ = Role::None;
            Reply("331 Password required.");
        } else if (verb == "PASS") {
            Login(arg);
        } else if (verb == "FEAT") {
            Reply("211-Features:");
            Reply(" EPSV");
            Reply(" PASV");
            Reply(" SIZE");
            Reply(" UTF8");
            Reply("211 End");
        } else if (verb == "SYST") {
            Reply("215 UNIX Type: L8");
        } else if (verb == "NOOP") {
            Reply("200 NOOP ok.");
        } else if (verb == "OPTS") {
            Reply(UpperCaseAscii(arg).starts_with("UTF8") ? "200 UTF8 is always on."
                                                          : "501 Option not understood.");
        } else if (!loggedIn_) {
            Reply("530 Please login with USER and PASS.");
        } else if (verb == "TYPE") {
            std::string type = UpperCaseAscii(arg);
            // Files always go as they are; ASCII is accepted for listings.
            if (type == "I" || type == "L 8" || type == "A" || type == "A N") {
                Reply("200 Type set to " + type + ".");
            } else {
                Reply("504 Type not supported.");
            }
        } else if (verb == "PWD" || verb == "XPWD") {
            std::string quoted;
            for (char c : cwd_) {
                quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
            }
            Reply("257 \"" + quoted + "\" is the current folder.");
        } else if (verb == "CWD" || verb == "XCWD") {
            ChangeFolder(arg);
        } else if (verb == "CDUP" || verb == "XCUP") {
            ChangeFolder("..");
        } else if (verb == "PASV") {
            Passive(false, arg);
        } else if (verb == "EPSV") {
            Passive(true, arg);
        } else if (verb == "RETR") {
            Retrieve(arg);
        } else if (verb == "STOR" || verb == "APPE") {
            Store(arg);  // an append starts a new file as well
        } else if (verb == "DELE") {
            Delete(arg);
        } else if (verb == "SIZE") {
            Size(arg);
        } else if (verb == "LIST" || verb == "NLST") {
            if (!DataReady()) {
                Reply("425 Use PASV or EPSV first.");
            } else {
                BeginTransfer(Xfer::List, "150 Here comes the listing.");
            }
        } else if (verb == "ABOR") {
            Reply("226 No transfer to abort.");
        } else {
            Reply("502 Command not implemented.");
        }
    }

    void Login(const std::string& password) {
        if (!userGiven_) {
            Reply("503 Login with USER first.");
            return;
        }
        userGiven_ = false;
        const char* refusal = nullptr;
        // The console's user takes the console's password only, so a console
        // given the agents' password is refused at once instead of failing
        // on its first picture; every other named user is an agent.
        const bool console = user_ == kFtpConsoleUser;
        const std::string& expected = console ? settings_->ConsolePassword : settings_->Password;
        if (IsAnonymousUser(user_)) {
            refusal = "anonymous logins are not allowed";
        } else if (expected.empty()) {
            refusal = console ? "no [Ftp] ConsolePassword is set" : "no [Ftp] Password is set";
        } else if (!SameSecret(password, expected)) {
            refusal = "wrong password";
        } else {
            role_ = console ? Role::Console : Role::Agent;
        }
        if (refusal == nullptr) {
            loggedIn_ = true;
            Reply("230 User logged in.");
            return;
        }
        WriteErrorLog(kEvtFtpLogin, "FTP login of \"" + LogText(user_) + "\" from " +
                                        peerAddress_.to_string() + " refused: " + refusal);
        if (++loginFailures_ >= kMaxLoginFailures) {
            Quit("530 Login incorrect.");
        } else {
            Reply("530 Login incorrect.");
        }
    }

    void ChangeFolder(const std::string& arg) {
        if (arg.empty() || std::any_of(arg.begin(), arg.end(), [](char c) {
                return static_cast<unsigned char>(c) < 0x20;
            })) {
            Reply("550 Folder not available.");
            return;
        }
        // Only remembered: names are taken by their last component, so the
        // folder never decides where a file is.
        std::vector<std::string> parts;
        std::string joined = arg.front() == '/' ? arg : cwd_ + "/" + arg;
        std::size_t start = 0;
        while (start <= joined.size()) {
            std::size_t slash = std::min(joined.find('/', start), joined.size());
            std::string part = joined.substr(start, slash - start);
            if (part == "..") {
                if (!parts.empty()) {
                    parts.pop_back();
                }
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            start = slash + 1;
        }
        std::string folder;
        for (const auto& part : parts) {
            folder += "/" + part;
        }
        if (folder.size() > kMaxFolderLength) {
            Reply("550 Folder name too long.");
            return;
        }
        cwd_ = folder.empty() ? "/" : folder;
        Reply("250 Folder changed to " + cwd_ + ".");
    }

    // ---- names and paths ----

    // The file name a command means: the last component of the argument joined
    // to the current folder. An argument that climbs with ".." is refused
    // outright rather than trimmed.
    std::optional<std::string> NameOf(const std::string& arg) const {
        std::string joined = cwd_ + "/" + arg;
        std::size_t start = 0;
        while (start <= arg.size()) {
            std::size_t slash = std::min(arg.find('/', start), arg.size());
            if (arg.compare(start, slash - start, "..") == 0 && slash - start == 2) {
                return std::nullopt;
            }
            start = slash + 1;
        }
        std::string name = joined.substr(joined.rfind('/') + 1);
        if (!IsSafeFileName(name)) {
            return std::nullopt;
        }
        return name;
    }

    // The capture folder of a name: content path + its first two characters.
    std::optional<fs::path> CaptureFolder(const std::string& name) const {
        if (settings_->ContentPath.empty() || name.size() < 2) {
            return std::nullopt;
        }
        fs::path root = FolderPath(settings_->ContentPath);
        fs::path folder = root / name.substr(0, 2);
        if (!IsDirectlyIn(root, folder)) {
            return std::nullopt;
        }
        return folder;
    }

    // Where a name is read from: *.dat beside the program, *.png in PicTemp/,
    // everything else from its capture folder.
    std::optional<fs::path> ReadPath(const std::string& name) const {
        const std::string ext = UpperExtension(name);
        std::optional<fs::path> folder;
        if (ext == ".DAT") {
            folder = FolderPath(settings_->AppPath);
        } else if (ext == ".PNG") {
            folder = FolderPath(settings_->AppPath + "PicTemp");
        } else {
            folder = CaptureFolder(name);
        }
        if (!folder || !IsDirectlyIn(*folder, *folder / name)) {
            return std::nullopt;
        }
        return *folder / name;
    }

    // Agents read the snapshot files only; the console the capture and chart
    // images only. A refused name answers as a missing one.
    bool MayRead(const std::string& name) const {
        const bool snapshot = UpperExtension(name) == ".DAT";
        return role_ == Role::Agent ? snapshot : role_ == Role::Console && !snapshot;
    }

    void Size(const std::string& arg) {
        auto name = NameOf(arg);
        auto path = name && MayRead(*name) ? ReadPath(*name) : std::nullopt;
        struct stat st {};
        if (!path || ::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            Reply("550 File not available.");
            return;
        }
        Reply("213 " + std::to_string(st.st_size));
    }

    void Retrieve(const std::string& arg) {
        auto name = NameOf(arg);
        auto path = name && MayRead(*name) ? ReadPath(*name) : std::nullopt;
        int fd = path ? ::open(path->c_str(), O_RDONLY | O_CLOEXEC) : -1;
        struct stat st {};
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd);
            fd = -1;
        }
        if (fd < 0) {
            Reply("550 File not available.");
            return;
        }
        if (!DataReady()) {
            ::close(fd);
            Reply("425 Use PASV or EPSV first.");
            return;
        }
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        fd_ = fd;
        BeginTransfer(Xfer::Retr, "150 Opening BINARY mode data connection for " + *name + " (" +
                                      std::to_string(st.st_size) + " bytes).");
    }

    // Uploads go only to capture folders, into a hidden temporary file that is
    // put in place under the name once the whole file has arrived. A capture
    // is never replaced: a row already shows it, and another workstation's
    // upload of the same name would put its page there.
    void Store(const std::string& arg) {
        auto name = NameOf(arg);
        if (!name || name->size() < 2) {
            Reply("553 File name not allowed.");
            return;
        }
        if (role_ != Role::Agent) {
            Reply("550 Only the agents' login stores files.");
            return;
        }
        if (settings_->ContentPath.empty()) {
            Reply("550 Capture uploads are not accepted here.");
            return;
        }
        auto folder = CaptureFolder(*name);
        if (!folder || !IsDirectlyIn(*folder, *folder / *name)) {
            Reply("553 File name not allowed.");
            return;
        }
        struct stat st {};
        if (::lstat((*folder / *name).c_str(), &st) == 0) {
            Reply(RefuseReplace(*name));
            return;
        }
        if (!DataReady()) {
            Reply("425 Use PASV or EPSV first.");
            return;
        }
        std::error_code ec;
        fs::create_directories(*folder, ec);
        const fs::path temp = *folder / ("." + name->substr(0, 200) + "." + RandomHex() + ".part");
        int fd = ec ? -1 : ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            WriteErrorLog(kEvtFtpFile, "FTP upload of " + *name + " cannot be written in " +
                                           folder->string() + ": " +
                                           (ec ? ec.message() : std::strerror(errno)));
            Reply("550 Cannot store the file.");
            return;
        }
        fd_ = fd;
        tempPath_ = temp.string();
        finalPath_ = (*folder / *name).string();
        storeName_ = *name;
        received_ = 0;
        BeginTransfer(Xfer::Stor, "150 Ok to send data.");
    }

    // Logs an upload over an existing capture; answers its reply.
    std::string RefuseReplace(const std::string& name) const {
        WriteErrorLog(kEvtFtpFile, "FTP upload of " + LogText(name) + " from " +
                                       peerAddress_.to_string() +
                                       " refused: a capture of that name exists");
        return "550 A capture of that name exists; it is not replaced.";
    }

    // Only chart images are ever deleted, and only by the console.
    void Delete(const std::string& arg) {
        auto name = NameOf(arg);
        if (role_ != Role::Console || !name || UpperExtension(*name) != ".PNG") {
            Reply("550 File not available.");
            return;
        }
        auto path = ReadPath(*name);
        if (!path || ::unlink(path->c_str()) != 0) {
            Reply("550 File not available.");
            return;
        }
        Reply("250 File deleted.");
    }

    // ---- passive data connection ----

    bool DataReady() const { return dataAcceptor_.is_open() || data_.is_open(); }

    void Passive(bool extended, const std::string& arg) {
        if (extended && UpperCaseAscii(arg) == "ALL") {
            Reply("200 EPSV ALL ok.");
            return;
        }
        if (extended && !arg.empty() && arg != "1") {
            Reply("522 Network protocol not supported, use (1)");
            return;
        }
        CloseData();  // one listener per session: a new one replaces the old
        boost::system::error_code ec;
        const asio::ip::address local = control_.local_endpoint(ec).address();
        if (!ec && !local.is_v4()) {
            ec = asio::error::address_family_not_supported;
        }
        if (!ec) {
            ec = OpenPassive(local);
        }
        if (ec) {
            CloseData();
            Reply("425 Cannot open a passive connection.");
            return;
        }
        const unsigned short port = dataAcceptor_.local_endpoint(ec).port();
        TouchData();
        ArmTimer();
        AcceptData();
        if (extended) {
            Reply("229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)");
            return;
        }
        auto bytes = local.to_v4().to_bytes();
        Reply("227 Entering Passive Mode (" + std::to_string(bytes[0]) + "," +
              std::to_string(bytes[1]) + "," + std::to_string(bytes[2]) + "," +
              std::to_string(bytes[3]) + "," + std::to_string(port >> 8) + "," +
              std::to_string(port & 255) + ").");
    }

    // Listens on a free port of the configured range (any port without one),
    // trying the range's ports from a random one on so that sessions do not
    // all race for its first port.
    boost::system::error_code OpenPassive(const asio::ip::address& local) {
        const unsigned low = settings_->PassivePortLow;
        const unsigned high = std::max<unsigned>(low, settings_->PassivePortHigh);
        const unsigned count = low == 0 ? 1 : high - low + 1;
        thread_local std::mt19937 engine{std::random_device{}()};
        const unsigned first = count == 1 ? 0 : engine() % count;
        boost::system::error_code ec;
        for (unsigned i = 0; i < count; ++i) {
            const unsigned short port =
                low == 0 ? 0 : static_cast<unsigned short>(low + (first + i) % count);
            ec = {};
            dataAcceptor_.open(tcp::v4(), ec);
            if (!ec && port != 0) {
                // A port whose last connection is still in TIME_WAIT is free to listen on.
                dataAcceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
            }
            if (!ec) {
                dataAcceptor_.bind(tcp::endpoint(local, port), ec);
            }
            if (!ec) {
                dataAcceptor_.listen(8, ec);
            }
            if (!ec) {
                return ec;
            }
            boost::system::error_code ignored;
            dataAcceptor_.close(ignored);
        }
        return ec;
    }

    // Takes the first connection that comes from the control connection's
    // address; anyone else is closed and the listener keeps waiting.
    void AcceptData() {
        // The peer's address comes from accept itself: a connection reset before
        // its accept ran has no remote endpoint any more, yet it is the
        // transfer's connection and must end the transfer with 426.
        dataAcceptor_.async_accept(dataPeer_, [self = shared_from_this(), gen = dataGen_](
                                                  const boost::system::error_code& ec,
                                                  tcp::socket socket) {
            if (self->closed_ || gen != self->dataGen_ || ec == asio::error::operation_aborted) {
                return;
            }
            if (ec.category() == boost::system::system_category() && IsAcceptShortage(ec.value())) {
                // The connection stays queued; trying again at once would spin.
                self->shortage_->Failed(ec.value());
                self->dataPause_.expires_after(kAcceptPause);
                self->dataPause_.async_wait([self, gen](const boost::system::error_code& e) {
                    if (!e && !self->closed_ && gen == self->dataGen_) {
                        self->AcceptData();
                    }
                });
                return;
            }
            if (ec) {
                self->AcceptData();
                return;
            }
            self->shortage_->Accepted();
            boost::system::error_code e;
            if (self->dataPeer_.address() != self->peerAddress_) {
                socket.close(e);
                self->AcceptData();
                return;
            }
            socket.set_option(tcp::no_delay(true), e);
            socket.native_non_blocking(true, e);  // transfers use plain calls
            self->dataAcceptor_.close(e);
            self->data_ = std::move(socket);
            self->TouchData();
            if (self->xfer_ != Xfer::None && !self->xferRunning_) {
                self->StartDataIo();
            }
        });
    }

    void CloseData() {
        ++dataGen_;
        dataPause_.cancel();
        boost::system::error_code ignored;
        dataAcceptor_.close(ignored);
        data_.close(ignored);
    }

    // ---- transfers ----

    void BeginTransfer(Xfer kind, std::string reply) {
        xfer_ = kind;
        xferRunning_ = false;
        ++xferGen_;
        sendPos_ = sendEnd_ = 0;
        Reply(std::move(reply));
        if (data_.is_open()) {
            StartDataIo();
        }
        // else the accepted connection starts it, or the data timer answers 425
    }

    void StartDataIo() {
        xferRunning_ = true;
        TouchData();
        ArmTimer();
        if (buffer_.empty() && xfer_ != Xfer::List) {
            buffer_.resize(kIoBuffer);
        }
        switch (xfer_) {
            case Xfer::Retr:
            case Xfer::Stor:
                ContinueTransfer();
                break;
            case Xfer::List:
                EndTransfer("226 Transfer complete.");  // the listing is always empty
                break;
            case Xfer::None:
                break;
        }
    }

    // Data moves with plain non-blocking calls until the socket would block,
    // and only then waits: one handler per burst rather than one per buffer.
    // A burst is bounded so that other sessions on this thread get their turn.
    static constexpr int kBurst = 16;

    void WaitData(tcp::socket::wait_type what) {
        data_.async_wait(what, [self = shared_from_this(), gen = xferGen_,
                                what](const boost::system::error_code& ec) {
            if (self->closed_ || gen != self->xferGen_) {
                return;
            }
            if (ec) {
                self->AbortTransfer("426 Connection closed; transfer aborted.");
                return;
            }
            self->TouchData();
            self->ContinueTransfer();
        });
    }

    void YieldTransfer() {
        asio::post(data_.get_executor(), [self = shared_from_this(), gen = xferGen_] {
            if (!self->closed_ && gen == self->xferGen_) {
                self->TouchData();
                self->ContinueTransfer();
            }
        });
    }

    void ContinueTransfer() {
        if (xfer_ == Xfer::Retr) {
            SendChunk();
        } else if (xfer_ == Xfer::Stor) {
            ReceiveChunk();
        }
    }

    void SendChunk() {
        for (int i = 0; i < kBurst; ++i) {
            if (sendPos_ == sendEnd_) {
                ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n < 0) {
                    AbortTransfer("451 Cannot read the file.");
                    return;
                }
                if (n == 0) {
                    EndTransfer("226 Transfer complete.");
                    return;
                }
                sendPos_ = 0;
                sendEnd_ = static_cast<std::size_t>(n);
            }
            ssize_t n = ::send(data_.native_handle(), buffer_.data() + sendPos_,
                               sendEnd_ - sendPos_, MSG_NOSIGNAL);
            if (n >= 0) {
                sendPos_ += static_cast<std::size_t>(n);
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                WaitData(tcp::socket::wait_write);
                return;
            } else if (errno != EINTR) {
                AbortTransfer("426 Connection closed; transfer aborted.");
                return;
            }
        }
        YieldTransfer();
    }

    void ReceiveChunk() {
        for (int i = 0; i < kBurst; ++i) {
            ssize_t n = ::recv(data_.native_handle(), buffer_.data(), buffer_.size(), 0);
            if (n > 0) {
                if (!StoreReceived(static_cast<std::size_t>(n))) {
                    return;
                }
            } else if (n == 0) {
                CompleteUpload();
                return;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                WaitData(tcp::socket::wait_read);
                return;
            } else if (errno != EINTR) {
                AbortTransfer("426 Connection closed; transfer aborted.");
                return;
            }
        }
        YieldTransfer();
    }

    bool StoreReceived(std::size_t size) {
        if (received_ + size > settings_->MaxUpload) {
            AbortTransfer("552 Upload exceeds the size limit.");
            return false;
        }
        if (!WriteAll(buffer_.data(), size)) {
            WriteErrorLog(kEvtFtpFile, "FTP upload to " + finalPath_ +
                                           " cannot be written: " + std::strerror(errno));
            AbortTransfer("451 Cannot write the file.");
            return false;
        }
        received_ += size;
        return true;
    }

    bool WriteAll(const char* data, std::size_t size) {
        while (size > 0) {
            ssize_t n = ::write(fd_, data, size);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // The data connection ended normally. A file is put in place only while
    // the control connection is still there: a client that died closes both,
    // and its half-sent file must not count.
    void CompleteUpload() {
        if (ControlPeerGone()) {
            Close();
            return;
        }
        // A client that aborts often closes the data connection right after
        // ABOR: what it sent is not a whole file. The ABOR itself is answered
        // when its line comes.
        if (AborWaiting()) {
            AbortTransfer("426 Transfer aborted.");
            return;
        }
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 || !PutInPlace(tempPath_, finalPath_)) {
            if (errno == EEXIST) {
                // Another upload of the name ended first while this one ran.
                AbortTransfer(RefuseReplace(storeName_));
                return;
            }
            WriteErrorLog(kEvtFtpFile, "FTP upload cannot be put in place as " + finalPath_ + ": " +
                                           std::strerror(errno));
            AbortTransfer("451 Cannot store the file.");
            return;
        }
        tempPath_.clear();
        EndTransfer("226 Transfer complete.");
    }

    bool ControlPeerGone() const {
        char c;
        ssize_t n = ::recv(const_cast<tcp::socket&>(control_).native_handle(), &c, 1,
                           MSG_PEEK | MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }

    void DropUpload() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (!tempPath_.empty()) {
            ::unlink(tempPath_.c_str());
            tempPath_.clear();
        }
    }

    void AbortTransfer(std::string reply) {
        DropUpload();
        EndTransfer(std::move(reply));
    }

    // One data connection per passive command: it is closed with its transfer.
    void EndTransfer(std::string reply) {
        DropUpload();
        CloseData();
        xfer_ = Xfer::None;
        xferRunning_ = false;
        ++xferGen_;
        Reply(std::move(reply));
        while (xfer_ == Xfer::None && !pending_.empty() && !closed_ && !quitting_) {
            std::string line = std::move(pending_.front());
            pending_.pop_front();
            Execute(line);
        }
    }

    // ---- time-outs ----

    void TouchControl() { idleDeadline_ = Clock::now() + settings_->IdleTimeout; }
    void TouchData() { dataDeadline_ = Clock::now() + settings_->DataTimeout; }

    // One timer serves both deadlines; it is moved only when a deadline comes
    // before the current wake-up.
    void ArmTimer() {
        if (closed_) {
            return;
        }
        Clock::time_point due = idleDeadline_;
        if (DataReady()) {
            due = std::min(due, dataDeadline_);
        }
        if (timerArmed_ && due >= timerDue_) {
            return;
        }
        timerArmed_ = true;
        timerDue_ = due;
        timer_.expires_at(due);
        timer_.async_wait(
            [self = shared_from_this(), gen = ++timerGen_](const boost::system::error_code&) {
                if (gen != self->timerGen_ || self->closed_) {
                    return;
                }
                self->timerArmed_ = false;
                self->OnTimer();
            });
    }

    void OnTimer() {
        const auto now = Clock::now();
        if (DataReady() && now >= dataDeadline_) {
            if (xfer_ == Xfer::None) {
                CloseData();
            } else {
                AbortTransfer(xferRunning_ ? "426 Data connection timed out."
                                           : "425 Cannot open data connection.");
            }
        }
        if (now >= idleDeadline_) {
            if (xfer_ != Xfer::None) {
                TouchControl();  // a running transfer keeps its session
            } else if (!quitting_) {
                Quit("421 Idle time-out, closing the connection.");
                return;
            }
        }
        ArmTimer();
    }

    tcp::socket control_;
    std::shared_ptr<const TFtpSettings> settings_;
    std::shared_ptr<TAcceptShortage> shortage_;  // shared with the listener
    asio::steady_timer timer_;
    asio::steady_timer dataPause_;  // the passive listener out of descriptors
    tcp::acceptor dataAcceptor_;
    tcp::endpoint dataPeer_;  // filled by the data listener's accept
    tcp::socket data_;
    asio::ip::address peerAddress_;

    std::string in_;
    std::deque<std::string> out_;
    std::deque<std::string> pending_;
    bool writing_ = false;
    bool readPaused_ = false;
    bool readWaiting_ = false;  // a wait for control bytes is under way
    unsigned readGen_ = 0;
    bool quitting_ = false;
    bool closed_ = false;

    std::string user_;
    bool userGiven_ = false;
    bool loggedIn_ = false;
    Role role_ = Role::None;
    int loginFailures_ = 0;
    std::string cwd_ = "/";

    Xfer xfer_ = Xfer::None;
    bool xferRunning_ = false;
    unsigned xferGen_ = 0;
    unsigned dataGen_ = 0;
    int fd_ = -1;
    std::string tempPath_, finalPath_;
    std::string storeName_;  // the name of the running upload, for its log line
    std::uint64_t received_ = 0;
    std::size_t sendPos_ = 0, sendEnd_ = 0;  // unsent part of buffer_ in a download
    std::vector<char> buffer_;

    Clock::time_point idleDeadline_{}, dataDeadline_{}, timerDue_{};
    bool timerArmed_ = false;
    unsigned timerGen_ = 0;
};

}  // namespace

struct TFtpServer::Listener : std::enable_shared_from_this<Listener> {
    Listener(asio::io_context& io, TFtpSettings settings)
        : io(io),
          acceptor(asio::make_strand(io)),
          retry(acceptor.get_executor()),
          settings(std::make_shared<const TFtpSettings>(std::move(settings))) {}

    void Accept() {
        acceptor.async_accept(
            asio::make_strand(io),
            [self = shared_from_this()](const boost::system::error_code& ec, auto socket) {
                if (ec == asio::error::operation_aborted || !self->acceptor.is_open()) {
                    return;
                }
                if (ec) {
                    // Out of descriptors or similar: wait a little instead of spinning.
                    if (ec.category() == boost::system::system_category() &&
                        IsAcceptShortage(ec.value())) {
                        self->shortage->Failed(ec.value());
                    }
                    self->retry.expires_after(kAcceptPause);
                    self->retry.async_wait([self](const boost::system::error_code& e) {
                        if (!e) {
                            self->Accept();
                        }
                    });
                    return;
                }
                self->shortage->Accepted();
                auto session = std::make_shared<TFtpSession>(tcp::socket(std::move(socket)),
                                                             self->settings, self->shortage);
                asio::post(session->Executor(), [session] { session->Start(); });
                self->Accept();
            });
    }

    asio::io_context& io;
    tcp::acceptor acceptor;
    asio::steady_timer retry;
    std::shared_ptr<const TFtpSettings> settings;
    // Control and data listeners report their shortages together.
    std::shared_ptr<TAcceptShortage> shortage =
        std::make_shared<TAcceptShortage>(kEvtFtpAcceptPaused, "FTP");
};

TFtpServer::TFtpServer(asio::io_context& io, const tcp::endpoint& at, TFtpSettings settings)
    : listener_(std::make_shared<Listener>(io, std::move(settings))) {
    listener_->acceptor.open(at.protocol());
    listener_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    listener_->acceptor.bind(at);
    listener_->acceptor.listen(asio::socket_base::max_listen_connections);
    listener_->Accept();
}

TFtpServer::~TFtpServer() {
    asio::post(listener_->acceptor.get_executor(), [listener = listener_] {
        boost::system::error_code ignored;
        listener->acceptor.close(ignored);
        listener->retry.cancel();
    });
}

tcp::endpoint TFtpServer::LocalEndpoint() const {
    return listener_->acceptor.local_endpoint();
}

}  // namespace vl
