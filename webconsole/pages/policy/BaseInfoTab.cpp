// 基本信息: whether the subject's jobs are monitored and their content captured.

#include "client/ServerProxyClass.h"
#include "webconsole/pages/policy/PolicyTabs.h"

namespace vl {

// Builds the 基本信息 tab. monitorBox is copied into the fields, the inherit list and both lambdas, so
// the two boxes named here are the ones loaded and saved.
TPolicyTabDef BaseInfoTab(std::string page, std::string monitorBox, std::string monitorCaption) {
    return {
        .Name = "BaseInfo",
        .Page = std::move(page),
        .Title = "基本信息",
        .Heading = "GradientLabelBaseInfo",
        .HeadingCaption = "基本信息",
        .Fields = {Check(monitorBox, std::move(monitorCaption)),
                   Check("CheckBoxIsCapture", "截取打印内容")},
        .InheritBox = "CheckBoxInheritBaseInfo",
        .SaveButton = "ButSaveBaseInfo",
        .InheritDisables = {monitorBox, "CheckBoxIsCapture"},
        .Load =
            [monitorBox](TPolicyIO& io) {
                std::string monitor, capture;
                // OutPutConfig fills monitor and capture.
                const bool own = TConfigMonitorCaptureClient(io.Caller())
                                     .OutPutConfig(io.ID(), io.ForWho(), monitor, capture);
                // The boxes are set only when the call returns true. A false return leaves them as
                // they were and is returned as Load's result.
                if (own) {
                    io.SetFlag(monitorBox, monitor);
                    io.SetFlag("CheckBoxIsCapture", capture);
                }
                return own;
            },
        .Save =
            [monitorBox](TPolicyIO& io) {
                // Sends both box states and the inherit state, and returns the call's result.
                return TConfigMonitorCaptureClient(io.Caller())
                    .SaveConfig(io.ID(), io.ForWho(), io.Flag(monitorBox),
                                io.Flag("CheckBoxIsCapture"), io.Inherit());
            },
    };
}

}  // namespace vl
