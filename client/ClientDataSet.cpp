/*
 * Holds a table of rows, read from a server provider or assigned locally, with a change log and
 * lookup by key. The values live in a column store (stored_), while rows_ keeps one entry per
 * record with its key text, its index into that store, a status and, once edited, a full copy of
 * its values. byKey_ is an open-addressing hash from key text to a position in rows_; it holds
 * positions, so Reindex rebuilds it after rows_ is reordered or shrunk. Loading goes through
 * OpenFirst, ReadRest and AppendRest into Take or AddRows, changes through Edit, Append and
 * Delete, and ApplyUpdates sends them as a JSON delta and folds what the server accepted back into
 * the store.
 */
#include "client/ClientDataSet.h"

#include <set>
#include <stdexcept>

#include "common/TextRoutines.h"

namespace vl {

// Null becomes empty text and a string becomes its raw characters without quotes. Any other value
// becomes its JSON text, so 42 gives "42" and true gives "true".
std::string ValueText(const json& value) {
    if (value.is_null()) {
        return {};
    }
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return value.dump();
}

// The table size is a power of two, at least 16 and at least twice the expected count, so that
// hash & mask picks a slot. For example, an expected count of 20 doubles 16 to 32 and then 64.
void TClientDataSet::TKeyIndex::Clear(size_t expected) {
    size_t size = 16;
    while (size < expected * 2) {
        size *= 2;
    }
    slots_.assign(size, kEmpty);
    used_ = 0;
}

// Probes linearly from the hash, stepping over tombstones (kGone) and stopping at the first empty
// slot. It returns the slot's address so that Erase can overwrite it. Insert keeps used slots,
// tombstones included, at no more than half the table, so an empty slot always ends the loop.
const uint32_t* TClientDataSet::TKeyIndex::Find(std::string_view key,
                                                const std::vector<Row>& rows) const {
    if (slots_.empty()) {
        return nullptr;
    }
    const size_t mask = slots_.size() - 1;
    for (size_t i = std::hash<std::string_view>()(key) & mask;; i = (i + 1) & mask) {
        const uint32_t slot = slots_[i];
        if (slot == kEmpty) {
            return nullptr;
        }
        if (slot != kGone && rows[slot].Key == key) {
            return &slots_[i];
        }
    }
}

// Keeps only the live positions, dropping tombstones, and rebuilds the table sized for one more.
// used_ then counts only the live entries.
void TClientDataSet::TKeyIndex::Grow(const std::vector<Row>& rows) {
    std::vector<uint32_t> live;
    for (uint32_t slot : slots_) {
        if (slot != kEmpty && slot != kGone) {
            live.push_back(slot);
        }
    }
    Clear(live.size() + 1);
    for (uint32_t position : live) {
        Insert(position, rows);
    }
}

void TClientDataSet::TKeyIndex::Insert(uint32_t position, const std::vector<Row>& rows) {
    // The table grows before one more used slot would pass half of it. For example, with 16 slots
    // and used_ at 8, the check is 9 × 2 = 18 > 16.
    if (slots_.empty() || (used_ + 1) * 2 > slots_.size()) {
        Grow(rows);
    }
    const std::string_view key = rows[position].Key;
    const size_t mask = slots_.size() - 1;
    size_t free = SIZE_MAX;
    // The probe remembers the first tombstone it passes and reuses it if the key turns up no
    // further along. used_ rises only when an empty slot is taken, since a reused tombstone was
    // already counted.
    for (size_t i = std::hash<std::string_view>()(key) & mask;; i = (i + 1) & mask) {
        const uint32_t slot = slots_[i];
        if (slot == kEmpty) {
            if (free == SIZE_MAX) {
                free = i;
                ++used_;
            }
            slots_[free] = position;
            return;
        }
        if (slot == kGone) {
            if (free == SIZE_MAX) {
                free = i;
            }
        } else if (rows[slot].Key == key) {
            // The key is already present, so this position replaces the older one; a key added
            // again points at its latest row.
            slots_[i] = position;
            return;
        }
    }
}

// The slot becomes a tombstone rather than empty, so probes for other keys that passed through it
// still reach them.
void TClientDataSet::TKeyIndex::Erase(std::string_view key, const std::vector<Row>& rows) {
    if (const uint32_t* slot = Find(key, rows)) {
        *const_cast<uint32_t*>(slot) = kGone;
    }
}

void TClientDataSet::Open(TRemoteConnection& connection, const std::string& className,
                          const std::string& provider, size_t maxRows) {
    OpenFirst(connection, className, provider, maxRows);
    // The rest is read only when the first packet didn't already pass maxRows and the server said
    // more rows follow.
    if (more_) {
        AppendRest(ReadRest(connection, rows_.size(), maxRows, nullptr));
    }
}

void TClientDataSet::OpenFirst(TRemoteConnection& connection, const std::string& className,
                               const std::string& provider, size_t maxRows) {
    bool more = false;
    TRowPacket packet = connection.OpenRowsFirst(className, provider, more);
    // For example, with maxRows 1000 and a first packet of 1200 rows, the data set is cut and
    // truncated to 1000. If the server had more, its provider is closed, since nothing more will
    // be fetched.
    cut_ = packet.Rows.Size() > maxRows;
    more_ = more && !cut_;
    packet.Rows.Truncate(maxRows);
    if (more && cut_) {
        connection.CloseProvider();  // the query's connection back to the server's pool
    }
    connection_ = &connection;
    className_ = className;
    provider_ = provider;
    local_ = false;
    Take(std::move(packet.Fields), std::move(packet.Rows));
}

TClientDataSet::TRest TClientDataSet::ReadRest(TRemoteConnection& connection, size_t have,
                                               size_t maxRows, TReadWatch* watch) {
    TRest rest;
    bool more = true;
    // Reading goes on while the server has more and the total is within maxRows, so the last batch
    // can overshoot. For example, with 1000 rows held, maxRows 1500 and batches of 400, it stops
    // at 1800 and truncates to 500.
    while (more && have + rest.Rows.Size() <= maxRows) {
        if (watch != nullptr && watch->Stopped()) {
            try {
                if (connection.IsOpen()) {  // not aborted: only the reading was given up
                    connection.CloseProvider();
                }
            } catch (const TConnectionError&) {
                // aborted meanwhile: the server ends the provider with the connection
            }
            // Giving up returns an empty rest, and the rows already fetched in this call are
            // dropped.
            return {};
        }
        const size_t before = rest.Rows.Size();
        connection.FetchRows(rest.Rows, more);
        if (watch != nullptr) {
            watch->Read(rest.Rows.Size() - before);
        }
    }
    if (more) {
        // Cut at maxRows: the rest is never read, so the server's query and
        // its database connection end now, not at the session's next request.
        connection.CloseProvider();
    }
    rest.Cut = have + rest.Rows.Size() > maxRows || more;
    if (have + rest.Rows.Size() > maxRows) {
        rest.Rows.Truncate(maxRows - have);
    }
    return rest;
}

void TClientDataSet::AppendRest(TRest rest) {
    more_ = false;
    cut_ = rest.Cut;
    const size_t first = stored_.Size();
    // Rest rows of a different width are only tolerated when there are none. Only the new store
    // rows get entries in rows_, starting at first.
    if (stored_.ColumnCount() == rest.Rows.ColumnCount()) {
        stored_.Append(rest.Rows);
    } else if (!rest.Rows.Empty()) {
        throw std::runtime_error(provider_ + " served rows of other fields");
    }
    stored_.Shrink();
    AddRows(first);
}

void TClientDataSet::Assign(std::vector<TDataPacket::Field> fields,
                            const std::vector<std::vector<json>>& rows) {
    connection_ = nullptr;
    className_.clear();
    provider_ = "the page's list";
    // Assigned rows have no connection, so ApplyUpdates and DeleteBatch throw for them. The
    // provider text only appears in error messages.
    local_ = true;
    cut_ = false;
    more_ = false;
    TRowStore store(fields.size());
    for (const auto& values : rows) {
        store.AddRow(values);
    }
    Take(std::move(fields), std::move(store));
}

void TClientDataSet::Take(std::vector<TDataPacket::Field> fields, TRowStore rows) {
    fields_ = std::move(fields);
    keyColumn_ = -1;
    keyField_.clear();
    for (size_t i = 0; i < fields_.size(); ++i) {
        // The first field flagged Key becomes the key column. With RowsByPosition, any key is
        // dropped and rows are keyed by position instead; without it, a missing key throws.
        if (fields_[i].Key) {
            keyColumn_ = static_cast<int>(i);
            keyField_ = fields_[i].Name;
            break;
        }
    }
    if (RowsByPosition) {
        keyColumn_ = -1;
        keyField_.clear();
    } else if (keyColumn_ < 0) {
        throw std::runtime_error(provider_ + " serves no key field");
    }
    stored_ = std::move(rows);
    // A store of the wrong width is only accepted when empty, and it is then reset to the fields'
    // width.
    if (stored_.ColumnCount() != fields_.size()) {
        if (!stored_.Empty()) {
            throw std::runtime_error(provider_ + " served rows of other fields");
        }
        stored_.Reset(fields_.size());
    }
    // The store is shrunk only when no more rows will follow, because AppendRest would grow it
    // again.
    if (!more_) {
        stored_.Shrink();
    }
    rows_.clear();
    AddRows(0);
}

void TClientDataSet::AddRows(size_t first) {
    // kNotStored marks a row with no stored index, so no real store index may reach it.
    if (stored_.Size() >= kNotStored) {
        throw std::length_error("too many rows");
    }
    rows_.reserve(rows_.size() + stored_.Size() - first);
    for (size_t i = first; i < stored_.Size(); ++i) {
        Row row;
        // Positional keys are the row's place as text: "0", "1" and so on.
        row.Key = RowsByPosition ? std::to_string(rows_.size())
                                 : KeyText(stored_.Value(i, static_cast<size_t>(keyColumn_)));
        row.Stored = static_cast<uint32_t>(i);
        rows_.push_back(std::move(row));
    }
    if (!more_) {
        rows_.shrink_to_fit();
    }
    Reindex();
}

int TClientDataSet::FieldIndex(const std::string& name) const {
    for (size_t i = 0; i < fields_.size(); ++i) {
        // Field names match case-insensitively in ASCII, and the first match wins.
        if (SameTextAscii(fields_[i].Name, name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

size_t TClientDataSet::Column(const std::string& field) const {
    const int i = FieldIndex(field);
    if (i < 0) {
        throw std::invalid_argument("no field " + field + " in " + provider_);
    }
    return static_cast<size_t>(i);
}

std::string TClientDataSet::KeyText(const json& value) const {
    return ValueText(value);
}

void TClientDataSet::Reindex() {
    byKey_.Clear(rows_.size());
    for (size_t i = 0; i < rows_.size(); ++i) {
        // Deleted rows are left out, so Find misses them and Append may reuse their key.
        if (rows_[i].Status != TStatus::Deleted) {
            byKey_.Insert(static_cast<uint32_t>(i), rows_);  // a later row of a key wins
        }
    }
}

const TClientDataSet::Row* TClientDataSet::Find(const std::string& key) const {
    const uint32_t* position = byKey_.Find(key, rows_);
    return position == nullptr ? nullptr : &rows_[*position];
}

json TClientDataSet::Value(const Row& row, size_t column) const {
    // An edited or appended row answers from its copy, where at() throws for a bad column. Other
    // rows answer from the store after an explicit check.
    if (row.Changed) {
        return row.Changed->at(column);
    }
    if (column >= fields_.size()) {
        throw std::out_of_range("no column " + std::to_string(column));
    }
    return stored_.Value(row.Stored, column);
}

json TClientDataSet::Value(const Row& row, const std::string& field) const {
    return Value(row, Column(field));
}

std::vector<json> TClientDataSet::Values(const Row& row) const {
    return row.Changed ? *row.Changed : stored_.Values(row.Stored);
}

// Reads the key from the store rather than the edited copy, so a delete or modify targets the key
// the server holds.
json TClientDataSet::StoredKey(const Row& row) const {
    return stored_.Value(row.Stored, static_cast<size_t>(keyColumn_));
}

void TClientDataSet::CheckWritable() const {
    if (RowsByPosition) {
        throw std::logic_error(provider_ + ": rows without a key cannot be changed");
    }
}

void TClientDataSet::Edit(const std::string& key, const std::map<std::string, json>& values) {
    CheckWritable();
    const uint32_t* position = byKey_.Find(key, rows_);
    if (position == nullptr) {
        throw std::invalid_argument("no row " + key);
    }
    Row& row = rows_[*position];
    for (const auto& [field, value] : values) {
        const size_t c = Column(field);
        // Only values that really differ count. The first change copies the whole row, and an
        // inserted row keeps its Inserted status.
        if (Value(row, c) != value) {
            if (!row.Changed) {
                row.Changed = std::make_unique<std::vector<json>>(Values(row));
            }
            if (row.Status == TStatus::Unchanged) {
                row.Status = TStatus::Modified;
            }
            (*row.Changed)[c] = value;
        }
    }
}

void TClientDataSet::Append(const std::map<std::string, json>& values) {
    CheckWritable();
    Row row;
    // Fields not given stay null, and the key column's text must be non-empty and not yet in the
    // index.
    row.Changed = std::make_unique<std::vector<json>>(fields_.size());
    for (const auto& [field, value] : values) {
        (*row.Changed)[Column(field)] = value;
    }
    row.Key = KeyText((*row.Changed)[static_cast<size_t>(keyColumn_)]);
    if (row.Key.empty() || byKey_.Find(row.Key, rows_) != nullptr) {
        throw std::invalid_argument("a new row needs a key of its own");
    }
    row.Status = TStatus::Inserted;
    if (rows_.size() >= kNotStored) {
        throw std::length_error("too many rows");
    }
    rows_.push_back(std::move(row));
    byKey_.Insert(static_cast<uint32_t>(rows_.size() - 1), rows_);
}

void TClientDataSet::Delete(const std::string& key) {
    CheckWritable();
    const uint32_t* position = byKey_.Find(key, rows_);
    if (position == nullptr) {
        throw std::invalid_argument("no row " + key);
    }
    // The row stays in rows_, marked Deleted, until ApplyUpdates or CancelUpdates; only its index
    // entry goes.
    rows_[*position].Status = TStatus::Deleted;
    byKey_.Erase(key, rows_);
}

size_t TClientDataSet::ChangeCount() const {
    size_t n = 0;
    for (const Row& row : rows_) {
        n += row.Status != TStatus::Unchanged;
    }
    return n;
}

std::vector<std::string> TClientDataSet::ApplyUpdates() {
    if (connection_ == nullptr) {
        throw std::logic_error("the dataset is not open");
    }
    json delta = json::array();
    for (const Row& row : rows_) {
        switch (row.Status) {
            case TStatus::Unchanged:
                break;
            case TStatus::Deleted:
                // A deleted row that was never stored has nothing on the server to delete, so it
                // is left out of the delta.
                if (row.Stored != kNotStored) {
                    delta.push_back(DeleteChange(row));
                }
                break;
            case TStatus::Modified: {
                json values = json::object();
                // A modify sends only the columns that differ from the stored values, keyed by the
                // stored key.
                for (size_t c = 0; c < fields_.size(); ++c) {
                    json stored = stored_.Value(row.Stored, c);
                    if ((*row.Changed)[c] != stored) {
                        values[fields_[c].Name] = (*row.Changed)[c];
                    }
                }
                delta.push_back(
                    {{"op", "modify"}, {"key", {{keyField_, StoredKey(row)}}}, {"values", values}});
                break;
            }
            case TStatus::Inserted: {
                json values = json::object();
                // An insert sends only the non-null values.
                for (size_t c = 0; c < fields_.size(); ++c) {
                    if (!(*row.Changed)[c].is_null()) {
                        values[fields_[c].Name] = (*row.Changed)[c];
                    }
                }
                delta.push_back({{"op", "insert"}, {"values", values}});
                break;
            }
        }
    }
    if (delta.empty()) {
        return {};
    }
    std::vector<TApplyError> errors;
    try {
        errors = connection_->Apply(className_, provider_, delta, 0);
    } catch (...) {
        CancelUpdates();
        throw;
    }
    if (!errors.empty()) {
        CancelUpdates();
        std::vector<std::string> messages;
        for (const TApplyError& e : errors) {
            messages.push_back(e.Message);
        }
        return messages;
    }
    // What the server took is stored now: the change log empties into the
    // typed columns.
    std::vector<Row> kept;
    kept.reserve(rows_.size());
    for (Row& row : rows_) {
        if (row.Status == TStatus::Deleted) {
            continue;
        }
        if (row.Status == TStatus::Inserted) {
            // Inserted rows are added to the store and get its last index.
            stored_.AddRow(*row.Changed);
            row.Stored = static_cast<uint32_t>(stored_.Size() - 1);
        } else if (row.Status == TStatus::Modified) {
            for (size_t c = 0; c < fields_.size(); ++c) {
                stored_.Set(row.Stored, c, (*row.Changed)[c]);
            }
        }
        row.Changed.reset();
        row.Status = TStatus::Unchanged;
        kept.push_back(std::move(row));
    }
    rows_ = std::move(kept);
    Reindex();
    return {};
}

json TClientDataSet::DeleteChange(const Row& row) const {
    return {{"op", "delete"}, {"key", {{keyField_, StoredKey(row)}}}};
}

// Builds a delete delta for the given keys without changing any row. Unknown keys and rows not
// stored yet throw before anything is built. Send applies the batch on a connection, and Forget
// then drops the rows.
TClientDataSet::TApplyBatch TClientDataSet::DeleteBatch(
    const std::vector<std::string>& keys) const {
    CheckWritable();
    if (connection_ == nullptr) {
        throw std::logic_error("the dataset is not open");
    }
    TApplyBatch batch{className_, provider_, json::array()};
    for (const std::string& key : keys) {
        const Row* row = Find(key);
        if (row == nullptr) {
            throw std::invalid_argument("no row " + key);
        }
        if (row->Stored == kNotStored) {
            throw std::invalid_argument("the row " + key + " is not stored yet");
        }
        batch.Delta.push_back(DeleteChange(*row));
    }
    return batch;
}

std::vector<TApplyError> TClientDataSet::Send(TRemoteConnection& connection,
                                              const TApplyBatch& batch) {
    return connection.Apply(batch.ClassName, batch.Provider, batch.Delta, 0);
}

void TClientDataSet::Forget(const std::vector<std::string>& keys) {
    // A key given twice counts once, and matching rows go whatever their status.
    const std::set<std::string> gone(keys.begin(), keys.end());
    std::erase_if(rows_, [&](const Row& row) { return gone.contains(row.Key); });
    Reindex();
}

void TClientDataSet::CancelUpdates() {
    std::vector<Row> kept;
    kept.reserve(rows_.size());
    for (Row& row : rows_) {
        // Rows that exist only locally are dropped. Modified rows, and deleted rows that are
        // stored, fall back to their stored values once their copy is cleared.
        if (row.Status == TStatus::Inserted ||
            (row.Status == TStatus::Deleted && row.Stored == kNotStored)) {
            continue;
        }
        row.Changed.reset();
        row.Status = TStatus::Unchanged;
        kept.push_back(std::move(row));
    }
    rows_ = std::move(kept);
    Reindex();
}

}  // namespace vl
