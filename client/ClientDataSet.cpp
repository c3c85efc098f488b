#include "client/ClientDataSet.h"

#include <algorithm>
#include <stdexcept>

#include "common/TextRoutines.h"

namespace vl {

void TClientDataSet::Open(TRemoteConnection& connection, const std::string& className,
                          const std::string& provider) {
    TDataPacket packet = connection.OpenProvider(className, provider);
    connection_ = &connection;
    className_ = className;
    provider_ = provider;
    fields_ = std::move(packet.Fields);
    rows_.clear();
    for (auto& values : packet.Rows) {
        rows_.push_back({values, values, TStatus::Unchanged});
    }
}

int TClientDataSet::FieldIndex(const std::string& name) const {
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (SameTextAscii(fields_[i].Name, name))
            return static_cast<int>(i);
    }
    return -1;
}

size_t TClientDataSet::Column(const std::string& field) const {
    int i = FieldIndex(field);
    if (i < 0)
        throw std::invalid_argument("no field " + field + " in " + provider_);
    return static_cast<size_t>(i);
}

size_t TClientDataSet::RecordCount() const {
    size_t n = 0;
    for (const Row& r : rows_)
        n += r.Status != TStatus::Deleted;
    return n;
}

size_t TClientDataSet::RowOf(size_t record) const {
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].Status == TStatus::Deleted)
            continue;
        if (record-- == 0)
            return i;
    }
    throw std::out_of_range("no record " + std::to_string(record));
}

const json& TClientDataSet::Value(size_t record, const std::string& field) const {
    return rows_[RowOf(record)].Current[Column(field)];
}

void TClientDataSet::Edit(size_t record, const std::string& field, json value) {
    Row& row = rows_[RowOf(record)];
    row.Current[Column(field)] = std::move(value);
    if (row.Status == TStatus::Unchanged)
        row.Status = TStatus::Modified;
}

void TClientDataSet::Append(const std::vector<std::pair<std::string, json>>& values) {
    Row row;
    row.Current.assign(fields_.size(), json());
    for (const auto& [field, value] : values)
        row.Current[Column(field)] = value;
    row.Status = TStatus::Inserted;
    rows_.push_back(std::move(row));
}

void TClientDataSet::Delete(size_t record) {
    size_t i = RowOf(record);
    if (rows_[i].Status == TStatus::Inserted) {
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
        rows_[i].Status = TStatus::Deleted;
    }
}

size_t TClientDataSet::ChangeCount() const {
    return rows_.size() -
           static_cast<size_t>(std::count_if(rows_.begin(), rows_.end(), [](const Row& r) {
               return r.Status == TStatus::Unchanged;
           }));
}

json TClientDataSet::KeyOf(const Row& row) const {
    json key = json::object();
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].Key)
            key[fields_[i].Name] = row.Original[i];
    }
    return key;
}

std::vector<TApplyError> TClientDataSet::ApplyUpdates(int maxErrors) {
    if (connection_ == nullptr)
        throw std::logic_error("the dataset is not open");
    json delta = json::array();
    std::vector<size_t> sent;
    for (size_t i = 0; i < rows_.size(); ++i) {
        const Row& row = rows_[i];
        json change;
        switch (row.Status) {
            case TStatus::Unchanged:
                continue;
            case TStatus::Modified: {
                json values = json::object();
                for (size_t c = 0; c < fields_.size(); ++c) {
                    if (row.Current[c] != row.Original[c])
                        values[fields_[c].Name] = row.Current[c];
                }
                change = {{"op", "modify"}, {"key", KeyOf(row)}, {"values", values}};
                break;
            }
            case TStatus::Inserted: {
                json values = json::object();
                for (size_t c = 0; c < fields_.size(); ++c) {
                    if (!row.Current[c].is_null())
                        values[fields_[c].Name] = row.Current[c];
                }
                change = {{"op", "insert"}, {"values", values}};
                break;
            }
            case TStatus::Deleted:
                change = {{"op", "delete"}, {"key", KeyOf(row)}};
                break;
        }
        delta.push_back(std::move(change));
        sent.push_back(i);
    }
    if (sent.empty())
        return {};
    std::vector<TApplyError> errors = connection_->Apply(className_, provider_, delta, maxErrors);
    // An error past the rows is the server's refusal of the whole apply.
    const bool allRolledBack = (maxErrors >= 0 && errors.size() > static_cast<size_t>(maxErrors)) ||
                               std::any_of(errors.begin(), errors.end(), [&](const TApplyError& e) {
                                   return e.Index >= sent.size();
                               });
    if (allRolledBack)
        return errors;
    // What the server took becomes the new original; refused changes stay logged.
    std::vector<bool> refused(sent.size(), false);
    for (const TApplyError& e : errors) {
        if (e.Index < refused.size())
            refused[e.Index] = true;
    }
    std::vector<Row> kept;
    for (size_t i = 0, s = 0; i < rows_.size(); ++i) {
        Row& row = rows_[i];
        bool wasSent = s < sent.size() && sent[s] == i;
        bool ok = wasSent && !refused[s];
        if (wasSent)
            ++s;
        if (ok && row.Status == TStatus::Deleted)
            continue;
        if (ok) {
            row.Original = row.Current;
            row.Status = TStatus::Unchanged;
        }
        kept.push_back(std::move(row));
    }
    rows_ = std::move(kept);
    return errors;
}

void TClientDataSet::CancelUpdates() {
    std::vector<Row> kept;
    for (Row& row : rows_) {
        if (row.Status == TStatus::Inserted)
            continue;
        row.Current = row.Original;
        row.Status = TStatus::Unchanged;
        kept.push_back(std::move(row));
    }
    rows_ = std::move(kept);
}

}  // namespace vl
