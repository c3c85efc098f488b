#include "server/classes/Listing.h"

#include <soci/soci.h>

#include "server/data/DataModule.h"
#include "server/job/ServerContext.h"

namespace vl {

TQueryCursor::TQueryCursor(TDatabase::TLease lease, const std::string& sql,
                           std::unique_ptr<TBinder> binder, std::vector<TFieldType> types)
    : lease_(std::move(lease)),
      sql_(sql),
      binder_(std::move(binder)),
      types_(std::move(types)),
      row_(std::make_unique<soci::row>()),
      st_(std::make_unique<soci::statement>(*lease_)) {
    // A statement of its own, not one of the connection's prepared ones: it
    // stays open between packets.
    auto slots = binder_->Slots();
    for (size_t index : binder_->Order(sql)) {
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
    st_->exchange(soci::into(*row_));
    try {
        st_->alloc();
        st_->prepare(sql);
        st_->define_and_bind();
        pending_ = st_->execute(true);
    } catch (...) {
        RethrowStatementError(*lease_, sql, *binder_);
    }
}

TQueryCursor::~TQueryCursor() {
    st_.reset();  // before the connection goes back to the pool
}

bool TQueryCursor::Next(std::vector<TValue>& row) {
    if (!pending_) {
        bool fetched = false;
        try {
            fetched = st_ && st_->fetch();
        } catch (...) {
            RethrowStatementError(*lease_, sql_, *binder_);
        }
        if (!fetched) {
            st_.reset();
            return false;
        }
    }
    pending_ = false;
    row.clear();
    row.reserve(types_.size());
    for (size_t i = 0; i < types_.size() && i < row_->size(); ++i) {
        row.push_back(ReadValue(*row_, i, types_[i]));
    }
    return true;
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

std::unique_ptr<TRowCursor> OpenTableCursor(TDM& dm, const TTableDef& table,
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
    // The whole log may be read: a listing is long work.
    auto lease = dm.Database().Acquire(TDBWork::Long);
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
    provider.Open = [name, &table, fields = provider.Fields,
                     allByDefault](TServerObject& object) -> std::unique_ptr<TRowCursor> {
        auto& self = static_cast<TListingObject&>(object);
        static const TCondition all = TCondition::All();
        static const TCondition nothing = TCondition::Nothing();
        return OpenTableCursor(self.DM(), table, fields,
                               self.Listing(name, allByDefault ? all : nothing));
    };
    return provider;
}

}  // namespace vl
