/*
 * Reads an import file of users and groups, either CSV text in UTF-8, GBK or Windows-1252 or an
 * XLS sheet, and turns it into groups and users in gv. PrepareImportFile must run first: it sets
 * FileExt and FileReadDriver from the path and clears any cached encoding. ForEachImportRecord is
 * the single reading path. For CSV it detects or reuses gv.FileEncoding, reads the file in 1 MiB
 * pieces, refuses NUL bytes, decodes each piece to UTF-8 with TDecoder and feeds it to TCsvParser,
 * whose callback gets each record and can stop the read. PreviewImportFile, ReadImportTable and
 * the two TImportFileSource loaders take their records from that path, and the loaders post a
 * message for each group or user they add.
 */
#include "synctool/sources/ImportFile.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "common/EventLogs.h"
#include "synctool/core/Containers.h"

namespace vl::sync {

namespace {

// The reader of the original system offered "." in a heading as "#", and
// the tool read every "#" back as "."; files written for it rely on that.
std::string Dotted(std::string text) {
    // Every '#' in the text becomes '.', wherever it stands: "ops#east" gives "ops.east".
    for (char& c : text) {
        if (c == '#') {
            c = '.';
        }
    }
    return text;
}

// Walks the text one encoded character at a time. The lead byte gives the number of continuation
// bytes (one to three) and the first payload bits. Any other lead byte, such as a stray
// continuation byte or 0xF8 and above, fails the whole text. An empty view counts as UTF-8.
bool IsUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t n;
        char32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The continuation bytes sit at i + 1 to i + n, so i + n must be below the size. A
        // character cut off by the end of the text fails.
        if (i + n >= s.size()) {
            return false;
        }
        for (size_t k = 1; k <= n; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
        static const char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        // kMin[n] is the smallest code point that needs n continuation bytes. C0 80 decodes to 0
        // with n = 1, below 0x80, so it is refused as overlong.
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += n + 1;
    }
    return true;
}

// Text of one encoding made UTF-8 piece by piece: a character cut at the end
// of a piece waits for the next one.
class TDecoder {
  public:
    // An encoding iconv cannot open throws here, so a decoder that was built has a usable
    // descriptor. Copying is deleted, so one object closes it.
    explicit TDecoder(const std::string& encoding) : encoding_(encoding) {
        // GB18030 is a superset of GBK that glibc always has.
        const char* from = encoding == "GBK" ? "GB18030" : encoding.c_str();
        cd_ = ::iconv_open("UTF-8", from);
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {
            throw std::runtime_error(encoding + " text cannot be read on this system");
        }
    }
    ~TDecoder() { ::iconv_close(cd_); }
    TDecoder(const TDecoder&) = delete;
    TDecoder& operator=(const TDecoder&) = delete;

    // Appends the UTF-8 of bytes to out; line: the line the piece starts on.
    void Feed(std::string_view bytes, std::string& out, size_t line) {
        // Bytes kept from the previous call, the start of a cut character, are joined in front of
        // the new ones, so iconv sees the whole character.
        pending_.append(bytes);
        char* in = pending_.data();
        size_t inLeft = pending_.size();
        while (inLeft > 0) {
            char buffer[16384];
            char* to = buffer;
            size_t outLeft = sizeof buffer;
            // iconv advances in and to as it converts, and the output is appended before errno is
            // read. E2BIG only means the 16 KiB buffer filled, so the loop runs again on the rest.
            size_t rc = ::iconv(cd_, &in, &inLeft, &to, &outLeft);
            out.append(buffer, sizeof buffer - outLeft);
            if (rc != static_cast<size_t>(-1) || errno == E2BIG) {
                continue;
            }
            if (errno == EINVAL) {
                break;  // a character cut at the end: the rest comes with the next piece
            }
            // The line ends in out are added to the piece's first line to name the bad line. This
            // assumes out was empty when the piece began, as both callers ensure.
            line += static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
            throw std::runtime_error("line " + std::to_string(line) + " is not " + encoding_ +
                                     " text: choose the file's encoding");
        }
        // Only the unconverted bytes stay pending. For a piece ending with the first byte of a
        // two-byte GBK character, that one byte waits for the next Feed.
        pending_.erase(0, pending_.size() - inLeft);
    }
    // Throws when the text ended inside a character.
    void Finish() const {
        // Bytes still pending after the last Feed are an incomplete character. Ending text there
        // is refused rather than silently dropped.
        if (!pending_.empty()) {
            throw std::runtime_error("the file ends inside a character: it is not " + encoding_ +
                                     " text");
        }
    }

  private:
    std::string encoding_;
    iconv_t cd_;
    std::string pending_;
};

// Reads of 1 MiB keep memory near that size plus what the callback keeps, however large the file
// is.
constexpr size_t kReadPiece = 1 << 20;

// Calls piece with each read of the file, in order.
void ReadPieces(const std::string& path, const std::function<bool(std::string_view)>& piece) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    std::string buffer(kReadPiece, '\0');
    // The last read may fill the buffer only partly and end the stream. gcount still reports those
    // bytes, so they are passed on before the loop stops. A callback returning false ends reading
    // early.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        auto got = static_cast<size_t>(in.gcount());
        if (got == 0 || !piece(std::string_view(buffer.data(), got))) {
            break;
        }
    }
}

void RefuseNul(std::string_view bytes, size_t line) {
    if (size_t at = bytes.find('\0'); at != std::string_view::npos) {
        line += static_cast<size_t>(std::count(bytes.begin(), bytes.begin() + at, '\n'));
        throw std::runtime_error("line " + std::to_string(line) +
                                 " holds a NUL character: the file is not text (save it as "
                                 "UTF-8, GBK or Windows-1252 text)");
    }
}

// Whether GBK takes the high bytes as Chinese: in Windows-1252 text of
// western names a high byte is mostly followed by a plain letter, which GBK
// would read as the second byte of a rare character ("Müller" as "M黮ler").
bool LooksLikeGbk(std::string_view bytes) {
    // Bytes 0x81 to 0xFE lead a pair. 0x80 and 0xFF can lead nothing, so either rules GBK out at
    // once. GBK is accepted when at most half the pairs have a trail byte below 0x80. An all-ASCII
    // text has no pairs and passes. "é," in Windows-1252 gives E9 followed by 0x2C, a trail below
    // 0x40, so it fails.
    size_t pairs = 0, asciiTrails = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x81 || c == 0xFF) {
            if (c >= 0x80) {
                return false;  // no GBK lead byte
            }
            continue;
        }
        if (i + 1 >= bytes.size()) {
            return false;
        }
        auto d = static_cast<unsigned char>(bytes[++i]);
        // A trail from 0x30 to 0x39 starts a four-byte sequence. Its last two bytes are skipped
        // unchecked, and it counts as a pair with a high trail.
        if (d >= 0x30 && d <= 0x39) {
            i += 2;  // a four-byte GB18030 sequence
            ++pairs;
            continue;
        }
        if (d < 0x40 || d == 0x7F || d == 0xFF) {
            return false;
        }
        ++pairs;
        asciiTrails += d < 0x80;
    }
    return asciiTrails * 2 <= pairs;
}

// A negative index, or one past the end of a short row, gives an empty cell. The static empty
// string keeps the returned reference valid after the call.
const std::string& Cell(const TStringList& row, int index) {
    static const std::string empty;
    return index >= 0 && static_cast<size_t>(index) < row.size() ? row[static_cast<size_t>(index)]
                                                                 : empty;
}

// Indexes count from zero and the message counts from one: index 3 against a three-column heading
// reports "no column 4". A negative index is refused too.
void CheckColumns(size_t columns, std::initializer_list<int> indexes) {
    for (int i : indexes) {
        if (i < 0 || static_cast<size_t>(i) >= columns) {
            throw std::runtime_error("the file has no column " + std::to_string(i + 1));
        }
    }
}

}  // namespace

TCsvParser::TCsvParser(TRecordFn onRecord) : onRecord_(std::move(onRecord)) {}

void TCsvParser::EndRecord() {
    // A line with nothing but its line end gives no record, so blank lines are dropped. Otherwise
    // the open field is the last one, so "a,b," gives three fields, the last empty. Once the
    // callback has returned false, no further record is passed on, but the state is still reset.
    if (!lineEmpty_) {
        record_.push_back(std::move(field_));
        if (!stopped_) {
            stopped_ = !onRecord_(std::move(record_));
        }
    }
    record_.clear();
    field_.clear();
    lineEmpty_ = true;
}

bool TCsvParser::Feed(std::string_view text) {
    // All state is kept in members between calls, so a quoted field, a record or a CR LF pair may
    // be split over any number of Feed calls. The loop stops at the first character after the
    // callback refuses a record.
    for (size_t i = 0; i < text.size() && !stopped_; ++i) {
        char c = text[i];
        if (afterCR_) {
            afterCR_ = false;
            if (c == '\n') {
                continue;  // CRLF: one line end
            }
        }
        if (quoteEnded_) {
            quoteEnded_ = false;
            // A quote right after a closing quote is a literal quote and reopens the field: "a""b"
            // gives a"b. Any other character falls through to the unquoted handling, so "ab"c
            // gives abc.
            if (c == '"') {
                field_ += '"';  // "" inside quotes
                quoted_ = true;
                continue;
            }
        }
        if (quoted_) {
            if (c == '"') {
                quoted_ = false;
                quoteEnded_ = true;
            } else {
                // Line ends inside quotes stay in the field but still advance line_, so later
                // errors name the right line.
                line_ += c == '\n';
                field_ += c;
            }
            continue;
        }
        // A lone CR, a lone LF and CR LF each end one line. afterCR_ lets the LF of a pair arrive
        // in the next piece.
        if (c == '\n' || c == '\r') {
            ++line_;
            afterCR_ = c == '\r';
            EndRecord();
            continue;
        }
        // Cleared before the quote test, so a line holding only "" still gives a record with one
        // empty field.
        lineEmpty_ = false;
        if (c == ',') {
            record_.push_back(std::move(field_));
            field_.clear();
        } else if (c == '"' && field_.empty()) {
            quoted_ = true;
            quoteLine_ = line_;
        } else {
            field_ += c;
        }
    }
    return !stopped_;
}

void TCsvParser::Finish() {
    // An open quote at the end is an error, unless the callback already stopped the parse and the
    // rest was never wanted. EndRecord then passes on a last record that has no line end after it.
    if (quoted_ && !stopped_) {
        throw std::runtime_error("a quote opened on line " + std::to_string(quoteLine_) +
                                 " is never closed");
    }
    EndRecord();
}

// The whole text is parsed in one Feed, and every record is kept in memory.
std::vector<TStringList> ParseCsv(std::string_view text) {
    std::vector<TStringList> records;
    TCsvParser parser([&](TStringList&& record) {
        records.push_back(std::move(record));
        return true;
    });
    parser.Feed(text);
    parser.Finish();
    return records;
}

// The whole file is scanned once. A byte order mark at the start means UTF-8, whatever follows.
// Otherwise the file is UTF-8 only if every piece was. If not, it is GBK only if every piece
// looked like GBK, and Windows-1252 otherwise. A NUL anywhere throws with its line.
std::string DetectImportEncoding(const std::string& path) {
    bool utf8 = true, gbk = true, bom = false, first = true;
    size_t line = 1;
    std::string tail;  // a UTF-8 character cut between two reads
    ReadPieces(path, [&](std::string_view piece) {
        RefuseNul(piece, line);
        line += static_cast<size_t>(std::count(piece.begin(), piece.end(), '\n'));
        if (first) {
            bom = piece.starts_with("\xEF\xBB\xBF");
            first = false;
        }
        if (utf8) {
            // The bytes held back from the previous piece go in front, so a character split
            // between two reads is checked whole.
            std::string text = tail + std::string(piece);
            // Up to the last character's lead byte: that character may be cut.
            size_t cut = text.size(), k = cut;
            while (k > 0 && cut - k < 3 &&
                   (static_cast<unsigned char>(text[k - 1]) & 0xC0) == 0x80) {
                --k;
            }
            if (k > 0 && static_cast<unsigned char>(text[k - 1]) >= 0xC0) {
                cut = k - 1;
            }
            utf8 = IsUtf8(std::string_view(text).substr(0, cut));
            tail = text.substr(cut);
        }
        // Each read ends at a line end or is long: a pair cut between reads
        // is rare enough to be judged on its own.
        gbk = gbk && LooksLikeGbk(piece);
        return true;
    });
    // The tail left by the last piece must itself be valid, so a file ending in a cut character is
    // not UTF-8.
    if (bom || (utf8 && IsUtf8(tail))) {
        return "UTF-8";
    }
    return gbk ? "GBK" : "Windows-1252";
}

// Works on bytes already in memory: the byte order mark is dropped, valid UTF-8 is returned
// unchanged, and otherwise all the bytes together choose GBK or Windows-1252. Error lines count
// from 1.
std::string DecodeImportText(std::string_view bytes) {
    RefuseNul(bytes, 1);
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    }
    if (IsUtf8(bytes)) {
        return std::string(bytes);
    }
    TDecoder decoder(LooksLikeGbk(bytes) ? "GBK" : "Windows-1252");
    std::string out;
    decoder.Feed(bytes, out, 1);
    decoder.Finish();
    return out;
}

void ForEachImportRecord(TGlobalVar& gv, const TRecordFn& onRecord) {
    // XLS rows go straight to the callback until it returns false; no encoding step applies to
    // them.
    if (gv.FileExt == "XLS") {
        for (auto& row : ReadXlsSheet(gv.FileReadDriver)) {
            if (!onRecord(std::move(row))) {
                break;
            }
        }
        return;
    }
    if (gv.FileExt != "CSV") {
        throw std::runtime_error("no import file of a known kind was chosen");
    }
    // Detection reads the whole file once before decoding. Its answer is kept in gv, so later
    // reads reuse it until PrepareImportFile clears it.
    if (gv.FileEncoding.empty()) {
        gv.FileEncoding = DetectImportEncoding(gv.FileReadDriver);
    }
    // One pass: each read is decoded and parsed, and only what the caller
    // keeps of a record outlives it.
    TDecoder decoder(gv.FileEncoding);
    TCsvParser parser(onRecord);
    std::string text;
    size_t line = 1;
    bool first = true;
    ReadPieces(gv.FileReadDriver, [&](std::string_view piece) {
        RefuseNul(piece, line);
        // The byte order mark is removed only at the start of the first piece, and only for UTF-8.
        // Under GBK or Windows-1252 those bytes are decoded as characters.
        if (first && gv.FileEncoding == "UTF-8" && piece.starts_with("\xEF\xBB\xBF")) {
            piece.remove_prefix(3);
        }
        first = false;
        // Clearing text keeps memory to one piece and lets the decoder count lines within this
        // piece only.
        text.clear();
        decoder.Feed(piece, text, line);
        // line advances by the raw piece's line ends after decoding, so the next piece's errors
        // count from there.
        line += static_cast<size_t>(std::count(piece.begin(), piece.end(), '\n'));
        return parser.Feed(text);
    });
    // After a stop, the unread rest may hold a cut character or an open quote; neither is
    // reported.
    if (!parser.Stopped()) {
        decoder.Finish();
        parser.Finish();
    }
}

TImportTable ReadImportTable(TGlobalVar& gv) {
    // The first record becomes Columns whatever IgnoreFirstLine says. Shorter rows are padded with
    // empty cells to the heading's width; longer rows are kept as they are. An empty file gives an
    // empty table.
    TImportTable table;
    bool first = true;
    ForEachImportRecord(gv, [&](TStringList&& record) {
        if (first) {
            table.Columns = std::move(record);
            first = false;
        } else {
            if (record.size() < table.Columns.size()) {
                record.resize(table.Columns.size());
            }
            table.Rows.push_back(std::move(record));
        }
        return true;
    });
    return table;
}

bool PrepareImportFile(TGlobalVar& gv, const std::string& path) {
    gv.FileName = path;
    gv.FileEncoding.clear();
    // The extension is taken from the last dot and compared as written, so "list.CSV" or a path
    // without a dot gives false. FileExt and FileReadDriver are then cleared, so a later
    // ForEachImportRecord throws. ".txt" files are read as CSV.
    size_t dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : path.substr(dot);
    if (ext == ".csv" || ext == ".txt") {
        gv.FileExt = "CSV";
    } else if (ext == ".xls") {
        gv.FileExt = "XLS";
    } else {
        gv.FileExt.clear();
        gv.FileReadDriver.clear();
        return false;
    }
    gv.FileReadDriver = path;
    return true;
}

TStringList PreviewImportFile(TGlobalVar& gv, bool ignoreFirstLine) {
    gv.IgnoreFirstLine = ignoreFirstLine;
    std::vector<TStringList> records;
    // The callback returns false once a second record is kept, so parsing stops after two records.
    // Encoding detection may still read the whole file.
    ForEachImportRecord(gv, [&](TStringList&& record) {
        records.push_back(std::move(record));
        return records.size() < 2;
    });
    // Only the first record needs three columns. A second row that is shorter is padded below, so
    // missing cells read as empty.
    if (records.empty() || records.front().size() < 3) {
        throw std::runtime_error("the file has fewer than three columns");
    }
    if (ignoreFirstLine && records.size() < 2) {
        throw std::runtime_error("the file has no row after its heading");
    }
    TStringList source = ignoreFirstLine ? records[1] : records[0];
    source.resize(std::max<size_t>(source.size(), 3));
    return {Dotted(source[0]), Dotted(source[1]), Dotted(source[2])};
}

bool TImportFileSource::LoadGroups(TGlobalVar& gv) {
    try {
        // Empty cells and names already in AllGroup are skipped, so a group repeated on many rows
        // is added and posted once. A new group gets id 0 and state TP_NEW.
        auto add = [&gv](const std::string& cell) {
            std::string name = Dotted(cell);
            if (name.empty() || gv.AllGroup.IsExists(name)) {
                return;
            }
            gv.AllGroup.AddGroup(std::make_shared<TGroup>(0, name, "", GT_GROUP, true, TP_NEW));
            gv.Post(MSG_GROUP_FIND, name);
        };
        TStringList heading;
        bool first = true;
        ForEachImportRecord(gv, [&](TStringList&& record) {
            gv.CheckStop();
            if (first) {
                first = false;
                // The first record sets the column check, and it is held back: it is treated as
                // data only after every other row.
                CheckColumns(record.size(), {gv.FieldGroupIndex});
                heading = std::move(record);
            } else {
                add(Cell(record, gv.FieldGroupIndex));
            }
            return true;
        });
        // With no record at all, zero columns fail the check for any index, so an empty file is
        // reported as lacking the group column.
        if (first) {
            CheckColumns(0, {gv.FieldGroupIndex});
        }
        if (!gv.IgnoreFirstLine) {
            add(Cell(heading, gv.FieldGroupIndex));
        }
        return true;
    } catch (const EStopped&) {
        // A stop raised by CheckStop is rethrown so it reaches the caller. Any other error becomes
        // a logged file failure, and Fail's result is returned.
        throw;
    } catch (const std::exception& e) {
        return gv.Fail(EV_FILE_GROUPS, e.what());
    }
}

bool TImportFileSource::LoadUsers(TGlobalVar& gv) {
    try {
        // Rows are merged as they are read: one user per name and group, with
        // the values of its last row, placed where its last row is. The unite
        // after the search keeps the last row of a name, so it keeps the same
        // user as it would from every row, and memory follows the users.
        struct TKept {
            // LastRow is the number of the latest kept row for this user. Row numbers are unique,
            // so they order users without ties.
            std::shared_ptr<TUser> User;
            size_t LastRow;
        };
        std::deque<TKept> users;  // grows without copies
        // By the hash of the folded name and group; a hit is compared in full.
        std::unordered_multimap<size_t, size_t> byPair;
        // Counts only rows with both a name and a group, so skipped rows take no number.
        size_t rows = 0;
        bool repeated = false;
        std::string skipped;
        std::unordered_set<std::string> skippedNames;
        auto add = [&](const TStringList& row) {
            std::string name = Dotted(Cell(row, gv.FieldUserNameIndex));
            if (name.empty()) {
                return;
            }
            std::string group = Dotted(Cell(row, gv.FieldGroupIndex));
            if (group.empty()) {
                // Saved without a group it would be invisible to the next sync.
                if (skippedNames.insert(FoldName(name)).second) {
                    skipped += (skipped.empty() ? "" : ", ") + name;
                }
                return;
            }
            std::string full = Dotted(Cell(row, gv.FieldFullNameIndex));
            ++rows;
            // The NUL between the parts keeps user "ab" in group "c" apart from user "a" in group
            // "bc".
            const std::string pair = FoldName(name) + '\0' + FoldName(group);
            const size_t hash = std::hash<std::string>{}(pair);
            auto [at, end] = byPair.equal_range(hash);
            // Entries with the same hash are walked and compared on the full folded pair, so a
            // hash collision never merges two different users.
            while (at != end && FoldName(users[at->second].User->UserName()) + '\0' +
                                        FoldName(users[at->second].User->GroupName()) !=
                                    pair) {
                ++at;
            }
            if (at == end) {
                // users.size() taken before the push is the index the new entry gets. A deque
                // keeps earlier elements in place, so stored indexes stay valid.
                byPair.emplace(hash, users.size());
                users.push_back({std::make_shared<TUser>(name, std::move(full), "",
                                                         std::move(group), GT_GROUP, true, TP_NEW),
                                 rows});
                gv.Post(MSG_USER_FIND, name);
                return;
            }
            TKept& kept = users[at->second];
            // A repeat moves the user to its latest row. If the name, full name or group differ in
            // any way, including letter case, a fresh user holds the latest values; an identical
            // row keeps the existing object.
            repeated = true;
            kept.LastRow = rows;
            if (kept.User->UserName() != name || kept.User->FullName() != full ||
                kept.User->GroupName() != group) {
                kept.User = std::make_shared<TUser>(std::move(name), std::move(full), "",
                                                    std::move(group), GT_GROUP, true, TP_NEW);
            }
        };
        // All three columns must exist in the first record, or the load fails before any row is
        // taken.
        const std::initializer_list<int> columns{gv.FieldUserNameIndex, gv.FieldFullNameIndex,
                                                 gv.FieldGroupIndex};
        TStringList heading;
        bool first = true;
        ForEachImportRecord(gv, [&](TStringList&& record) {
            gv.CheckStop();
            if (first) {
                first = false;
                CheckColumns(record.size(), columns);
                heading = std::move(record);
            } else {
                add(record);
            }
            return true;
        });
        if (first) {
            CheckColumns(0, columns);
        }
        // The first record is handled after all the others, so it gets the highest row number. It
        // therefore wins over, and is placed after, earlier rows for the same pair.
        if (!gv.IgnoreFirstLine) {
            add(heading);
        }
        // The index is emptied to free its memory before the users are handed over.
        byPair = {};
        // Without repeats, users are already in row order. With them, the sort moves each user to
        // its last row: rows alice/A, bob/A, alice/A give bob, then alice. Row numbers are unique,
        // so an unstable sort is enough.
        if (repeated) {
            std::sort(users.begin(), users.end(),
                      [](const TKept& a, const TKept& b) { return a.LastRow < b.LastRow; });
        }
        for (TKept& kept : users) {
            gv.AllUser.AddUser(std::move(kept.User));
        }
        if (!skipped.empty()) {
            // The skipped users are logged and posted once, as one list, after all users are
            // added.
            WriteErrorLog(EV_FILE_USERS, "Rows without a group skipped; their users: " + skipped);
            gv.Post(MSG_SKIPPED, skipped);
        }
        return true;
    } catch (const EStopped&) {
        throw;
    } catch (const std::exception& e) {
        return gv.Fail(EV_FILE_USERS, e.what());
    }
}

}  // namespace vl::sync
