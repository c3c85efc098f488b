#include "webconsole/pages/GroupNames.h"

#include "common/TextRoutines.h"

namespace vl {

std::string PrinterGroupNameText(const std::string& stored) {
    return Trim(stored) == "[PrinterTempGroupName]" ? "打印机临时组" : stored;
}

std::string PrinterGroupDescText(const std::string& stored) {
    return Trim(stored) == "[PrinterTempGroupDesc]" ? "打印机临时分配的组" : stored;
}

std::string UserGroupNameText(const std::string& stored) {
    return Trim(stored) == "[UserTempGroupName]" ? "用户临时组" : stored;
}

}  // namespace vl
