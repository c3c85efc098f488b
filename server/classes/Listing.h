#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/data/Condition.h"
#include "server/data/DBValues.h"
#include "server/data/Database.h"
#include "server/remote/ServerClass.h"

namespace vl {

class TDM;

// The rows of one query, fetched as the client asks for them. Holds its
// pooled connection (and, on SQLite, its read snapshot) until it is freed.
class TQueryCursor : public TRowCursor {
  public:
    TQueryCursor(TDatabase::TLease lease, const std::string& sql, std::unique_ptr<TBinder> binder,
                 std::vector<TFieldType> types);
    ~TQueryCursor() override;
    bool Next(std::vector<TValue>& row) override;

  private:
    TDatabase::TLease lease_;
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
// table name after FROM, for an index hint).
std::unique_ptr<TRowCursor> OpenTableCursor(TDM& dm, const TTableDef& table,
                                            const std::vector<TPacketField>& fields,
                                            const TCondition& condition,
                                            const std::string& order = {},
                                            const std::string& from = {});

// A provider on a table of a TListingObject class: its rows are those of the
// connection's last listing (every row before the first when allByDefault,
// none otherwise); changes are written into the table when writable.
TProviderDef TableProvider(const std::string& name, const std::string& table, bool writable = true,
                           bool allByDefault = true);

}  // namespace vl
