#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/RowStore.h"
#include "common/RemoteClass.h"
#include "common/Wire.h"

namespace vl {

// An error the server answered; its text is the server's ("Remote error: ..."
// for a refused login).
class TRemoteError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The connection could not be made, or was lost.
class TConnectionError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A dataset packet: the provider's fields and rows as they travel.
struct TDataPacket {
    struct Field {
        std::string Name, Type;
        int Size = 0;
        bool Key = false;
    };
    std::vector<Field> Fields;
    std::vector<std::vector<json>> Rows;

    int FieldIndex(const std::string& name) const;  // -1 when absent; letter case ignored
};

// A packet read straight into typed columns, without a JSON document of its
// rows.
struct TRowPacket {
    std::vector<TDataPacket::Field> Fields;
    TRowStore Rows;
};

// Reads the text of an answer with rows: its rows after those held and its
// fields (when asked for) straight into typed columns; answers the other
// members. TWireError for text that is not a JSON object, TConnectionError
// for rows that are not arrays of at most the fields' values.
json ReadRowsAnswer(std::string_view text, TRowStore& rows,
                    std::vector<TDataPacket::Field>* fields);

struct TApplyError {
    size_t Index;
    std::string Message;
};

// One remote-method connection to VLServer: a blocking client for one thread
// at a time. Calls go one after the other, each waiting for its answer.
class TRemoteConnection : public TRemoteCaller {
  public:
    TRemoteConnection() = default;
    ~TRemoteConnection() override;
    TRemoteConnection(const TRemoteConnection&) = delete;
    TRemoteConnection& operator=(const TRemoteConnection&) = delete;

    // Connects and logs in with the properties (User_Name, Password).
    // TConnectionError when the server cannot be reached; TRemoteError when
    // it refuses the login.
    void Open(const std::string& host, int port, const std::map<std::string, std::string>& props,
              std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    // From another thread: a call waiting for its answer ends at once with
    // TConnectionError and the connection is closed.
    void Abort();
    // Between calls, without waiting: the server has closed the connection
    // (it ended or restarted), though it is still open on this side.
    bool PeerClosed() const;

    json Call(const std::string& method, const json& args, json& vars) override;
    // Every row of the provider, gathered from all its packets.
    TDataPacket OpenProvider(const std::string& className, const std::string& provider);
    // Every row of the provider, one packet at a time: onPacket gets the fields
    // and that packet's rows. The next packet is asked for before this one is
    // read, so the server reads on while the client works.
    void OpenProvider(const std::string& className, const std::string& provider,
                      const std::function<void(TDataPacket&)>& onPacket);
    // Packet by packet: the fields and the first rows; more is true while
    // FetchPacket has rows to give. Any other request ends the open provider.
    TDataPacket OpenProviderFirst(const std::string& className, const std::string& provider,
                                  bool& more);
    // Appends the next packet's rows to packet.Rows; more false after the last.
    void FetchPacket(TDataPacket& packet, bool& more);
    // The same, the rows read as they arrive into typed columns.
    TRowPacket OpenRowsFirst(const std::string& className, const std::string& provider, bool& more);
    void FetchRows(TRowStore& rows, bool& more);
    // Every row of the provider, one packet at a time in typed columns, the
    // next packet asked for before this one is read (as OpenProvider).
    void StreamRows(const std::string& className, const std::string& provider,
                    const std::function<void(TRowPacket&)>& onPacket);
    // Ends the open provider now, for a reader that wants no more of its rows:
    // the server ends its query and frees the database connection it held.
    void CloseProvider();
    // The changes ({"op","key","values"} each) in one transaction; answers the
    // rows the server refused.
    std::vector<TApplyError> Apply(const std::string& className, const std::string& provider,
                                   const json& delta, int maxErrors = 0);

    // Longest wait for an answer.
    std::chrono::milliseconds CallTimeout{std::chrono::minutes(5)};

  private:
    json Exchange(json request);
    void Send(const std::string& frame);
    json Receive();
    // Reads a packet's text: its rows after those held, its fields (when
    // asked for) and the rest of the answer, which is returned.
    json ReadPacket(const std::string& text, TRowStore& rows,
                    std::vector<TDataPacket::Field>* fields);
    std::string ReceiveText();

    std::atomic<int> fd_{-1};
    std::mutex closing_;  // Abort beside Close
    long long nextId_ = 1;
    TFrameDecoder decoder_;
};

}  // namespace vl
