/*
 * Replaces the stored placeholder names of the temporary printer and user groups, compared after
 * trimming, with fixed display texts, and returns every other value as stored. FieldValueText
 * chooses the user or printer mapping by the report field's name.
 */
#include "common/GroupNames.h"

#include "common/TextRoutines.h"

namespace vl {

std::string PrinterGroupNameText(const std::string& stored) {
    // Trim is applied only to the comparison; a value that does not match is returned untrimmed.
    return Trim(stored) == "[PrinterTempGroupName]" ? "打印机临时组" : stored;
}

std::string PrinterGroupDescText(const std::string& stored) {
    return Trim(stored) == "[PrinterTempGroupDesc]" ? "打印机临时分配的组" : stored;
}

std::string UserGroupNameText(const std::string& stored) {
    return Trim(stored) == "[UserTempGroupName]" ? "用户临时组" : stored;
}

bool IsGroupNameField(std::string_view field) {
    return SameTextAscii(field, "GroupName") || SameTextAscii(field, "PrinterGroupName");
}

std::string FieldValueText(std::string_view field, const std::string& stored) {
    if (SameTextAscii(field, "GroupName")) {
        return UserGroupNameText(stored);
    }
    if (SameTextAscii(field, "PrinterGroupName")) {
        return PrinterGroupNameText(stored);
    }
    return stored;
}

}  // namespace vl
