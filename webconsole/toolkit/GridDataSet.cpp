#include "webconsole/toolkit/GridDataSet.h"

#include <set>
#include <stdexcept>

#include "common/TextRoutines.h"
#include "webconsole/toolkit/LongWork.h"

namespace vl {

std::string ValueText(const json& value) {
    if (value.is_null()) {
        return {};
    }
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return value.dump();
}

void TGridDataSet::Open(TRemoteConnection& connection, const std::string& className,
                        const std::string& provider, size_t maxRows) {
    OpenFirst(connection, className, provider, maxRows);
    if (more_) {
        AppendRest(ReadRest(connection, rows_.size(), maxRows, nullptr));
    }
}

void TGridDataSet::OpenFirst(TRemoteConnection& connection, const std::string& className,
                             const std::string& provider, size_t maxRows) {
    bool more = false;
    TDataPacket packet = connection.OpenProviderFirst(className, provider, more);
    cut_ = packet.Rows.size() > maxRows;
    more_ = more && packet.Rows.size() <= maxRows;
    if (packet.Rows.size() > maxRows) {
        packet.Rows.resize(maxRows);
    }
    if (more && cut_) {
        connection.CloseProvider();  // the query's connection back to the server's pool
    }
    connection_ = &connection;
    className_ = className;
    provider_ = provider;
    local_ = false;
    Take(std::move(packet.Fields), std::move(packet.Rows));
}

TGridDataSet::TRest TGridDataSet::ReadRest(TRemoteConnection& connection, size_t have,
                                           size_t maxRows, TWorkProgress* progress) {
    TDataPacket packet;
    bool more = true;
    while (more && have + packet.Rows.size() <= maxRows) {
        if (progress != nullptr && progress->Cancelled()) {
            try {
                if (connection.IsOpen()) {  // not aborted: only the reading was given up
                    connection.CloseProvider();
                }
            } catch (const TConnectionError&) {
                // aborted meanwhile: the server ends the provider with the connection
            }
            return {};
        }
        const size_t before = packet.Rows.size();
        connection.FetchPacket(packet, more);
        if (progress != nullptr) {
            progress->AddRows(packet.Rows.size() - before);
        }
    }
    if (more) {
        // Cut at maxRows: the rest is never read, so the server's query and
        // its database connection end now, not at the session's next request.
        connection.CloseProvider();
    }
    TRest rest;
    rest.Cut = have + packet.Rows.size() > maxRows || more;
    if (have + packet.Rows.size() > maxRows) {
        packet.Rows.resize(maxRows - have);
    }
    rest.Rows = std::move(packet.Rows);
    return rest;
}

void TGridDataSet::AppendRest(TRest rest) {
    more_ = false;
    cut_ = rest.Cut;
    AddRows(std::move(rest.Rows));
}

void TGridDataSet::Assign(std::vector<TDataPacket::Field> fields,
                          std::vector<std::vector<json>> rows) {
    connection_ = nullptr;
    className_.clear();
    provider_ = "the page's list";
    local_ = true;
    cut_ = false;
    more_ = false;
    Take(std::move(fields), std::move(rows));
}

void TGridDataSet::Take(std::vector<TDataPacket::Field> fields,
                        std::vector<std::vector<json>> rows) {
    fields_ = std::move(fields);
    keyColumn_ = -1;
    keyField_.clear();
    for (size_t i = 0; i < fields_.size(); ++i) {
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
    rows_.clear();
    AddRows(std::move(rows));
}

void TGridDataSet::AddRows(std::vector<std::vector<json>> rows) {
    rows_.reserve(rows_.size() + rows.size());
    for (auto& values : rows) {
        Row row;
        row.Key = RowsByPosition ? std::to_string(rows_.size()) : KeyText(values);
        row.Current = std::move(values);
        rows_.push_back(std::move(row));
    }
    Reindex();
}

int TGridDataSet::FieldIndex(const std::string& name) const {
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (SameTextAscii(fields_[i].Name, name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

size_t TGridDataSet::Column(const std::string& field) const {
    const int i = FieldIndex(field);
    if (i < 0) {
        throw std::invalid_argument("no field " + field + " in " + provider_);
    }
    return static_cast<size_t>(i);
}

std::string TGridDataSet::KeyText(const std::vector<json>& values) const {
    return ValueText(values.at(static_cast<size_t>(keyColumn_)));
}

void TGridDataSet::Reindex() {
    byKey_.clear();
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].Status != TStatus::Deleted) {
            byKey_[rows_[i].Key] = i;
        }
    }
}

const TGridDataSet::Row* TGridDataSet::Find(const std::string& key) const {
    auto it = byKey_.find(key);
    return it == byKey_.end() ? nullptr : &rows_[it->second];
}

const json& TGridDataSet::Value(const Row& row, const std::string& field) const {
    return row.Current.at(Column(field));
}

void TGridDataSet::CheckWritable() const {
    if (RowsByPosition) {
        throw std::logic_error(provider_ + ": rows without a key cannot be changed");
    }
}

void TGridDataSet::Edit(const std::string& key, const std::map<std::string, json>& values) {
    CheckWritable();
    auto it = byKey_.find(key);
    if (it == byKey_.end()) {
        throw std::invalid_argument("no row " + key);
    }
    Row& row = rows_[it->second];
    for (const auto& [field, value] : values) {
        const size_t c = Column(field);
        if (row.Current[c] != value) {
            if (row.Status == TStatus::Unchanged) {
                row.Original = row.Current;
                row.Status = TStatus::Modified;
            }
            row.Current[c] = value;
        }
    }
}

void TGridDataSet::Append(const std::map<std::string, json>& values) {
    CheckWritable();
    Row row;
    row.Current.assign(fields_.size(), json());
    for (const auto& [field, value] : values) {
        row.Current[Column(field)] = value;
    }
    row.Key = KeyText(row.Current);
    if (row.Key.empty() || byKey_.count(row.Key) != 0) {
        throw std::invalid_argument("a new row needs a key of its own");
    }
    row.Status = TStatus::Inserted;
    rows_.push_back(std::move(row));
    byKey_[rows_.back().Key] = rows_.size() - 1;
}

void TGridDataSet::Delete(const std::string& key) {
    CheckWritable();
    auto it = byKey_.find(key);
    if (it == byKey_.end()) {
        throw std::invalid_argument("no row " + key);
    }
    Row& row = rows_[it->second];
    if (row.Status == TStatus::Unchanged) {
        row.Original = row.Current;
    }
    row.Status = TStatus::Deleted;
    byKey_.erase(it);
}

std::vector<std::string> TGridDataSet::ApplyUpdates() {
    if (connection_ == nullptr) {
        throw std::logic_error("the dataset is not open");
    }
    json delta = json::array();
    for (const Row& row : rows_) {
        json change;
        auto key = [&] { return json{{keyField_, row.Original[static_cast<size_t>(keyColumn_)]}}; };
        if (row.Status == TStatus::Deleted) {
            delta.push_back(DeleteChange(row.Original));
            continue;
        }
        switch (row.Status) {
            case TStatus::Unchanged:
                continue;
            case TStatus::Modified: {
                json values = json::object();
                for (size_t c = 0; c < fields_.size(); ++c) {
                    if (row.Current[c] != row.Original[c]) {
                        values[fields_[c].Name] = row.Current[c];
                    }
                }
                change = {{"op", "modify"}, {"key", key()}, {"values", values}};
                break;
            }
            case TStatus::Inserted: {
                json values = json::object();
                for (size_t c = 0; c < fields_.size(); ++c) {
                    if (!row.Current[c].is_null()) {
                        values[fields_[c].Name] = row.Current[c];
                    }
                }
                change = {{"op", "insert"}, {"values", values}};
                break;
            }
            case TStatus::Deleted:
                break;
        }
        delta.push_back(std::move(change));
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
    std::vector<Row> kept;
    kept.reserve(rows_.size());
    for (Row& row : rows_) {
        if (row.Status == TStatus::Deleted) {
            continue;
        }
        row.Original.clear();
        row.Status = TStatus::Unchanged;
        kept.push_back(std::move(row));
    }
    rows_ = std::move(kept);
    Reindex();
    return {};
}

json TGridDataSet::DeleteChange(const std::vector<json>& stored) const {
    return {{"op", "delete"}, {"key", {{keyField_, stored[static_cast<size_t>(keyColumn_)]}}}};
}

TGridDataSet::TApplyBatch TGridDataSet::DeleteBatch(const std::vector<std::string>& keys) const {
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
        batch.Delta.push_back(
            DeleteChange(row->Status == TStatus::Unchanged ? row->Current : row->Original));
    }
    return batch;
}

std::vector<TApplyError> TGridDataSet::Send(TRemoteConnection& connection,
                                            const TApplyBatch& batch) {
    return connection.Apply(batch.ClassName, batch.Provider, batch.Delta, 0);
}

void TGridDataSet::Forget(const std::vector<std::string>& keys) {
    const std::set<std::string> gone(keys.begin(), keys.end());
    std::erase_if(rows_, [&](const Row& row) { return gone.contains(row.Key); });
    Reindex();
}

void TGridDataSet::CancelUpdates() {
    std::vector<Row> kept;
    kept.reserve(rows_.size());
    for (Row& row : rows_) {
        if (row.Status == TStatus::Inserted) {
            continue;
        }
        if (row.Status != TStatus::Unchanged) {
            row.Current = std::move(row.Original);
            row.Original.clear();
        }
        row.Status = TStatus::Unchanged;
        kept.push_back(std::move(row));
    }
    rows_ = std::move(kept);
    Reindex();
}

}  // namespace vl
