#pragma once

// The typed client proxies of the server classes: "<Class>Client", one method
// per remote method, made from the same declarations as the server's dispatch.

#include "common/RemoteClass.h"
#include "common/RemoteInterface.h"

namespace vl {

VL_DECLARE_CLIENT_PROXY(TConfigChange, VL_REMOTE_TConfigChange)
VL_DECLARE_CLIENT_PROXY(TAdmins, VL_REMOTE_TAdmins)
VL_DECLARE_CLIENT_PROXY(TClientInfo, VL_REMOTE_TClientInfo)
VL_DECLARE_CLIENT_PROXY(TJob, VL_REMOTE_TJob)
VL_DECLARE_CLIENT_PROXY(TSyncTools, VL_REMOTE_TSyncTools)
VL_DECLARE_CLIENT_PROXY(TReports, VL_REMOTE_TReports)

}  // namespace vl
