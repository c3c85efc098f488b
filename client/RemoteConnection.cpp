/*
 * Keeps one TCP connection to the server and runs its request and answer protocol over it: each
 * request is one encoded frame sent whole, and each answer is one frame taken through the frame
 * decoder and read as a JSON object whose "ok" member tells success. Open connects and sends the
 * "connect" request, and Call, Apply and the provider requests build on Exchange, which pairs one
 * answer with each request. Answers with rows go through ReadRowsAnswer, which tries a
 * hand-written reader that puts cells straight into a TRowStore's typed columns and, when it
 * declines, a SAX reader into the same columns. The streaming readers send the next fetch before
 * the current packet is parsed, and when the callback throws they take the answer to a fetch
 * already sent so that requests and answers stay paired. Close and Abort share a mutex so that
 * another thread can wake a blocked read without racing the descriptor's close.
 */
#include "client/RemoteConnection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "common/TextRoutines.h"

namespace vl {

// Searches in field order, so the first field whose name SameTextAscii matches wins; a duplicated
// name only ever finds its first column.
int TDataPacket::FieldIndex(const std::string& name) const {
    for (size_t i = 0; i < Fields.size(); ++i) {
        if (SameTextAscii(Fields[i].Name, name))
            return static_cast<int>(i);
    }
    return -1;
}

namespace {

// True when poll reports the descriptor, which includes an error or hang-up that the following
// send or recv then reports itself. A signal restarts the wait with the whole timeout, so the wait
// can run past it; a timeout or a failed poll answers false.
bool WaitFor(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd p{fd, events, 0};
    for (;;) {
        int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (n < 0 && errno == EINTR)
            continue;
        return n == 1;
    }
}

}  // namespace

TRemoteConnection::~TRemoteConnection() {
    Close();
}

// Can be called any number of times: the exchange hands the descriptor to one caller only, so it
// is never closed twice. Holding closing_ keeps Abort from shutting down a number that was just
// closed and handed to another socket.
void TRemoteConnection::Close() {
    {
        std::lock_guard lock(closing_);
        const int fd = fd_.exchange(-1);
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // Bytes of a half-read frame belong to the dropped connection; without the reset they would
    // prefix the first answer on the next one.
    decoder_ = TFrameDecoder();
}

// Tells, without blocking or consuming anything, whether the server has ended the connection. No
// connection at all answers false, as does a socket with nothing to read.
bool TRemoteConnection::PeerClosed() const {
    const int fd = fd_;
    if (fd < 0) {
        return false;
    }
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) {
        return false;
    }
    if ((p.revents & (POLLHUP | POLLERR)) != 0) {
        return true;
    }
    // Readable without a hang-up flag: peeking one byte tells end of stream (0) or a hard error
    // apart from a waiting message, which stays buffered for ReceiveText.
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// shutdown instead of close: a thread blocked in poll or recv on this socket wakes with end of
// stream and fails its call, while the descriptor stays owned until Close, so its number cannot be
// reused under that thread.
void TRemoteConnection::Abort() {
    std::lock_guard lock(closing_);
    if (const int fd = fd_; fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
    }
}

void TRemoteConnection::Open(const std::string& host, int port,
                             const std::map<std::string, std::string>& props,
                             std::chrono::milliseconds timeout) {
    Close();
    // Only IPv4 addresses are looked up, and only the first one found is tried.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        throw TConnectionError("Cannot find " + host + ": " + ::gai_strerror(rc));
    }
    // Non-blocking so that connect can be bounded by timeout; it stays non-blocking afterwards,
    // which is why Send and ReceiveText wait with poll and retry on EAGAIN.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int rc = fd < 0 ? -1 : ::connect(fd, found->ai_addr, found->ai_addrlen);
    ::freeaddrinfo(found);
    // When socket itself failed, connect was never called and errno still holds socket's error.
    int err = rc == 0 ? 0 : errno;
    if (rc != 0 && err == EINPROGRESS) {
        // Writable means the attempt has finished either way; SO_ERROR then gives 0 for success or
        // the reason it failed.
        if (WaitFor(fd, POLLOUT, timeout)) {
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        } else {
            err = ETIMEDOUT;
        }
    }
    if (err != 0) {
        if (fd >= 0)
            ::close(fd);
        throw TConnectionError("Cannot connect to " + host + ":" + service + ": " +
                               std::strerror(err));
    }
    // TCP_NODELAY sends each small request frame at once instead of holding it for Nagle's
    // algorithm; keepalive lets the kernel notice a dead peer on an idle connection.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    // Published before the handshake because Exchange refuses to run without it; a refused connect
    // request is closed again inside Exchange.
    fd_ = fd;
    // Each property goes to the server as a string member of "props"; an empty map still sends an
    // empty object.
    json request = {{"op", "connect"}, {"props", json::object()}};
    for (const auto& [name, value] : props)
        request["props"][name] = value;
    json reply = Exchange(std::move(request));
    (void)reply;
}

// The whole frame is written or the connection is dropped: a partial frame would leave the stream
// out of step, so any short write closes and raises. MSG_NOSIGNAL turns writing to a closed peer
// into an error return instead of SIGPIPE.
void TRemoteConnection::Send(const std::string& frame) {
    size_t sent = 0;
    while (sent < frame.size()) {
        ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // A full send buffer on the non-blocking socket waits up to CallTimeout for room, then the
        // send gives up.
        if (n < 0 && errno == EAGAIN) {
            if (!WaitFor(fd_, POLLOUT, CallTimeout))
                break;
            continue;
        }
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    if (sent < frame.size()) {
        Close();
        throw TConnectionError("The connection to the server was lost");
    }
}

// Parsed without exceptions; an answer that is not JSON, or is an array, string or number, closes
// the connection since nothing after it can be trusted.
json TRemoteConnection::Receive() {
    json message = json::parse(ReceiveText(), nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        Close();
        throw TConnectionError("The server sent a message that is not a JSON object");
    }
    return message;
}

// The decoder is asked first, so a frame that arrived with an earlier read is returned without
// touching the socket. CallTimeout bounds each wait for more bytes, not the whole answer, so a
// server that keeps trickling bytes is waited on as long as it does.
std::string TRemoteConnection::ReceiveText() {
    std::string message;
    char buffer[65536];
    while (!decoder_.NextText(message)) {
        if (!WaitFor(fd_, POLLIN, CallTimeout)) {
            Close();
            throw TConnectionError("The server did not answer in time");
        }
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // Zero is the server's end of stream; any error other than the retried ones is taken the
        // same way.
        if (n <= 0) {
            Close();
            throw TConnectionError("The connection to the server was lost");
        }
        decoder_.Feed(buffer, static_cast<size_t>(n));
    }
    return message;
}

// The reply reaches the caller only when its "ok" is true; a missing "ok" counts as a refusal, and
// a missing "error" gives the text Remote error.
json TRemoteConnection::Exchange(json request) {
    if (fd_ < 0) {
        throw TConnectionError("Not connected to the server");
    }
    Send(EncodeFrame(request));
    json reply = Receive();
    if (!reply.value("ok", false)) {
        std::string error = reply.value("error", "Remote error");
        // The server closes both after sending them; closed here at once, the
        // connection is not taken for alive before the server's end arrives.
        if (request.value("op", "") == "connect" || error == kAccountEndedError)
            Close();
        throw TRemoteError(error);
    }
    return reply;
}

// The id advances before the request is sent, so every call, failed or not, uses a fresh one. vars
// is always overwritten, with the reply's "vars" or an empty array; a reply without "result"
// answers null.
json TRemoteConnection::Call(const std::string& method, const json& args, json& vars) {
    json reply = Exchange({{"op", "call"}, {"id", nextId_++}, {"method", method}, {"args", args}});
    vars = reply.value("vars", json::array());
    return reply.value("result", json());
}

namespace {

// Moves each row's array out of the reply instead of copying it, so the reply's rows are left
// empty. A reply without "rows", or with something other than an array there, adds nothing.
void AppendRows(json& reply, TDataPacket& packet) {
    auto rows = reply.find("rows");
    if (rows == reply.end() || !rows->is_array())
        return;
    packet.Rows.reserve(packet.Rows.size() + rows->size());
    for (json& r : *rows) {
        if (!r.is_array())
            throw TConnectionError("The server sent a row that is not an array");
        packet.Rows.push_back(std::move(r.get_ref<json::array_t&>()));
    }
}

}  // namespace

namespace {

// Each field's name, type, size and key flag, with "", "", 0 and false for a missing member;
// anything but an array gives no fields.
std::vector<TDataPacket::Field> FieldsOf(const json& fields) {
    std::vector<TDataPacket::Field> out;
    if (!fields.is_array()) {
        return out;
    }
    for (const json& f : fields) {
        out.push_back(
            {f.value("name", ""), f.value("type", ""), f.value("size", 0), f.value("key", false)});
    }
    return out;
}

// Reads an answer with rows as the parser goes: each cell of "rows" straight
// into the typed columns, the other members (a few) into a JSON object.
class TPacketSax {
  public:
    using string_t = json::string_t;

    // fields is null when the caller wants rows without the field list, as for a later packet.
    // Each callback answers false to stop sax_parse, which then returns false.
    TPacketSax(TRowStore& rows, std::vector<TDataPacket::Field>* fields)
        : rows_(rows), fields_(fields) {}

    // Every member of the answer except "rows", by its name.
    json Head = json::object();
    // Set when the parse stopped on an element of "rows" that is not an array, so the caller can
    // tell that from text that is not an answer object at all.
    bool RowNotArray = false;

    // The scalar callbacks share one rule: at depth 3, outside a built container, the value is a
    // row's plain cell and goes straight into the store; anywhere else it goes through Put.
    bool null() {
        if (building_ || depth_ != 3)
            return Put(json());
        rows_.AddNull();
        return true;
    }
    bool boolean(bool v) {
        if (building_ || depth_ != 3)
            return Put(v);
        rows_.AddBool(v);
        return true;
    }
    bool number_integer(json::number_integer_t v) {
        if (building_ || depth_ != 3)
            return Put(v);
        rows_.AddInteger(v);
        return true;
    }
    bool number_unsigned(json::number_unsigned_t v) {
        if (building_ || depth_ != 3)
            return Put(v);
        rows_.AddUnsigned(v);
        return true;
    }
    bool number_float(json::number_float_t v, const string_t&) {
        if (building_ || depth_ != 3)
            return Put(v);
        rows_.AddDouble(v);
        return true;
    }
    bool string(string_t& v) {
        if (building_ || depth_ != 3)
            return Put(std::move(v));
        rows_.AddText(v);
        return true;
    }
    bool binary(json::binary_t&) { return false; }
    // The first object opens the answer itself (depth 1); any later object is a member's value or
    // a cell and is built as JSON.
    bool start_object(std::size_t) {
        if (!building_ && depth_ == 0) {
            depth_ = 1;
            return true;
        }
        return StartContainer(json::object());
    }
    // Inside a built container the key names its next slot; at the answer's level it names the
    // member being read, which start_array checks for "rows".
    bool key(string_t& k) {
        if (building_)
            key_ = std::move(k);
        else
            member_ = std::move(k);
        return true;
    }
    bool end_object() {
        if (building_)
            return EndContainer();
        depth_ = 0;
        return true;
    }
    // Only "rows" at the answer's level is read as the row list, and each array directly inside it
    // is a row; every other array is built as JSON.
    bool start_array(std::size_t) {
        if (!building_ && depth_ == 1 && member_ == "rows") {
            depth_ = 2;
            return true;
        }
        if (!building_ && depth_ == 2) {
            rows_.BeginRow();
            depth_ = 3;
            return true;
        }
        return StartContainer(json::array());
    }
    // Leaving a row closes it in the store; leaving the row list returns to the answer's level.
    bool end_array() {
        if (building_)
            return EndContainer();
        if (depth_ == 3) {
            rows_.EndRow();
        }
        --depth_;
        return true;
    }
    // Refusing makes sax_parse return false instead of throwing, so ReadRowsAnswer picks the error
    // to raise.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

  private:
    // A value that is not a row's plain cell: a member of the answer, part
    // of one, or a cell that is an array or object.
    bool Put(json v) {
        // Outside a built container, a value at the answer's level becomes a member of Head; at
        // depth 2 it is a scalar where a row should be, and elsewhere the text is not an object,
        // and both stop the parse.
        if (!building_) {
            if (depth_ == 1) {
                Head[member_] = std::move(v);
                return true;
            }
            RowNotArray = depth_ == 2;
            return false;  // outside an object, or a row that is not an array
        }
        // Inside a built container the value goes to the innermost one, appended in an array or
        // stored under key_ in an object.
        json& top = *stack_.back();
        if (top.is_array()) {
            top.push_back(std::move(v));
        } else {
            top[key_] = std::move(v);
        }
        return true;
    }
    // Only a member's value (depth 1) or a cell (depth 3) may start a built container; an object
    // in place of a row (depth 2) stops as a row that is not an array, and a top-level array stops
    // as not an object.
    bool StartContainer(json container) {
        if (!building_) {
            if (depth_ != 1 && depth_ != 3) {
                RowNotArray = depth_ == 2;
                return false;
            }
            building_ = true;
            value_ = std::move(container);
            stack_.assign(1, &value_);
            return true;
        }
        // A nested container is placed in its parent and then pointed at; the pointer stays valid
        // because the parent gets no other element until this one is popped.
        json& top = *stack_.back();
        if (top.is_array()) {
            top.push_back(std::move(container));
            stack_.push_back(&top.back());
        } else {
            json& slot = top[key_];
            slot = std::move(container);
            stack_.push_back(&slot);
        }
        return true;
    }
    // Only when the outermost built container ends does value_ leave: as one JSON cell of the
    // current row at depth 3, or as a member of Head.
    bool EndContainer() {
        stack_.pop_back();
        if (!stack_.empty())
            return true;
        building_ = false;
        if (depth_ == 3) {
            rows_.AddJson(value_);
        } else {
            // The field list is taken as soon as its member closes, so rows that follow it in the
            // text are added after Reset has the field count.
            if (fields_ != nullptr && member_ == "fields") {
                *fields_ = FieldsOf(value_);
                rows_.Reset(fields_->size());
            }
            Head[member_] = std::move(value_);
        }
        return true;
    }

    TRowStore& rows_;
    std::vector<TDataPacket::Field>* fields_;
    int depth_ = 0;  // 1 in the answer, 2 in its rows, 3 in a row
    std::string member_, key_;
    // True while a member's value or a cell is built as JSON in value_, with stack_ holding its
    // open containers from outermost to innermost.
    bool building_ = false;
    json value_;
    std::vector<json*> stack_;
};

// The usual answer with rows read by hand: {"member":value,...} with "rows"
// an array of arrays of plain values (strings, numbers, true, false, null).
// Anything else (a cell that is an array or object, text that is not valid
// JSON or UTF-8) answers false and is left to the full parser.
class TFastPacketReader {
  public:
    // text must outlive the reader: keys and plain string cells are views into it.
    TFastPacketReader(std::string_view text, TRowStore& rows,
                      std::vector<TDataPacket::Field>* fields)
        : text_(text), rows_(rows), fields_(fields) {}

    json Head = json::object();

    // Reads the whole answer in one pass, adding cells to the store as they come, and answers
    // false at the first thing it does not handle; the caller then undoes any rows added. Keys
    // must be plain strings, and only whitespace may follow the closing brace.
    bool Read() {
        Space();
        if (!Take('{'))
            return false;
        Space();
        if (Take('}'))
            return End();
        for (;;) {
            Space();
            std::string_view key;
            if (!PlainString(key))
                return false;
            Space();
            if (!Take(':'))
                return false;
            Space();
            if (key == "rows") {
                if (!Rows())
                    return false;
            } else {
                // Other members are found by Skip and their slice is handed to the full parser,
                // which also checks it.
                const size_t begin = at_;
                if (!Skip())
                    return false;
                json value = json::parse(text_.substr(begin, at_ - begin), nullptr, false);
                if (value.is_discarded())
                    return false;
                if (key == "fields" && fields_ != nullptr) {
                    *fields_ = FieldsOf(value);
                    rows_.Reset(fields_->size());
                }
                Head[std::string(key)] = std::move(value);
            }
            Space();
            if (Take('}'))
                return End();
            if (!Take(','))
                return false;
        }
    }

  private:
    bool End() {
        Space();
        return at_ == text_.size();
    }
    void Space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' ||
                                      text_[at_] == '\r' || text_[at_] == '\t'))
            ++at_;
    }
    bool Take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // substr stops at the text's end, so a word cut short by it compares unequal.
    bool Word(std::string_view word) {
        if (text_.substr(at_, word.size()) != word)
            return false;
        at_ += word.size();
        return true;
    }
    // Each multi-byte sequence is checked: its lead byte gives the length, each following byte
    // must be a continuation byte, and the code point must not be overlong, a surrogate or above
    // U+10FFFF. C3 A9 gives 0xE9, at least 0x80, and passes; C0 80 gives 0, below 0x80, and fails.
    static bool ValidUtf8(std::string_view s) {
        for (size_t i = 0; i < s.size();) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c < 0x80) {
                ++i;
                continue;
            }
            size_t n = 0;
            uint32_t cp = 0;
            if ((c & 0xe0) == 0xc0) {
                n = 1;
                cp = c & 0x1f;
            } else if ((c & 0xf0) == 0xe0) {
                n = 2;
                cp = c & 0x0f;
            } else if ((c & 0xf8) == 0xf0) {
                n = 3;
                cp = c & 0x07;
            } else {
                return false;
            }
            for (size_t k = 1; k <= n; ++k) {
                if (i + k >= s.size())
                    return false;
                const auto b = static_cast<unsigned char>(s[i + k]);
                if ((b & 0xc0) != 0x80)
                    return false;
                cp = (cp << 6) | (b & 0x3f);
            }
            // The smallest code point each length may carry; anything lower could have been
            // written shorter.
            static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
            if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
                return false;
            i += n + 1;
        }
        return true;
    }
    // A string without escapes, as it stands in the text.
    bool PlainString(std::string_view& out) {
        if (!Take('"'))
            return false;
        const size_t begin = at_;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '"') {
                out = text_.substr(begin, at_ - begin);
                ++at_;
                // The view points into the text, so a string without escapes is never copied.
                return ValidUtf8(out);
            }
            // A backslash sends the string to Text's decoding path; a raw control character is not
            // allowed in a JSON string at all.
            if (c == '\\' || static_cast<unsigned char>(c) < 0x20)
                return false;
            ++at_;
        }
        return false;
    }
    // Four hex digits of either case, most significant first: "00e9" gives 0xE9.
    bool Hex4(uint32_t& v) {
        if (at_ + 4 > text_.size())
            return false;
        v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text_[at_++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<uint32_t>(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }
    // A string cell: its text, escapes undone.
    bool Text(std::string_view& out) {
        // Most cells have no escapes and are answered as a view of the text; otherwise the string
        // is decoded again from just after its opening quote into scratch_.
        const size_t open = at_;
        if (PlainString(out))
            return true;
        at_ = open + 1;
        scratch_.clear();
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '"') {
                ++at_;
                // out views scratch_, so it holds only until the next Text call; Cell adds it to
                // the store before that.
                out = scratch_;
                return ValidUtf8(out);
            }
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                scratch_ += c;
                ++at_;
                continue;
            }
            if (++at_ >= text_.size())
                return false;
            switch (text_[at_++]) {
                case '"':
                    scratch_ += '"';
                    break;
                case '\\':
                    scratch_ += '\\';
                    break;
                case '/':
                    scratch_ += '/';
                    break;
                case 'b':
                    scratch_ += '\b';
                    break;
                case 'f':
                    scratch_ += '\f';
                    break;
                case 'n':
                    scratch_ += '\n';
                    break;
                case 'r':
                    scratch_ += '\r';
                    break;
                case 't':
                    scratch_ += '\t';
                    break;
                case 'u': {
                    uint32_t cp = 0;
                    if (!Hex4(cp))
                        return false;
                    if (cp >= 0xd800 && cp <= 0xdbff) {
                        uint32_t low = 0;
                        if (!Word("\\u") || !Hex4(low) || low < 0xdc00 || low > 0xdfff)
                            return false;
                        cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                    } else if (cp >= 0xdc00 && cp <= 0xdfff) {
                        return false;
                    }
                    AppendUtf8(scratch_, static_cast<char32_t>(cp));
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }
    // Checks JSON's number grammar by hand: an optional minus, digits without a leading zero (0
    // passes, 01 does not), then an optional fraction and an optional signed exponent, each
    // needing at least one digit. A leading plus is refused.
    bool Number() {
        const size_t begin = at_;
        bool negative = Take('-');
        const size_t digits = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
            ++at_;
        if (at_ == digits || (text_[digits] == '0' && at_ - digits > 1))
            return false;
        bool real = false;
        if (Take('.')) {
            real = true;
            const size_t fraction = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
                ++at_;
            if (at_ == fraction)
                return false;
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            real = true;
            ++at_;
            if (!Take('+'))
                Take('-');
            const size_t exponent = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
                ++at_;
            if (at_ == exponent)
                return false;
        }
        const char* first = text_.data() + begin;
        const char* last = text_.data() + at_;
        if (!real) {
            // As the full parser: unsigned without a sign, signed with one,
            // a double when it does not fit.
            if (negative) {
                int64_t v = 0;
                if (std::from_chars(first, last, v).ec == std::errc()) {
                    rows_.AddInteger(v);
                    return true;
                }
            } else {
                uint64_t v = 0;
                if (std::from_chars(first, last, v).ec == std::errc()) {
                    rows_.AddUnsigned(v);
                    return true;
                }
            }
        }
        // Reached by a fraction or exponent, or by an integer out of range: 18446744073709551616
        // does not fit uint64_t and is stored as the double 1.8446744073709552e19.
        double d = 0;
        const auto [end, ec] = std::from_chars(first, last, d);
        if (ec != std::errc() || end != last)
            return false;
        rows_.AddDouble(d);
        return true;
    }
    // A cell is chosen by its first character; anything else, such as a nested array or object,
    // fails in Number and sends the whole answer to the full parser.
    bool Cell() {
        if (at_ >= text_.size())
            return false;
        switch (text_[at_]) {
            case '"': {
                std::string_view v;
                if (!Text(v))
                    return false;
                rows_.AddText(v);
                return true;
            }
            case 'n':
                if (!Word("null"))
                    return false;
                rows_.AddNull();
                return true;
            case 't':
                if (!Word("true"))
                    return false;
                rows_.AddBool(true);
                return true;
            case 'f':
                if (!Word("false"))
                    return false;
                rows_.AddBool(false);
                return true;
            default:
                return Number();
        }
    }
    // An empty list and empty rows are accepted; each row is opened and closed in the store around
    // its cells, and a trailing comma fails.
    bool Rows() {
        if (!Take('['))
            return false;
        Space();
        if (Take(']'))
            return true;
        for (;;) {
            Space();
            if (!Take('['))
                return false;
            rows_.BeginRow();
            Space();
            if (!Take(']')) {
                for (;;) {
                    Space();
                    if (!Cell())
                        return false;
                    Space();
                    if (Take(']'))
                        break;
                    if (!Take(','))
                        return false;
                }
            }
            rows_.EndRow();
            Space();
            if (Take(']'))
                return true;
            if (!Take(','))
                return false;
        }
    }
    // Past one value of any kind, checked by the parser afterwards.
    bool Skip() {
        // Counts both bracket kinds alike and steps over strings, a backslash taking its next
        // character along, so quoted brackets and commas are not counted. It stops before the
        // comma or bracket that ends the value at depth 0: for true,"more":false} it stops at the
        // comma.
        int depth = 0;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '"') {
                ++at_;
                while (at_ < text_.size() && text_[at_] != '"')
                    at_ += text_[at_] == '\\' ? 2 : 1;
                if (at_ >= text_.size())
                    return false;
                ++at_;
            } else if (c == '{' || c == '[') {
                ++depth;
                ++at_;
            } else if (c == '}' || c == ']') {
                if (depth == 0)
                    return true;
                --depth;
                ++at_;
            } else if (c == ',' && depth == 0) {
                return true;
            } else {
                ++at_;
            }
        }
        return false;
    }

    std::string_view text_;
    size_t at_ = 0;
    TRowStore& rows_;
    std::vector<TDataPacket::Field>* fields_;
    std::string scratch_;
};

}  // namespace

// Rows are appended after those the store holds, and on any failure the store is cut back to that
// size, so a failed answer adds no row. When the fast reader declines, the same text is read again
// by the SAX reader.
json ReadRowsAnswer(std::string_view text, TRowStore& rows,
                    std::vector<TDataPacket::Field>* fields) {
    const size_t held = rows.Size();
    try {
        TFastPacketReader fast(text, rows, fields);
        if (fast.Read()) {
            return std::move(fast.Head);
        }
    } catch (const std::invalid_argument&) {
        // a row that does not fit: the full reader answers it
    }
    // Undoes whatever the fast reader added, whole rows or part of one, before the second reading
    // adds them again.
    rows.Truncate(held);
    TPacketSax reader(rows, fields);
    bool read = false;
    try {
        read = json::sax_parse(text, &reader);
    } catch (const std::invalid_argument&) {
        rows.Truncate(held);
        throw TConnectionError("The server sent a row that does not fit its fields");
    }
    if (!read) {
        rows.Truncate(held);
        if (reader.RowNotArray)
            throw TConnectionError("The server sent a row that is not an array");
        throw TWireError("The server sent a message that is not a JSON object");
    }
    return std::move(reader.Head);
}

// Only text that is not an answer object closes the connection; a row that is not an array or does
// not fit its fields is raised with the connection left open, its frame having been read whole. A
// refused answer drops the rows it carried.
json TRemoteConnection::ReadPacket(const std::string& text, TRowStore& rows,
                                   std::vector<TDataPacket::Field>* fields) {
    const size_t held = rows.Size();
    json head;
    try {
        head = ReadRowsAnswer(text, rows, fields);
    } catch (const TWireError& e) {
        Close();
        throw TConnectionError(e.what());
    }
    if (!head.value("ok", false)) {
        rows.Truncate(held);
        throw TRemoteError(head.value("error", "Remote error"));
    }
    return head;
}

// Reads the first packet's fields and rows straight into typed columns. While more is set the
// provider stays open on the server and FetchRows reads further packets; per CloseProvider's note,
// any other request ends it.
TRowPacket TRemoteConnection::OpenRowsFirst(const std::string& className,
                                            const std::string& provider, bool& more) {
    if (fd_ < 0) {
        throw TConnectionError("Not connected to the server");
    }
    Send(EncodeFrame({{"op", "open"}, {"class", className}, {"provider", provider}}));
    TRowPacket packet;
    const json head = ReadPacket(ReceiveText(), packet.Rows, &packet.Fields);
    more = head.value("more", false);
    return packet;
}

// Appends the next packet's rows to rows without clearing it, and reads no field list. The fetch
// frame is encoded once and reused by every call.
void TRemoteConnection::FetchRows(TRowStore& rows, bool& more) {
    if (fd_ < 0) {
        throw TConnectionError("Not connected to the server");
    }
    static const std::string fetch = EncodeFrame({{"op", "fetch"}});
    Send(fetch);
    const json head = ReadPacket(ReceiveText(), rows, nullptr);
    more = head.value("more", false);
}

// Hands each packet to onPacket in turn, reusing one TRowPacket: its rows are cleared before each
// packet, while its fields are read from the first answer only and kept.
void TRemoteConnection::StreamRows(const std::string& className, const std::string& provider,
                                   const std::function<void(TRowPacket&)>& onPacket) {
    if (fd_ < 0) {
        throw TConnectionError("Not connected to the server");
    }
    static const std::string fetch = EncodeFrame({{"op", "fetch"}});
    static const std::string moreSuffix = "\"more\":true}";
    Send(EncodeFrame({{"op", "open"}, {"class", className}, {"provider", provider}}));
    TRowPacket packet;
    for (bool first = true;; first = false) {
        std::string text = ReceiveText();
        // Our server writes "more" last: ask for the next packet before reading this one.
        const bool asked =
            text.size() >= moreSuffix.size() &&
            text.compare(text.size() - moreSuffix.size(), moreSuffix.size(), moreSuffix) == 0;
        if (asked)
            Send(fetch);
        packet.Rows.Clear();
        const json head = ReadPacket(text, packet.Rows, first ? &packet.Fields : nullptr);
        // Releases the frame's text before the callback runs, so it is not held alongside the
        // packet.
        std::string().swap(text);
        const bool more = head.value("more", false);
        // When the answer wants more but its text did not end as expected (another member order or
        // spacing), the fetch is sent now, late but once.
        if (more && !asked)
            Send(fetch);
        try {
            onPacket(packet);
        } catch (...) {
            if (more)
                ReceiveText();  // the answer asked for is taken, so the next request pairs up
            throw;
        }
        if (!more)
            return;
    }
}

// The same first packet as OpenRowsFirst, but parsed whole as JSON and kept as rows of json
// values.
TDataPacket TRemoteConnection::OpenProviderFirst(const std::string& className,
                                                 const std::string& provider, bool& more) {
    json reply = Exchange({{"op", "open"}, {"class", className}, {"provider", provider}});
    TDataPacket packet;
    for (const json& f : reply.value("fields", json::array())) {
        packet.Fields.push_back(
            {f.value("name", ""), f.value("type", ""), f.value("size", 0), f.value("key", false)});
    }
    AppendRows(reply, packet);
    more = reply.value("more", false);
    return packet;
}

void TRemoteConnection::FetchPacket(TDataPacket& packet, bool& more) {
    json reply = Exchange({{"op", "fetch"}});
    AppendRows(reply, packet);
    more = reply.value("more", false);
}

// Only a refusal from the server is swallowed; a lost connection still raises.
void TRemoteConnection::CloseProvider() {
    try {
        Exchange({{"op", "close"}});
    } catch (const TRemoteError&) {
        // A server that does not know "close" has ended the provider all the
        // same: any request but a fetch does.
    }
}

// The first packet's fields and rows are moved whole; later rows are moved one by one onto the
// end.
TDataPacket TRemoteConnection::OpenProvider(const std::string& className,
                                            const std::string& provider) {
    TDataPacket all;
    OpenProvider(className, provider, [&](TDataPacket& packet) {
        if (all.Fields.empty())
            all.Fields = packet.Fields;
        if (all.Rows.empty()) {
            all.Rows = std::move(packet.Rows);
        } else {
            std::move(packet.Rows.begin(), packet.Rows.end(), std::back_inserter(all.Rows));
        }
    });
    return all;
}

// The JSON-valued counterpart of StreamRows: each answer is parsed whole and its rows moved into
// packet, which is cleared of the previous packet's rows first.
void TRemoteConnection::OpenProvider(const std::string& className, const std::string& provider,
                                     const std::function<void(TDataPacket&)>& onPacket) {
    if (fd_ < 0) {
        throw TConnectionError("Not connected to the server");
    }
    static const std::string fetch = EncodeFrame({{"op", "fetch"}});
    static const std::string moreSuffix = "\"more\":true}";
    Send(EncodeFrame({{"op", "open"}, {"class", className}, {"provider", provider}}));
    TDataPacket packet;
    for (bool first = true;; first = false) {
        std::string text = ReceiveText();
        // Our server writes "more" last: ask for the next packet before reading this one.
        bool asked =
            text.size() >= moreSuffix.size() &&
            text.compare(text.size() - moreSuffix.size(), moreSuffix.size(), moreSuffix) == 0;
        if (asked)
            Send(fetch);
        json reply = json::parse(text, nullptr, false);
        std::string().swap(text);
        if (reply.is_discarded() || !reply.is_object()) {
            Close();
            throw TConnectionError("The server sent a message that is not a JSON object");
        }
        // A refused answer raises without closing, while a non-object answer closes as Receive
        // does.
        if (!reply.value("ok", false)) {
            throw TRemoteError(reply.value("error", "Remote error"));
        }
        if (first) {
            for (const json& f : reply.value("fields", json::array())) {
                packet.Fields.push_back({f.value("name", ""), f.value("type", ""),
                                         f.value("size", 0), f.value("key", false)});
            }
        }
        packet.Rows.clear();
        AppendRows(reply, packet);
        const bool more = reply.value("more", false);
        if (more && !asked)
            Send(fetch);
        try {
            onPacket(packet);
        } catch (...) {
            if (more)
                ReceiveText();  // the answer asked for is taken, so the next request pairs up
            throw;
        }
        if (!more)
            return;
    }
}

// maxErrors goes to the server as given; each refusal it lists comes back with its "index" (0 when
// missing) and "message", and an answer without "errors" gives an empty list.
std::vector<TApplyError> TRemoteConnection::Apply(const std::string& className,
                                                  const std::string& provider, const json& delta,
                                                  int maxErrors) {
    json reply = Exchange({{"op", "apply"},
                           {"class", className},
                           {"provider", provider},
                           {"maxErrors", maxErrors},
                           {"delta", delta}});
    std::vector<TApplyError> errors;
    for (const json& e : reply.value("errors", json::array())) {
        errors.push_back({e.value("index", size_t(0)), e.value("message", "")});
    }
    return errors;
}

}  // namespace vl
