/*
 * Adds each server class definition to the registry by calling its definition function and passing
 * the result to Add. Definitions from single-purpose units are added one by one; the rest come
 * from a list of definition functions that is walked in order.
 */
#include "server/host/ServerClasses.h"

#include "server/classes/AdminsClass.h"
#include "server/classes/ClientInfoClass.h"
#include "server/classes/ConfigChangeClass.h"
#include "server/classes/PolicyClasses.h"
#include "server/classes/PrintLogsClass.h"
#include "server/classes/ProviderClasses.h"
#include "server/classes/SyncToolsClass.h"
#include "server/job/JobClass.h"
#include "server/reports/ReportsClass.h"

namespace vl {

void RegisterServerClasses(TServerClassRegistry& registry) {
    registry.Add(ClientInfoClassDef());
    registry.Add(AdminsClassDef());
    registry.Add(ConfigChangeClassDef());
    registry.Add(JobClassDef());
    registry.Add(SyncToolsClassDef());
    registry.Add(ReportsClassDef());
    // The braced list deduces an initializer_list of function pointers, so every function listed
    // must share one signature; each is called in list order.
    for (auto def :
         {GroupsClassDef, UsersClassDef, PrintersClassDef, PrinterGroupClassDef, PageMarkClassDef,
          WaterMarkClassDef, InkSaveClassDef, PaperTypesClassDef, PrintLogsClassDef,
          ConfigPrinterClassDef, ConfigUserClassDef, ConfigFileTypeClassDef, ConfigTimeClassDef,
          ConfigQuotaClassDef, ConfigFeeClassDef, ConfigMonitorCaptureClassDef, FileTypesClassDef,
          NotifyClassDef}) {
        registry.Add(def());
    }
}

}  // namespace vl
