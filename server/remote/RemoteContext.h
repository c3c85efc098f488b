#pragma once

#include "server/base/ConnDataClass.h"
#include "server/remote/ClientList.h"
#include "server/remote/ServerClass.h"

namespace vl {

class TDM;

// What the remote-method transport needs of the state its sessions share.
// The whole of that state (TServerContext) is only handed on to the classes.
struct TRemoteContext {
    TDM* DM = nullptr;
    TConnData Settings;  // client user name and password, password salt
    TServerClassRegistry Classes;
    TClientList Clients;
    TServerContext* Whole = nullptr;  // what Session().Server() answers
};

}  // namespace vl
