/*
 * Defines the remote class TClientInfo with one provider, DSP_ClientInfo, whose rows come from the
 * server's in-memory client list instead of the database.
 */
#include "server/classes/ClientInfoClass.h"

#include "common/RemoteInterface.h"
#include "server/job/ServerContext.h"

namespace vl {

TServerClassDef ClientInfoClassDef() {
    TServerClassBuilder<TClientInfo> builder("TClientInfo", false);
    VL_ADD_SERVER_METHODS(TClientInfo, VL_REMOTE_TClientInfo);
    TProviderDef provider;
    provider.Name = "DSP_ClientInfo";
    for (const char* name :
         {"ClientID", "Client_IP", "ClientIP", "ServerIP", "ClientConnectTime", "ServerInfo"}) {
        // ClientConnectTime and ServerInfo get width 20, the rest width 30; only ClientID passes
        // true as the last value.
        bool time = std::string(name) == "ClientConnectTime" || std::string(name) == "ServerInfo";
        provider.Fields.push_back(
            {name, TFieldType::Text, time ? 20 : 30, name == std::string("ClientID")});
    }
    // Each client becomes six text values, in the order of Fields.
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
