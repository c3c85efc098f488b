#include "server/ClientInfoClass.h"

#include <algorithm>

#include "common/RemoteInterface.h"
#include "server/RemoteServer.h"

namespace vl {

void TClientList::Add(TClientRow row) {
    std::lock_guard lock(mutex_);
    rows_.push_back(std::move(row));
}

bool TClientList::Remove(const std::string& clientID) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(rows_.begin(), rows_.end(),
                           [&](const TClientRow& r) { return r.ClientID == clientID; });
    if (it == rows_.end()) {
        return false;
    }
    rows_.erase(it);
    return true;
}

std::vector<TClientRow> TClientList::Rows() const {
    std::lock_guard lock(mutex_);
    return rows_;
}

TServerClassDef ClientInfoClassDef() {
    TServerClassBuilder<TClientInfo> builder("TClientInfo", false);
    VL_ADD_SERVER_METHODS(TClientInfo, VL_REMOTE_TClientInfo);
    TProviderDef provider;
    provider.Name = "DSP_ClientInfo";
    for (const char* name :
         {"ClientID", "Client_IP", "ClientIP", "ServerIP", "ClientConnectTime", "ServerInfo"}) {
        bool time = std::string(name) == "ClientConnectTime" || std::string(name) == "ServerInfo";
        provider.Fields.push_back(
            {name, TFieldType::Text, time ? 20 : 30, name == std::string("ClientID")});
    }
    provider.Fetch = [](TServerObject& object) {
        TRows rows;
        for (const TClientRow& r : object.Session().Server().Clients.Rows()) {
            rows.push_back({r.ClientID, r.Client_IP, r.ClientIP, r.ServerIP, r.ClientConnectTime,
                            r.ServerInfo});
        }
        return rows;
    };
    builder.AddProvider(std::move(provider));
    return builder.Build();
}

}  // namespace vl
