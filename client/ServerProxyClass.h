/*
 * Declares one typed client proxy per server class through VL_DECLARE_CLIENT_PROXY, each built
 * from that class's VL_REMOTE_ declaration list. The same lists drive the server's dispatch, so a
 * method added to a list shows up on both sides.
 */
#pragma once

// The typed client proxies of the server classes: "<Class>Client", one method
// per remote method, made from the same declarations as the server's dispatch.

#include "common/RemoteClass.h"
#include "common/RemoteInterface.h"

namespace vl {

// Each line pairs a class name with its declaration list; a server class with no line here has no
// typed client proxy.
VL_DECLARE_CLIENT_PROXY(TConfigChange, VL_REMOTE_TConfigChange)
VL_DECLARE_CLIENT_PROXY(TAdmins, VL_REMOTE_TAdmins)
VL_DECLARE_CLIENT_PROXY(TClientInfo, VL_REMOTE_TClientInfo)
VL_DECLARE_CLIENT_PROXY(TGroups, VL_REMOTE_TGroups)
VL_DECLARE_CLIENT_PROXY(TUsers, VL_REMOTE_TUsers)
VL_DECLARE_CLIENT_PROXY(TPrinters, VL_REMOTE_TPrinters)
VL_DECLARE_CLIENT_PROXY(TPrinterGroup, VL_REMOTE_TPrinterGroup)
VL_DECLARE_CLIENT_PROXY(TPageMark, VL_REMOTE_TPageMark)
VL_DECLARE_CLIENT_PROXY(TWaterMark, VL_REMOTE_TWaterMark)
VL_DECLARE_CLIENT_PROXY(TInkSave, VL_REMOTE_TInkSave)
VL_DECLARE_CLIENT_PROXY(TPaperTypes, VL_REMOTE_TPaperTypes)
VL_DECLARE_CLIENT_PROXY(TPrintLogs, VL_REMOTE_TPrintLogs)
VL_DECLARE_CLIENT_PROXY(TConfigPrinter, VL_REMOTE_TConfigPrinter)
VL_DECLARE_CLIENT_PROXY(TConfigUser, VL_REMOTE_TConfigUser)
VL_DECLARE_CLIENT_PROXY(TConfigFileType, VL_REMOTE_TConfigFileType)
VL_DECLARE_CLIENT_PROXY(TConfigTime, VL_REMOTE_TConfigTime)
VL_DECLARE_CLIENT_PROXY(TConfigQuota, VL_REMOTE_TConfigQuota)
VL_DECLARE_CLIENT_PROXY(TConfigFee, VL_REMOTE_TConfigFee)
VL_DECLARE_CLIENT_PROXY(TConfigMonitorCapture, VL_REMOTE_TConfigMonitorCapture)
VL_DECLARE_CLIENT_PROXY(TFileTypes, VL_REMOTE_TFileTypes)
VL_DECLARE_CLIENT_PROXY(TNotify, VL_REMOTE_TNotify)
VL_DECLARE_CLIENT_PROXY(TJob, VL_REMOTE_TJob)
VL_DECLARE_CLIENT_PROXY(TSyncTools, VL_REMOTE_TSyncTools)
VL_DECLARE_CLIENT_PROXY(TReports, VL_REMOTE_TReports)

}  // namespace vl
