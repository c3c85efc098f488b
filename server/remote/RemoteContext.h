#pragma once

#include "common/EventLogs.h"
#include "common/LoginThrottle.h"
#include "server/base/ConnDataClass.h"
#include "server/base/EventIds.h"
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
    // Failed administrator logins, and failed checks of an old password when
    // a password is changed: both guess the same passwords.
    TLoginThrottle Throttle{
        [](const std::string& summary) { WriteErrorLog(kEvtLoginThrottled, summary); }};
};

}  // namespace vl
