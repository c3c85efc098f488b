#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/RemoteConnection.h"
#include "client/RowStore.h"

namespace vl {

// The rows of one provider held on the client, each found by its key (the
// provider's key field), with the changes not applied yet. The served rows
// are held as typed columns (TRowStore); a changed or appended row's values
// live in the change log beside them, so an unchanged row costs no copy.
class TClientDataSet {
  public:
    enum class TStatus : uint8_t { Unchanged, Modified, Inserted, Deleted };
    static constexpr uint32_t kNotStored = UINT32_MAX;
    struct Row {
        std::string Key;
        uint32_t Stored = kNotStored;  // its row among the served ones
        TStatus Status = TStatus::Unchanged;
        // Its values while changed or appended (the change log); none while
        // it shows its stored values.
        std::unique_ptr<std::vector<json>> Changed;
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
              const std::string& provider, size_t maxRows = SIZE_MAX);
    bool Cut() const { return cut_; }

    // Opening from the first packet: OpenFirst takes the fields and the first
    // rows; while More(), the provider stays open on the connection and
    // ReadRest (on another thread, holding the connection) reads the rest,
    // which AppendRest adds. Any other request on the connection ends the
    // reading.
    void OpenFirst(TRemoteConnection& connection, const std::string& className,
                   const std::string& provider, size_t maxRows);
    bool More() const { return more_; }
    struct TRest {
        TRowStore Rows;
        bool Cut = false;
    };
    // Watches a reading of the rest: asked before each packet whether to
    // stop, told the rows of each packet read.
    class TReadWatch {
      public:
        virtual ~TReadWatch() = default;
        virtual bool Stopped() = 0;
        virtual void Read(size_t rows) = 0;
    };
    // Reads the open provider's further packets until maxRows rows in all,
    // have of them held already; a stopped watch ends it after the packet
    // being read. Touches no dataset.
    static TRest ReadRest(TRemoteConnection& connection, size_t have, size_t maxRows,
                          TReadWatch* watch);
    void AppendRest(TRest rest);
    bool Active() const { return connection_ != nullptr || local_; }
    // Rows held on the page only (a list the page edits and sends by other
    // means): no provider, so they can never be applied.
    void Assign(std::vector<TDataPacket::Field> fields, const std::vector<std::vector<json>>& rows);

    const std::vector<TDataPacket::Field>& Fields() const { return fields_; }
    int FieldIndex(const std::string& name) const;  // -1 when absent
    const std::string& KeyField() const { return keyField_; }

    // The rows in the order served, then the appended ones; deleted rows stay
    // (with their status) until the delete is applied.
    const std::vector<Row>& Rows() const { return rows_; }
    const Row* Find(const std::string& key) const;
    // A value as the row shows it now; an unknown field is refused.
    json Value(const Row& row, const std::string& field) const;
    json Value(const Row& row, size_t column) const;
    std::vector<json> Values(const Row& row) const;

    // Only values that differ from the row's current ones change it.
    void Edit(const std::string& key, const std::map<std::string, json>& values);
    // The new row's key field must be among the values.
    void Append(const std::map<std::string, json>& values);
    void Delete(const std::string& key);
    size_t ChangeCount() const;

    // Sends every change in one apply that allows no error. When the server
    // refuses any, nothing was stored: every row shows its stored values
    // again and the server's messages are answered. A failed call also
    // rolls back, then raises.
    std::vector<std::string> ApplyUpdates();
    void CancelUpdates();

    // Deleting rows apart from the change log: the apply is made on request,
    // sent by whoever holds the connection, and only an answer without
    // refusals drops the rows (Forget). Nothing is marked meanwhile, so a
    // dropped run leaves the rows held as they were.
    struct TApplyBatch {
        std::string ClassName, Provider;
        json Delta;
    };
    TApplyBatch DeleteBatch(const std::vector<std::string>& keys) const;
    static std::vector<TApplyError> Send(TRemoteConnection& connection, const TApplyBatch& batch);
    void Forget(const std::vector<std::string>& keys);
    // The rows past the held ones of a cut result are gone as well (deleted
    // whole): the result is no longer cut.
    void Uncut() { cut_ = false; }

  private:
    // The key index: the rows' positions in an open-addressed table, found
    // by the key of the row they name (4 bytes a slot, no copy of the key).
    class TKeyIndex {
      public:
        void Clear(size_t expected);
        const uint32_t* Find(std::string_view key, const std::vector<Row>& rows) const;
        // A row of a key held already takes its place.
        void Insert(uint32_t position, const std::vector<Row>& rows);
        void Erase(std::string_view key, const std::vector<Row>& rows);

      private:
        static constexpr uint32_t kEmpty = UINT32_MAX, kGone = UINT32_MAX - 1;
        void Grow(const std::vector<Row>& rows);
        std::vector<uint32_t> slots_;
        size_t used_ = 0;  // slots not empty, gone ones too
    };

    void CheckWritable() const;
    void Take(std::vector<TDataPacket::Field> fields, TRowStore rows);
    // Adds the rows of the store from first on (unchanged) after those held.
    void AddRows(size_t first);
    size_t Column(const std::string& field) const;
    std::string KeyText(const json& value) const;
    json StoredKey(const Row& row) const;
    json DeleteChange(const Row& row) const;
    void Reindex();

    TRemoteConnection* connection_ = nullptr;
    bool local_ = false;
    std::string className_, provider_, keyField_;
    int keyColumn_ = -1;
    bool cut_ = false;
    bool more_ = false;
    std::vector<TDataPacket::Field> fields_;
    TRowStore stored_;
    std::vector<Row> rows_;
    TKeyIndex byKey_;
};

// The text of a stored value as a key or a plain cell: a string as it is, a
// number in its shortest form, null empty.
std::string ValueText(const json& value);

}  // namespace vl
