#pragma once

#include "server/remote/ClientList.h"
#include "server/remote/ServerClass.h"

namespace vl {

class TClientInfo : public TServerObject {
  public:
    using TServerObject::TServerObject;
    // Serves the list through DSP_ClientInfo.
    bool OutPutTable() { return true; }
};

TServerClassDef ClientInfoClassDef();

}  // namespace vl
