#pragma once

#include <string>
#include <vector>

#include "client/RemoteConnection.h"

namespace vl {

// The rows of one provider held on the client, with a log of the changes made
// to them until they are applied. Applying sends the log as one delta; the
// changes the server refused stay in the log.
class TClientDataSet {
  public:
    enum class TStatus { Unchanged, Modified, Inserted, Deleted };

    // Fetches what the provider serves now; drops any change not applied.
    void Open(TRemoteConnection& connection, const std::string& className,
              const std::string& provider);

    const std::vector<TDataPacket::Field>& Fields() const { return fields_; }
    int FieldIndex(const std::string& name) const;  // -1 when absent
    // Rows not deleted, in the order served, then the appended ones.
    size_t RecordCount() const;
    const json& Value(size_t record, const std::string& field) const;

    void Edit(size_t record, const std::string& field, json value);
    void Append(const std::vector<std::pair<std::string, json>>& values);
    void Delete(size_t record);

    size_t ChangeCount() const;
    // Sends the changes; answers the refused ones (their index is the change's
    // position in the log as sent).
    std::vector<TApplyError> ApplyUpdates(int maxErrors = 0);
    void CancelUpdates();

  private:
    struct Row {
        std::vector<json> Original, Current;
        TStatus Status = TStatus::Unchanged;
    };
    size_t RowOf(size_t record) const;
    size_t Column(const std::string& field) const;  // throws for an unknown field
    json KeyOf(const Row& row) const;

    TRemoteConnection* connection_ = nullptr;
    std::string className_, provider_;
    std::vector<TDataPacket::Field> fields_;
    std::vector<Row> rows_;
};

}  // namespace vl
