// 配额 of the user page: the amount a balance is reset to, and when.

#include "client/RemoteConnection.h"
#include "client/ServerProxyClass.h"
#include "common/TextRoutines.h"
#include "webconsole/pages/policy/PolicyTabs.h"

namespace vl {

namespace {

// What governs a user whose group has no quota either: 100, unlimited.
constexpr double kDefaultQuotaValue = 100;
constexpr std::string_view kDefaultQuotaType = "U";

// The GroupID of the page's user; empty when he has none (or is gone).
std::string GroupOfUser(TRemoteConnection& connection, const std::string& userID) {
    std::string quoted = userID;
    ReplaceAllText(quoted, "'", "''");
    TUsersClient(&connection)
        .OutPutTableQuery(std::string("UserID = '").append(quoted).append("'"));
    const TDataPacket users = connection.OpenProvider("TUsers", "DSP_Users");
    const int column = users.FieldIndex("GroupID");
    if (users.Rows.empty() || column < 0) {
        return {};
    }
    const json& group = users.Rows.front()[static_cast<size_t>(column)];
    return group.is_string() ? group.get<std::string>() : std::string();
}

}  // namespace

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
                // A subject without a quota row leaves the values as sent.
                double value = kDefaultQuotaValue;
                std::string type(kDefaultQuotaType);
                const bool own = TConfigQuotaClient(io.Caller())
                                     .OutPutConfigQuota(io.ID(), io.ForWho(), value, type);
                const bool user = io.ForWho() == "U";
                if (!own && user) {
                    // Inheriting, the tab shows (greyed) the quota that governs
                    // him: his group's, or the default when it has none.
                    const std::string group = GroupOfUser(io.Connection(), io.ID());
                    if (!group.empty()) {
                        TConfigQuotaClient(io.Caller()).OutPutConfigQuota(group, "G", value, type);
                    }
                }
                if (own || user) {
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
