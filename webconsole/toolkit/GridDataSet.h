#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "client/RemoteConnection.h"

namespace vl {

class TWorkProgress;

// The rows a grid page holds, each found by its key (the provider's key
// field), with the changes not applied yet. A page owns one; nothing of it is
// shared with another page or session.
class TGridDataSet {
  public:
    enum class TStatus { Unchanged, Modified, Inserted, Deleted };
    struct Row {
        std::string Key;
        std::vector<json> Current;
        // The stored values of a changed row; empty while it is unchanged, so
        // a page holds one copy of its rows.
        std::vector<json> Original;
        TStatus Status = TStatus::Unchanged;
    };

    // Rows without a key (a report's): each row's key is its position in the
    // packet, and nothing can be edited, appended, deleted or applied. Set
    // before the rows are taken; otherwise a provider without a key field is
    // refused.
    bool RowsByPosition = false;

    // Every packet the provider serves, up to maxRows rows; Cut() tells when
    // there were more, and the provider is then ended on the server, freeing
    // its database connection. Drops every change not applied.
    void Open(TRemoteConnection& connection, const std::string& className,
              const std::string& provider, size_t maxRows);
    bool Cut() const { return cut_; }

    // Opening from the first packet: OpenFirst takes the fields and the first
    // rows; while More(), the provider stays open on the connection and
    // ReadRest (on a worker, holding the connection) reads the rest, which
    // AppendRest adds. Any other request on the connection ends the reading.
    void OpenFirst(TRemoteConnection& connection, const std::string& className,
                   const std::string& provider, size_t maxRows);
    bool More() const { return more_; }
    struct TRest {
        std::vector<std::vector<json>> Rows;
        bool Cut = false;
    };
    // Reads the open provider's further packets until maxRows rows in all,
    // have of them held already; a cancelled progress stops it after the
    // packet being read. Touches no dataset.
    static TRest ReadRest(TRemoteConnection& connection, size_t have, size_t maxRows,
                          TWorkProgress* progress);
    void AppendRest(TRest rest);
    bool Active() const { return connection_ != nullptr || local_; }
    // Rows held on the page only (a list the page edits and sends by other
    // means): no provider, so they can never be applied.
    void Assign(std::vector<TDataPacket::Field> fields, std::vector<std::vector<json>> rows);

    const std::vector<TDataPacket::Field>& Fields() const { return fields_; }
    int FieldIndex(const std::string& name) const;  // -1 when absent
    const std::string& KeyField() const { return keyField_; }

    // The rows in the order served, then the appended ones; deleted rows stay
    // (with their status) until the delete is applied.
    const std::vector<Row>& Rows() const { return rows_; }
    const Row* Find(const std::string& key) const;
    const json& Value(const Row& row, const std::string& field) const;

    // Only values that differ from the row's current ones change it.
    void Edit(const std::string& key, const std::map<std::string, json>& values);
    // The new row's key field must be among the values.
    void Append(const std::map<std::string, json>& values);
    void Delete(const std::string& key);

    // Sends every change in one apply that allows no error. When the server
    // refuses any, nothing was stored: every row shows its stored values
    // again and the server's messages are answered. A failed call also
    // rolls back, then raises.
    std::vector<std::string> ApplyUpdates();
    void CancelUpdates();

    // Deleting rows as long work: the apply is made on the page's request,
    // sent from a worker, and only an answer without refusals drops the rows
    // (Forget). Nothing is marked meanwhile, so a dropped run leaves the
    // rows held as they were.
    struct TApplyBatch {
        std::string ClassName, Provider;
        json Delta;
    };
    TApplyBatch DeleteBatch(const std::vector<std::string>& keys) const;
    static std::vector<TApplyError> Send(TRemoteConnection& connection, const TApplyBatch& batch);
    void Forget(const std::vector<std::string>& keys);

  private:
    void CheckWritable() const;
    void Take(std::vector<TDataPacket::Field> fields, std::vector<std::vector<json>> rows);
    // Appends served rows (unchanged) after those held.
    void AddRows(std::vector<std::vector<json>> rows);
    size_t Column(const std::string& field) const;
    std::string KeyText(const std::vector<json>& values) const;
    // A delete change of the row whose stored values are these.
    json DeleteChange(const std::vector<json>& stored) const;
    void Reindex();

    TRemoteConnection* connection_ = nullptr;
    bool local_ = false;
    std::string className_, provider_, keyField_;
    int keyColumn_ = -1;
    bool cut_ = false;
    bool more_ = false;
    std::vector<TDataPacket::Field> fields_;
    std::vector<Row> rows_;
    std::map<std::string, size_t> byKey_;
};

// The text of a stored value as a key or a plain cell: a string as it is, a
// number in its shortest form, null empty.
std::string ValueText(const json& value);

}  // namespace vl
