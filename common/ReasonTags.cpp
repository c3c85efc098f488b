/*
 * Turns tagged rejection reasons into sentences by table lookup, and formats amounts with three
 * decimals through snprintf, so 2.5 becomes "2.500".
 */
#include "common/ReasonTags.h"

#include <cstdio>
#include <utility>

#include "common/TextRoutines.h"

namespace vl {

std::string FormatAmount(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

std::string ReasonSentences(std::string desc) {
    static const std::pair<const char*, const char*> sentences[] = {
        {"[UserInExceptList]", "您无权使用该打印机(用户被打印机排除)"},
        {"[PrinterInExceptList]", "您无权使用该打印机(打印机被用户排除)"},
        {"[OutOfTime]", "打印时间不在规定的范围内"},
        {"[OutOfMaxPages]", "任务总页数不在规定的范围内"},
        {"[OutOfMaxCost]", "打印费用超出一次打印最大限制"},
        {"[DenyKeywords]", "任务中包含不允许的关键字"},
        {"[OutOfFileTypes]", "文档类型不在允许范围内"},
        {"[InsufficientQuota]", "余额不足"},
        {"[DenyPaperTypes]", "纸张类型不在允许范围内"},
        {"[DenyMono]", "您无权使用黑白打印"},
        {"[DenyColor]", "您无权使用彩色打印"},
        {"[DenyPortrait]", "您无权使用纵向打印"},
        {"[DenyLandscape]", "您无权使用横向打印"},
        {"[DenySingle]", "您无权使用单面打印"},
        {"[DenyDuplex]", "您无权使用双面打印"},
    };
    // No sentence holds a bracketed tag, so a replacement cannot create text that a later tag
    // would match. desc is taken by value and edited in place.
    for (const auto& [tag, sentence] : sentences) {
        ReplaceAllText(desc, tag, sentence);
    }
    return desc;
}

}  // namespace vl
