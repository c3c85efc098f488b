#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/data/Condition.h"
#include "server/data/DBValues.h"
#include "server/data/Database.h"
#include "server/remote/ServerClass.h"

namespace vl {

class TDM;
struct TRawRows;

// The rows of one query, fetched as the client asks for them. Holds its
// pooled connection (and, on SQLite, its read snapshot) until it is freed.
class TQueryCursor : public TRowCursor {
  public:
    TQueryCursor(TDatabase::TLease lease, const std::string& sql, std::unique_ptr<TBinder> binder,
                 std::vector<TFieldType> types);
    // On a connection its caller holds for longer than the cursor.
    TQueryCursor(soci::session& session, const std::string& sql, std::unique_ptr<TBinder> binder,
                 std::vector<TFieldType> types);
    ~TQueryCursor() override;
    bool Next(std::vector<TValue>& row) override;

  private:
    // On the lease's connection, or on session when given.
    TQueryCursor(std::optional<TDatabase::TLease> lease, soci::session* session,
                 const std::string& sql, std::unique_ptr<TBinder> binder,
                 std::vector<TFieldType> types);
    void Execute();
    bool ExecuteRaw();
    bool ExecuteRawMysql();
    void BindUses();

    std::optional<TDatabase::TLease> lease_;
    soci::session& session_;
    std::string sql_;
    std::unique_ptr<TBinder> binder_;
    std::vector<TFieldType> types_;
    // The bound values; they live as long as the statement.
    std::deque<std::string> texts_;
    std::deque<long long> ints_;
    std::deque<double> doubles_;
    std::deque<soci::indicator> indicators_;
    std::unique_ptr<soci::row> row_;
    std::unique_ptr<soci::statement> st_;
    // When every column is one of the schema's types: the rows read straight
    // from SQLite, or from the MySQL client's result, into the values, without
    // SOCI's holder and copy of each field.
    std::unique_ptr<TRawRows> raw_;
    bool pending_ = false;  // the executed statement holds a row not yet given
};

// A server class instance whose listing methods keep, per provider, the
// condition of the calling connection's last listing; the provider runs it
// when the same connection opens it.
class TListingObject : public TServerObject {
  public:
    using TServerObject::TServerObject;

    TDM& DM() const;
    void SetListing(const std::string& provider, TCondition condition) {
        listings_[provider] = std::move(condition);
    }
    // The provider's listing, or the given default when none was made yet.
    const TCondition& Listing(const std::string& provider, const TCondition& none) const {
        auto it = listings_.find(provider);
        return it == listings_.end() ? none : it->second;
    }

  private:
    std::map<std::string, TCondition> listings_;
};

// The packet fields of a table's columns, in table order.
std::vector<TFieldType> FieldTypes(const std::vector<TPacketField>& fields);

// A cursor over "SELECT <fields> FROM <table> WHERE <condition> ORDER BY <order>"
// (the insertion order when order is empty; from, when given, replaces the
// table name after FROM, for an index hint), on the listing's connection.
std::unique_ptr<TRowCursor> OpenTableCursor(TDM& dm, TDatabase::TLease lease,
                                            const TTableDef& table,
                                            const std::vector<TPacketField>& fields,
                                            const TCondition& condition,
                                            const std::string& order = {},
                                            const std::string& from = {});

// One column of a keyset order.
struct TOrderKey {
    std::string Field;
    bool Descending = false;
};

// The rows of "SELECT <fields> FROM <from> WHERE <condition> ORDER BY <keys>"
// read in pages, each a statement of its own that starts after the last row
// given ("... AND <after it> ORDER BY <keys> LIMIT n"), so the first rows come
// from an index scan that stops after n rows. MariaDB's client holds a whole
// result before it gives the first row; one statement over a year of the log
// would be read to its end first. The keys must order the rows completely
// (the last one unique). On MariaDB every page reads the snapshot of the
// first (one read-only transaction, ended when the cursor goes); rowLimit 0:
// no limit. The pages run on the listing's connection.
class TKeysetCursor : public TRowCursor {
  public:
    TKeysetCursor(TDM& dm, TDatabase::TLease lease, const TTableDef& table,
                  const std::vector<TPacketField>& fields, TCondition condition,
                  std::vector<TOrderKey> keys, std::string from, size_t rowLimit = 0);
    ~TKeysetCursor() override;
    bool Next(std::vector<TValue>& row) override;

    // The statement of the page after the row whose keys are lastKeys (in
    // the keys' order; none: the first page), its values added to binder.
    std::string PageSql(TBinder& binder, const std::vector<TValue>* lastKeys, size_t limit) const;

    static constexpr size_t kFirstPageRows = 500;
    static constexpr size_t kPageRows = 10000;

  private:
    void OpenPage();

    TDatabase::TLease lease_;
    TDBKind kind_;
    const TTableDef& table_;
    std::string columns_, from_, order_;
    std::vector<TFieldType> types_;
    TCondition condition_;
    std::vector<TOrderKey> keys_;
    std::vector<size_t> keyColumns_;  // where each key stands in a row
    size_t rowLimit_;
    bool transaction_ = false;
    std::unique_ptr<TQueryCursor> page_;
    size_t pageLimit_ = 0, pageRows_ = 0, given_ = 0;
    std::vector<TValue> last_;  // the keys of the last row given
    bool ended_ = false;
};

// A provider on a table of a TListingObject class: its rows are those of the
// connection's last listing (every row before the first when allByDefault,
// none otherwise); changes are written into the table when writable.
TProviderDef TableProvider(const std::string& name, const std::string& table, bool writable = true,
                           bool allByDefault = true);

}  // namespace vl
