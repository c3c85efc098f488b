// 配额 of the user page: the amount a balance is reset to, and when.

#include "client/ServerProxyClass.h"
#include "webconsole/pages/policy/PolicyTabs.h"

namespace vl {

TPolicyTabDef QuotaTab() {
    return {
        .Name = "Quota",
        .Page = "IWTabControl1Page4",
        .Title = "配额",
        .Heading = "GradientLabelQuota",
        .HeadingCaption = "用户配额设置",
        .Fields = {Number("EditQuota", "LabelQuota", "用户配额"),
                   Radio("RadioGroupConfigQuota", "配额周期类型", QuotaTypeChoices())},
        .InheritBox = "CheckBoxInheritQuota",
        .SaveButton = "ButQuotaSave",
        .InheritDisables = {"EditQuota", "RadioGroupConfigQuota"},
        .Load =
            [](TPolicyIO& io) {
                double value = 0;
                std::string type;
                const bool own = TConfigQuotaClient(io.Caller())
                                     .OutPutConfigQuota(io.ID(), io.ForWho(), value, type);
                if (own) {
                    io.SetNumber("EditQuota", value);
                    io.SetChoice("RadioGroupConfigQuota", type);  // another type leaves the choice
                }
                return own;
            },
        // Inheriting, the server deletes the row: an unreadable quota sends 100.
        .Save =
            [](TPolicyIO& io) {
                return TConfigQuotaClient(io.Caller())
                    .SaveConfigQuota(io.ID(), io.ForWho(), io.Number("EditQuota", 100),
                                     io.Choice("RadioGroupConfigQuota"), io.Inherit());
            },
    };
}

}  // namespace vl
