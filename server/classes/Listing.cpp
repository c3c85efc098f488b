#include "server/classes/Listing.h"

#include <soci/mysql/soci-mysql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/TextRoutines.h"
#include "server/data/DataModule.h"
#include "server/job/ServerContext.h"

namespace vl {

namespace sq = ::sqlite_api;

// SQLITE_TRANSIENT, outside sqlite3.h's namespace here: SQLite copies the text.
const sq::sqlite3_destructor_type kTransient =
    reinterpret_cast<sq::sqlite3_destructor_type>(static_cast<intptr_t>(-1));

// Rows read by hand, for a reading SOCI's row would slow down.
struct TRawRows {
    virtual ~TRawRows() = default;
    // The next row; false after the last.
    virtual bool Step() = 0;
    // The row stepped to, its first types.size() columns at most.
    virtual void ReadRow(std::vector<TValue>& row, const std::vector<TFieldType>& types) const = 0;
};

// One SQLite statement stepped by hand. SOCI copies every field of a row into
// a holder of its own before the value is read from it; here the value is
// read from SQLite once, into the row's own value (a text keeps its buffer
// from row to row).
struct TRawSqliteRows final : TRawRows {
    sq::sqlite3_stmt* Stmt = nullptr;
    ~TRawSqliteRows() override { sq::sqlite3_finalize(Stmt); }

    [[noreturn]] void Fail() const {
        throw soci::soci_error(sq::sqlite3_errmsg(sq::sqlite3_db_handle(Stmt)));
    }
    bool Step() override {
        const int rc = sq::sqlite3_step(Stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            Fail();
        return false;
    }
    std::string_view Text(int i) const {
        const auto* p = reinterpret_cast<const char*>(sq::sqlite3_column_text(Stmt, i));
        return {p ? p : "", static_cast<size_t>(sq::sqlite3_column_bytes(Stmt, i))};
    }
    static void SetText(TValue& v, std::string_view text) {
        if (auto* s = std::get_if<std::string>(&v)) {
            s->assign(text);
        } else {
            v.emplace<std::string>(text);
        }
    }
    // The value ReadValue gives for the field of a column SOCI sees as the
    // schema's declared type (INTEGER, REAL, TEXT or BLOB).
    void Read(TValue& v, int i, TFieldType type) const {
        const int stored = sq::sqlite3_column_type(Stmt, i);
        if (stored == SQLITE_NULL) {
            v = std::monostate{};
            return;
        }
        switch (type) {
            case TFieldType::Integer:
                if (stored == SQLITE_INTEGER) {
                    // All 64 bits: lifetime totals pass 2^31.
                    v = static_cast<long long>(sq::sqlite3_column_int64(Stmt, i));
                } else if (stored == SQLITE_FLOAT) {
                    v = AsInt64(TValue(sq::sqlite3_column_double(Stmt, i)));
                } else {
                    const std::string_view text = Text(i);
                    long long whole = 0;
                    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), whole);
                    v = ec == std::errc() && end == text.data() + text.size()
                            ? whole
                            : AsInt64(TValue(AsDouble(TValue(std::string(text)))));
                }
                return;
            case TFieldType::Double:
                if (stored == SQLITE_INTEGER || stored == SQLITE_FLOAT) {
                    v = sq::sqlite3_column_double(Stmt, i);
                } else {
                    v = AsDouble(TValue(std::string(Text(i))));
                }
                return;
            case TFieldType::Blob: {
                const void* p = sq::sqlite3_column_blob(Stmt, i);
                const auto n = static_cast<size_t>(sq::sqlite3_column_bytes(Stmt, i));
                SetText(v, {p ? static_cast<const char*>(p) : "", n});
                return;
            }
            default:
                SetText(v, Text(i));
        }
    }
    void ReadRow(std::vector<TValue>& row, const std::vector<TFieldType>& types) const override {
        row.resize(std::min(types.size(), static_cast<size_t>(sq::sqlite3_column_count(Stmt))));
        for (size_t i = 0; i < row.size(); ++i) {
            Read(row[i], static_cast<int>(i), types[i]);
        }
    }
};

// A MySQL result read by hand. SOCI runs the statement and holds its whole
// result, as for its own reading (mysql_store_result); each field is then read
// once from the client's text of it, where SOCI's row copies it into a holder
// of its own (asking the client for every field's length again each time) and
// casts it back. Only columns whose reading is plainly SOCI's are read so.
struct TRawMysqlRows final : TRawRows {
    enum class TRead { Integer, Double, Text, DateTime };
    MYSQL_RES* Result = nullptr;  // SOCI's statement frees it
    std::vector<TRead> Reads;
    MYSQL_ROW Row = nullptr;
    unsigned long* Lengths = nullptr;

    // How a column of the result is read as the field type, or none when
    // SOCI's reading must decide (another type, or one SOCI takes otherwise).
    static std::optional<TRead> ReadOf(const MYSQL_FIELD& f, TFieldType type) {
        const bool whole = (f.flags & UNSIGNED_FLAG) == 0 &&
                           (f.type == MYSQL_TYPE_TINY || f.type == MYSQL_TYPE_SHORT ||
                            f.type == MYSQL_TYPE_INT24 || f.type == MYSQL_TYPE_LONG ||
                            f.type == MYSQL_TYPE_LONGLONG);
        const bool text = f.type == MYSQL_TYPE_VAR_STRING || f.type == MYSQL_TYPE_STRING ||
                          f.type == MYSQL_TYPE_BLOB || f.type == MYSQL_TYPE_TINY_BLOB ||
                          f.type == MYSQL_TYPE_MEDIUM_BLOB || f.type == MYSQL_TYPE_LONG_BLOB;
        switch (type) {
            case TFieldType::Integer:
                return whole ? std::optional(TRead::Integer) : std::nullopt;
            case TFieldType::Double:
                return f.type == MYSQL_TYPE_DOUBLE ? std::optional(TRead::Double) : std::nullopt;
            case TFieldType::DateTime:
                return f.type == MYSQL_TYPE_DATETIME ? std::optional(TRead::DateTime)
                                                     : std::nullopt;
            default:
                return text ? std::optional(TRead::Text) : std::nullopt;
        }
    }

    bool Step() override {
        Row = Result != nullptr ? mysql_fetch_row(Result) : nullptr;
        if (Row == nullptr)
            return false;
        Lengths = mysql_fetch_lengths(Result);
        return true;
    }

    // SOCI reads a DATETIME into a std::tm (the numbers in turn, normalised as
    // timegm does) and ReadValue writes it back as text. A well-formed time of
    // a real day comes back as it went; anything else takes the same steps.
    static void ReadDateTime(TValue& v, std::string_view text) {
        int n[6] = {};
        bool plain = text.size() == 19;
        for (size_t i = 0; plain && i < 19; ++i) {
            const char c = text[i];
            plain = (i == 4 || i == 7)     ? c == '-'
                    : i == 10              ? c == ' '
                    : (i == 13 || i == 16) ? c == ':'
                                           : c >= '0' && c <= '9';
        }
        if (plain) {
            const size_t at[6] = {0, 5, 8, 11, 14, 17}, width[6] = {4, 2, 2, 2, 2, 2};
            for (int k = 0; k < 6; ++k)
                std::from_chars(text.data() + at[k], text.data() + at[k] + width[k], n[k]);
            static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            const bool leap = n[0] % 4 == 0 && (n[0] % 100 != 0 || n[0] % 400 == 0);
            plain = n[1] >= 1 && n[1] <= 12 && n[2] >= 1 &&
                    n[2] <= kDays[n[1] - 1] + (n[1] == 2 && leap) && n[3] < 24 && n[4] < 60 &&
                    n[5] < 60;
        }
        if (plain) {
            TRawSqliteRows::SetText(v, text);
            return;
        }
        // SOCI's steps: six numbers, each after one separator.
        const std::string buffer(text);
        const char* p = buffer.c_str();
        for (int k = 0; k < 6; ++k) {
            char* end = nullptr;
            const long value = std::strtol(p, &end, 10);
            if (end == p || value < 0 || value > INT_MAX)
                throw soci::soci_error("Cannot parse date/time field component.");
            n[k] = static_cast<int>(value);
            if (k == 2 && *end != ' ')
                break;  // a date alone: midnight
            p = end + 1;
        }
        std::tm t{};
        t.tm_isdst = -1;
        t.tm_year = n[0] - 1900;
        t.tm_mon = n[1] - 1;
        t.tm_mday = n[2];
        t.tm_hour = n[3];
        t.tm_min = n[4];
        t.tm_sec = n[5];
        timegm(&t);
        TRawSqliteRows::SetText(v, TimeText(t));
    }

    void ReadRow(std::vector<TValue>& row, const std::vector<TFieldType>&) const override {
        row.resize(Reads.size());
        for (size_t i = 0; i < Reads.size(); ++i) {
            TValue& v = row[i];
            if (Row[i] == nullptr) {
                v = std::monostate{};
                continue;
            }
            const std::string_view text(Row[i], Lengths[i]);
            switch (Reads[i]) {
                case TRead::Integer: {
                    long long whole = 0;
                    std::from_chars(text.data(), text.data() + text.size(), whole);
                    v = whole;
                    break;
                }
                case TRead::Double: {
                    double number = 0;
                    std::from_chars(text.data(), text.data() + text.size(), number);
                    v = number;
                    break;
                }
                case TRead::DateTime:
                    ReadDateTime(v, text);
                    break;
                case TRead::Text:
                    TRawSqliteRows::SetText(v, text);
                    break;
            }
        }
    }
};

TQueryCursor::TQueryCursor(TDatabase::TLease lease, const std::string& sql,
                           std::unique_ptr<TBinder> binder, std::vector<TFieldType> types)
    : TQueryCursor(std::optional<TDatabase::TLease>(std::move(lease)), nullptr, sql,
                   std::move(binder), std::move(types)) {}

TQueryCursor::TQueryCursor(soci::session& session, const std::string& sql,
                           std::unique_ptr<TBinder> binder, std::vector<TFieldType> types)
    : TQueryCursor(std::nullopt, &session, sql, std::move(binder), std::move(types)) {}

TQueryCursor::TQueryCursor(std::optional<TDatabase::TLease> lease, soci::session* session,
                           const std::string& sql, std::unique_ptr<TBinder> binder,
                           std::vector<TFieldType> types)
    : lease_(std::move(lease)),
      session_(session != nullptr ? *session : **lease_),
      sql_(sql),
      binder_(std::move(binder)),
      types_(std::move(types)),
      row_(std::make_unique<soci::row>()),
      st_(std::make_unique<soci::statement>(session_)) {
    Execute();
}

bool TQueryCursor::ExecuteRaw() {
    if (session_.get_backend_name() != "sqlite3") {
        return false;
    }
    auto* backend = static_cast<soci::sqlite3_session_backend*>(session_.get_backend());
    auto raw = std::make_unique<TRawSqliteRows>();
    if (sq::sqlite3_prepare_v2(backend->conn_, sql_.c_str(), static_cast<int>(sql_.size()),
                               &raw->Stmt, nullptr) != SQLITE_OK) {
        return false;  // SOCI's path gives the error as it always did
    }
    // Other declared types (an expression has none, DATETIME is a date to
    // SOCI) take SOCI's path.
    const int columns = sq::sqlite3_column_count(raw->Stmt);
    for (int i = 0; i < columns; ++i) {
        const char* declared = sq::sqlite3_column_decltype(raw->Stmt, i);
        if (declared == nullptr ||
            (std::strcmp(declared, "INTEGER") != 0 && std::strcmp(declared, "REAL") != 0 &&
             std::strcmp(declared, "TEXT") != 0 && std::strcmp(declared, "BLOB") != 0)) {
            return false;
        }
    }
    auto slots = binder_->Slots();
    for (size_t index : binder_->Order(sql_)) {
        const auto& [type, value] = slots[index];
        const std::string name = ":p" + std::to_string(index + 1);
        const int at = sq::sqlite3_bind_parameter_index(raw->Stmt, name.c_str());
        if (at == 0) {
            return false;
        }
        int rc = SQLITE_OK;
        if (IsNull(*value)) {
            rc = sq::sqlite3_bind_null(raw->Stmt, at);
        } else if (type == TFieldType::Integer) {
            rc = sq::sqlite3_bind_int64(raw->Stmt, at, AsInt64(*value));
        } else if (type == TFieldType::Double) {
            rc = sq::sqlite3_bind_double(raw->Stmt, at, AsDouble(*value));
        } else {
            const std::string text = AsText(*value);  // conditions never compare blobs
            rc = sq::sqlite3_bind_text(raw->Stmt, at, text.data(), static_cast<int>(text.size()),
                                       kTransient);
        }
        if (rc != SQLITE_OK) {
            return false;
        }
    }
    try {
        pending_ = raw->Step();
    } catch (...) {
        RethrowStatementError(session_, sql_, *binder_);
    }
    raw_ = std::move(raw);
    return true;
}

void TQueryCursor::BindUses() {
    auto slots = binder_->Slots();
    for (size_t index : binder_->Order(sql_)) {
        const auto& [type, value] = slots[index];
        indicators_.push_back(IsNull(*value) ? soci::i_null : soci::i_ok);
        soci::indicator& ind = indicators_.back();
        if (type == TFieldType::Integer) {
            ints_.push_back(AsInt64(*value));
            st_->exchange(soci::use(ints_.back(), ind));
        } else if (type == TFieldType::Double) {
            doubles_.push_back(AsDouble(*value));
            st_->exchange(soci::use(doubles_.back(), ind));
        } else {
            texts_.push_back(AsText(*value));  // conditions never compare blobs
            st_->exchange(soci::use(texts_.back(), ind));
        }
    }
}

bool TQueryCursor::ExecuteRawMysql() {
    if (session_.get_backend_name() != "mysql") {
        return false;
    }
    BindUses();
    try {
        st_->alloc();
        st_->prepare(sql_);
        st_->define_and_bind();
        st_->execute(false);  // the result held, no row taken yet
    } catch (...) {
        RethrowStatementError(session_, sql_, *binder_);
    }
    auto raw = std::make_unique<TRawMysqlRows>();
    raw->Result = static_cast<soci::mysql_statement_backend*>(st_->get_backend())->result_;
    if (raw->Result != nullptr) {
        const unsigned columns = mysql_num_fields(raw->Result);
        const MYSQL_FIELD* fields = mysql_fetch_fields(raw->Result);
        for (unsigned i = 0; i < columns && i < types_.size(); ++i) {
            const auto read = TRawMysqlRows::ReadOf(fields[i], types_[i]);
            if (!read) {
                // SOCI's reading, on a statement of its own (run again).
                st_ = std::make_unique<soci::statement>(session_);
                indicators_.clear();
                ints_.clear();
                doubles_.clear();
                texts_.clear();
                return false;
            }
            raw->Reads.push_back(*read);
        }
        mysql_data_seek(raw->Result, 0);
        pending_ = raw->Step();
    }
    raw_ = std::move(raw);
    return true;
}

void TQueryCursor::Execute() {
    if (ExecuteRaw()) {
        st_.reset();
        return;
    }
    if (ExecuteRawMysql()) {
        return;  // its statement holds the result
    }
    // A statement of its own, not one of the connection's prepared ones: it
    // stays open between packets.
    BindUses();
    st_->exchange(soci::into(*row_));
    try {
        st_->alloc();
        st_->prepare(sql_);
        st_->define_and_bind();
        pending_ = st_->execute(true);
    } catch (...) {
        RethrowStatementError(session_, sql_, *binder_);
    }
}

TQueryCursor::~TQueryCursor() {
    // before the connection goes back to the pool
    raw_.reset();
    st_.reset();
}

bool TQueryCursor::Next(std::vector<TValue>& row) {
    // The next row of either reading, unless the first is still pending; the
    // statement ends with its last row.
    if (!pending_) {
        bool fetched = false;
        try {
            fetched = raw_ ? raw_->Step() : st_ && st_->fetch();
        } catch (...) {
            RethrowStatementError(session_, sql_, *binder_);
        }
        if (!fetched) {
            raw_.reset();
            st_.reset();
            return false;
        }
    }
    pending_ = false;
    if (raw_) {
        raw_->ReadRow(row, types_);
        return true;
    }
    row.clear();
    row.reserve(types_.size());
    soci::statement* sqlite = session_.get_backend_name() == "sqlite3" ? st_.get() : nullptr;
    for (size_t i = 0; i < types_.size() && i < row_->size(); ++i) {
        row.push_back(ReadValue(*row_, i, types_[i], sqlite));
    }
    return true;
}

TKeysetCursor::TKeysetCursor(TDM& dm, TDatabase::TLease lease, const TTableDef& table,
                             const std::vector<TPacketField>& fields, TCondition condition,
                             std::vector<TOrderKey> keys, std::string from, size_t rowLimit)
    : lease_(std::move(lease)),
      kind_(dm.Kind()),
      table_(table),
      from_(from.empty() ? table.Name : std::move(from)),
      types_(FieldTypes(fields)),
      condition_(std::move(condition)),
      keys_(std::move(keys)),
      rowLimit_(rowLimit) {
    for (const TPacketField& f : fields) {
        columns_ += (columns_.empty() ? "" : ", ") + f.Name;
    }
    for (const TOrderKey& key : keys_) {
        order_ += (order_.empty() ? "" : ", ") + key.Field + (key.Descending ? " DESC" : "");
        size_t at = 0;
        while (at < fields.size() && !SameTextAscii(fields[at].Name, key.Field))
            ++at;
        if (at == fields.size() || table_.Field(key.Field) == nullptr) {
            throw std::logic_error("the order key " + key.Field + " is no field of the rows");
        }
        keyColumns_.push_back(at);
    }
    last_.resize(keys_.size());
    // Every page sees the rows as the first did, as one statement would.
    try {
        if (kind_ == TDBKind::MySQL) {
            *lease_ << "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ";
            *lease_ << "START TRANSACTION WITH CONSISTENT SNAPSHOT, READ ONLY";
        } else {
            *lease_ << "BEGIN";
        }
    } catch (...) {
        lease_.Discard();
        throw;
    }
    transaction_ = true;
    pageLimit_ = kFirstPageRows;
    try {
        OpenPage();
    } catch (...) {
        try {
            *lease_ << "ROLLBACK";
        } catch (...) {
            lease_.Discard();
        }
        throw;
    }
}

TKeysetCursor::~TKeysetCursor() {
    page_.reset();
    if (transaction_) {
        try {
            *lease_ << "COMMIT";  // it wrote nothing
        } catch (...) {
            lease_.Discard();  // a connection in an unknown state goes
        }
    }
}

std::string TKeysetCursor::PageSql(TBinder& binder, const std::vector<TValue>* lastKeys,
                                   size_t limit) const {
    std::string where = condition_.Render(binder);
    if (lastKeys != nullptr) {
        // After the last row: later in the first key, or equal there and later
        // in the next, and so on. NULL comes first in ascending order and last
        // in descending order, on both kinds.
        std::string after;
        for (size_t i = keys_.size(); i-- > 0;) {
            const TFieldDef& field = *table_.Field(keys_[i].Field);
            const TValue& value = (*lastKeys)[i];
            const bool null = IsNull(value);
            std::string later;
            if (keys_[i].Descending) {
                later = null ? std::string()
                             : field.Name + " < " + binder.Add(field, value) + " OR " + field.Name +
                                   " IS NULL";
            } else {
                later = null ? field.Name + " IS NOT NULL"
                             : field.Name + " > " + binder.Add(field, value);
            }
            if (!after.empty()) {
                const std::string equal =
                    null ? field.Name + " IS NULL" : field.Name + " = " + binder.Add(field, value);
                after =
                    (later.empty() ? "" : later + " OR ") + "(" + equal + " AND (" + after + "))";
            } else {
                after = later.empty() ? "1 = 0" : later;
            }
        }
        where = where.empty() ? after : "(" + where + ") AND (" + after + ")";
    }
    return "SELECT " + columns_ + " FROM " + from_ + (where.empty() ? "" : " WHERE " + where) +
           " ORDER BY " + order_ + " LIMIT " + std::to_string(limit);
}

void TKeysetCursor::OpenPage() {
    page_.reset();
    size_t limit = pageLimit_;
    if (rowLimit_ > 0) {
        limit = std::min(limit, rowLimit_ - given_);
    }
    pageRows_ = 0;
    if (limit == 0) {
        ended_ = true;
        return;
    }
    pageLimit_ = limit;
    auto binder = std::make_unique<TBinder>(kind_);
    const std::string sql = PageSql(*binder, given_ == 0 ? nullptr : &last_, limit);
    page_ = std::make_unique<TQueryCursor>(*lease_, sql, std::move(binder), types_);
}

bool TKeysetCursor::Next(std::vector<TValue>& row) {
    while (!ended_) {
        if (page_->Next(row)) {
            ++pageRows_;
            ++given_;
            for (size_t k = 0; k < keyColumns_.size(); ++k) {
                last_[k] = row[keyColumns_[k]];
            }
            return true;
        }
        if (pageRows_ < pageLimit_) {
            ended_ = true;  // a page that was not full: no rows are left
            break;
        }
        pageLimit_ = kPageRows;
        OpenPage();
    }
    page_.reset();
    return false;
}

TDM& TListingObject::DM() const {
    return *Session().Server().DM;
}

std::vector<TFieldType> FieldTypes(const std::vector<TPacketField>& fields) {
    std::vector<TFieldType> types;
    for (const TPacketField& f : fields) {
        types.push_back(f.Type);
    }
    return types;
}

std::unique_ptr<TRowCursor> OpenTableCursor(TDM& dm, TDatabase::TLease lease,
                                            const TTableDef& table,
                                            const std::vector<TPacketField>& fields,
                                            const TCondition& condition, const std::string& order,
                                            const std::string& from) {
    auto binder = std::make_unique<TBinder>(dm.Kind());
    std::string columns;
    for (const TPacketField& f : fields) {
        columns += (columns.empty() ? "" : ", ") + f.Name;
    }
    std::string sql = "SELECT " + columns + " FROM " + (from.empty() ? table.Name : from) +
                      condition.Where(*binder) + " ORDER BY " +
                      (order.empty() ? InsertionOrder(dm.Kind()) : order);
    return std::make_unique<TQueryCursor>(std::move(lease), sql, std::move(binder),
                                          FieldTypes(fields));
}

TProviderDef TableProvider(const std::string& name, const std::string& tableName, bool writable,
                           bool allByDefault) {
    TProviderDef provider;
    provider.Name = name;
    const TTableDef& table = Table(tableName);
    provider.Fields = PacketFields(table);
    if (writable) {
        provider.Table = table.Name;
    }
    provider.Open = [name, &table, fields = provider.Fields, allByDefault](
                        TServerObject& object,
                        TDatabase::TLease lease) -> std::unique_ptr<TRowCursor> {
        auto& self = static_cast<TListingObject&>(object);
        static const TCondition all = TCondition::All();
        static const TCondition nothing = TCondition::Nothing();
        return OpenTableCursor(self.DM(), std::move(lease), table, fields,
                               self.Listing(name, allByDefault ? all : nothing));
    };
    return provider;
}

}  // namespace vl
