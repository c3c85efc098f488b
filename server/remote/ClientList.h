#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace vl {

// One open remote-method connection, as the console's connected-clients page
// shows it.
struct TClientRow {
    std::string ClientID;           // process-unique
    std::string Client_IP;          // the client's address
    std::string ClientIP;           // address:port
    std::string ServerIP;           // the server's local address:port of the connection
    std::string ClientConnectTime;  // "yyyy-mm-dd hh:mm:ss"
    std::string ServerInfo;         // "管理端" administrator, "客户端" client
};

inline constexpr const char* kAdminClientText = "管理端";
inline constexpr const char* kClientClientText = "客户端";

// The connected-clients list: in memory, empty at start, one row per open
// connection.
class TClientList {
  public:
    void Add(TClientRow row);
    bool Remove(const std::string& clientID);  // false when there was no such row
    std::vector<TClientRow> Rows() const;

  private:
    mutable std::mutex mutex_;
    std::vector<TClientRow> rows_;
};

}  // namespace vl
