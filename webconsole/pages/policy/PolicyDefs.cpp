#include "webconsole/pages/policy/PolicyDefs.h"

#include "common/GroupNames.h"

namespace vl {

namespace {

// The group when its ID is set (it wins), else the single subject.
std::optional<TPolicySubject> SubjectOf(const char* kind, const std::string& id,
                                        const std::string& name, const char* groupKind,
                                        const std::string& groupID, const std::string& groupName) {
    if (!groupID.empty()) {
        return TPolicySubject{groupKind, groupID, groupName};
    }
    if (!id.empty()) {
        return TPolicySubject{kind, id, name};
    }
    return std::nullopt;
}

}  // namespace

std::optional<TPolicySubject> PrinterPageSubject(const std::string& printerID,
                                                 const std::string& printerName,
                                                 const std::string& groupID,
                                                 const std::string& groupName) {
    return SubjectOf("P", printerID, printerName, "PG", groupID, PrinterGroupNameText(groupName));
}

std::optional<TPolicySubject> UserPageSubject(const std::string& userID,
                                              const std::string& userName,
                                              const std::string& groupID,
                                              const std::string& groupName) {
    return SubjectOf("U", userID, userName, "G", groupID, UserGroupNameText(groupName));
}

TInheritState InheritAfterLoad(const TPolicySubject& subject, bool hasOwn) {
    if (subject.IsGroup()) {
        return {};
    }
    return {true, !hasOwn};
}

int ChoicePosition(const std::vector<TPolicyChoice>& choices, const std::string& code) {
    for (size_t i = 0; i < choices.size(); ++i) {
        if (choices[i].Code == code) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

const std::vector<TPolicyChoice>& QuotaTypeChoices() {
    static const std::vector<TPolicyChoice> choices = {
        {"无限制", "U"}, {"手动配额", "H"}, {"天", "D"}, {"周", "W"},
        {"月", "M"},     {"季", "Q"},       {"年", "Y"},
    };
    return choices;
}

const std::vector<TPolicyChoice>& DenyColorChoices() {
    static const std::vector<TPolicyChoice> choices = {{"无", ""}, {"黑白", "N"}, {"彩色", "Y"}};
    return choices;
}

const std::vector<TPolicyChoice>& DenyOrientationChoices() {
    static const std::vector<TPolicyChoice> choices = {{"无", ""}, {"纵向", "P"}, {"横向", "L"}};
    return choices;
}

const std::vector<TPolicyChoice>& DenyDuplexChoices() {
    static const std::vector<TPolicyChoice> choices = {{"无", ""}, {"单面", "N"}, {"双面", "Y"}};
    return choices;
}

const std::vector<TPolicyChoice>& PageMarkPlaceholders() {
    static const std::vector<TPolicyChoice> choices = {
        {"打印机", "打印机:[Printer]"},
        {"打印端口", "打印端口:[Printer Port]"},
        {"打印服务器", "打印服务器:[Printer Server Name]"},
        {"计算机", "计算机:[Computer]"},
        {"用户", "用户:[User]"},
        {"IP", "IP:[IP]"},
        {"MAC", "MAC:[MAC]"},
        {"文档", "文档:[Document]"},
        {"打印时间", "打印时间:[Submit Time]"},
    };
    return choices;
}

const std::vector<std::string>& WeekDayNames() {
    static const std::vector<std::string> names = {"星期一", "星期二", "星期三", "星期四",
                                                   "星期五", "星期六", "星期日"};
    return names;
}

namespace {

TPolicyTabDef Tab(TTabKind kind, std::string page, std::string title) {
    TPolicyTabDef t;
    t.Kind = kind;
    t.Page = std::move(page);
    t.Title = std::move(title);
    return t;
}

TPolicyTabDef BaseInfoTab(std::string page, std::string monitorBox, std::string monitorCaption) {
    TPolicyTabDef t = Tab(TTabKind::BaseInfo, std::move(page), "基本信息");
    t.InheritBox = "CheckBoxInheritBaseInfo";
    t.SaveButton = "ButSaveBaseInfo";
    t.MonitorBox = std::move(monitorBox);
    t.MonitorCaption = std::move(monitorCaption);
    t.InheritDisables = {t.MonitorBox, "CheckBoxIsCapture"};
    return t;
}

TPolicyTabDef TimeTab(std::string page) {
    TPolicyTabDef t = Tab(TTabKind::Time, std::move(page), "限制打印时间");
    t.InheritBox = "CheckBoxInheritTime";
    t.SaveButton = "ButTimeSave";
    t.InheritDisables = {"ComboBoxTimeType", "ComboBoxTimeWeek", "ComboBoxTimeStart",
                         "ComboBoxTimeStop"};
    return t;
}

TPolicyTabDef FileTypeTab(std::string page, bool filterNumbers) {
    TPolicyTabDef t = Tab(TTabKind::FileType, std::move(page), "限制文档类型");
    t.InheritBox = "CheckBoxInheritFileType";
    t.SaveButton = "ButFileTypeSave";
    t.Rule = {"RadioAllFileTypeAllow", "允许所有文档类型", "RadioAllFileTypeDeny",
              "禁止所有文档类型 "};
    t.List = TExceptListDef{.Grid = "WebDBGridExceptFileTypeList",
                            .AddButton = "ButFileTypeAdd",
                            .DeleteButton = "ButFileTypeDelete",
                            .Region = "IWRegionDispFileType",
                            .PickGrid = "WebDBGridDispAllFileType",
                            .PickAdd = "ButRegionFileTypeAdd",
                            .PickCancel = "ButRegionFileTypeCancel",
                            .ServerClass = "TConfigFileType",
                            .Provider = "Dsp_ConfigFileType",
                            .PickClass = "TFileTypes",
                            .PickProvider = "DSP_FileTypes",
                            .KeyField = "FileTypeID",
                            .Columns = {{"文档类型名", "FileTypeName", 35, true, false},
                                        {"说明", "FileTypeDesc", 63, false, false}}};
    t.InheritDisables = {t.Rule.Allow,
                         t.Rule.Deny,
                         "EditFileTypeLimitPage",
                         "EditFileTypeLimitFee",
                         "EditFileTypeLimitDocuName",
                         "EditFileTypeLimitPaperTypes",
                         "CombFileTypeLimitColor",
                         "CombFileTypeLimitOrientation",
                         "CombFileTypeLimitDuplex"};
    t.InheritHides = {"ButFileTypeAdd", "ButFileTypeDelete"};
    t.FilterNumbers = filterNumbers;
    return t;
}

TPolicyTabDef ExceptListTab(std::string page, std::string title, std::string inheritBox,
                            std::string saveButton, TRulePairDef rule, TExceptListDef list) {
    TPolicyTabDef t = Tab(TTabKind::ExceptList, std::move(page), title);
    t.InheritBox = std::move(inheritBox);
    t.SaveButton = std::move(saveButton);
    t.InheritDisables = {rule.Allow, rule.Deny};
    t.InheritHides = {list.AddButton, list.DeleteButton};
    t.Rule = std::move(rule);
    t.List = std::move(list);
    return t;
}

TPolicyTabDef MarkTab(std::string page, std::string title, std::string name, std::string table,
                      std::vector<TBoundInput> inputs, std::string memo,
                      std::vector<std::string> note) {
    TPolicyTabDef t = Tab(TTabKind::Rows, std::move(page), std::move(title));
    t.InheritBox = "CheckBoxInherit" + name;
    t.SaveButton = "ButSave" + name;
    t.ServerClass = "T" + table;
    t.Provider = "DSP_" + table;
    t.KeyField = table + "ID";
    t.Navigator = "DBNavigator" + name;
    // 取消 lets a row in edit be left as it was stored.
    t.NavigatorButtons = {"first",  "prior", "next", "last",  "insert",
                          "delete", "edit",  "post", "cancel"};
    t.InheritHides = {t.Navigator};
    t.Inputs = std::move(inputs);
    t.NoteMemo = std::move(memo);
    t.Note = std::move(note);
    return t;
}

}  // namespace

const TPolicyPageDef& PrinterSetupPage() {
    static const TPolicyPageDef page = [] {
        TPolicyPageDef p;
        p.Name = "PrinterSetupForm";
        p.Title = "打印机策略";
        p.SubjectLabel = "LabelDispPrinterName";
        p.TabControl = "TabControlPrinterSetup";
        p.Prompt = {"提示：", "       继承设置 : 表示当前打印机的设置等于所属打印机组的设置。"};

        p.Tabs.push_back(
            BaseInfoTab("IWTabControl1Page8", "CheckBoxIsMonitorPrinter", "监控打印机"));

        TPolicyTabDef port = Tab(TTabKind::Rows, "IWTabControl1Page0", "监测端口");
        port.GroupsToo = false;
        port.ServerClass = "TPrinters";
        port.Provider = "DSP_MonitorPort";
        port.KeyField = "ID";
        port.Navigator = "DBNavigatorMonitorPort";
        port.NavigatorButtons = {"insert", "delete"};
        port.RowsGrid = "DBGridMonitorPort";
        port.Inputs = {{"PortName", "PortName", "端口名称", TBoundKind::Text, ""}};
        port.KeyedByConfig = false;
        port.NoteMemo = "IWMemo1";
        port.Note = {"监测端口说明：",
                     "         共享打印时指向同一台打印机的打印端口名称并非是一样的。",
                     "         通过增加打印端口以便确定端口指向的真实打印机。",
                     "         例如：    计算机:PrintServer ;  IP: 192.168.1.1 ;  打印机: HP 1000",
                     "               打印端口可以是 PrintServer&LPT1:也可以是192.168.1.1&LPT1:"};
        p.Tabs.push_back(std::move(port));

        TPolicyTabDef fee = Tab(TTabKind::Fee, "IWTabControl1Page1", "计费");
        fee.InheritBox = "CheckBoxInheritFee";
        fee.SaveButton = "ButSaveFee";
        fee.InheritDisables = {"EditSimpleGrayFee", "EditSimpleColorFee", "EditAreaGrayFee",
                               "EditAreaColorFee",  "RadioSimpleFee",     "RadioAreaFee",
                               "RadioAdvFee"};
        fee.InheritHides = {"RegionAdvFee"};
        p.Tabs.push_back(std::move(fee));

        using enum TBoundKind;
        p.Tabs.push_back(MarkTab(
            "IWTabControl1Page2", "页眉与文字水印", "PageMark", "PageMark",
            {{"DBEdtPageMarkX", "X", "横坐标-X", WholeNumber, "LabelPageMarkX"},
             {"DBEdtPageMarkY", "Y", "纵坐标-Y", WholeNumber, "LabelPageMarkY"},
             {"DBEdtPageMarkTransparent", "FontTransparentValue", "透明度", WholeNumber,
              "LabelPageMarkTransparent"},
             {"DBEdtPageMarkFontSize", "FontSize", "字体大小", WholeNumber,
              "LabelPageMarkFontSize"},
             {"DBEdtPageMarkAngle", "FontAngle", "角度", WholeNumber, "LabelPageMarkAngle"},
             {"DBEdtPageMarkText", "Text", "显示文字", Memo, "LabelPageMarkText"}},
            "IWMemo2",
            {"说明：", "         横坐标-X : 表示在纸张从左到右显示文字的位置，单位按毫米(mm)计算。",
             "         纵坐标-Y : 表示在纸张从上到下显示文字的位置，单位按毫米(mm)计算。",
             "           透明度 : 表示在纸张中显示文字颜色的透明度，取值范围(0 - 80)， "
             "0表示不透明，80表示最大透明度。",
             "         字体大小 : 表示在纸张中显示文字的大小， "
             "单位按毫米(mm)计算，比如取值为5，则文字在纸张中真实高度为5mm。",
             "             角度 : 表示在纸张中显示文字的角度，取值范围(0 - "
             "360)，比如取值为0，则文字呈水平显示。"}));
        p.Tabs.push_back(MarkTab(
            "IWTabControl1Page3", "图像水印", "WaterMark", "WaterMark",
            {{"DBEdtWaterMarkX", "X", "横坐标-X", WholeNumber, "LabelWaterMarkX"},
             {"DBEdtWaterMarkY", "Y", "纵坐标-Y", WholeNumber, "LabelWaterMarkY"},
             {"DBEdtWaterMarkTransparent", "PicTransparentValue", "透明度", WholeNumber,
              "LabelWaterMarkTransparent"}},
            "IWMemo3",
            {"说明：", "         横坐标X : 表示在纸张从左到右显示图像的位置，单位按毫米(mm)计算。",
             "         纵坐标Y : 表示在纸张从上到下显示图像的位置，单位按毫米(mm)计算。",
             "           透明度 : 表示在纸张中显示图像颜色的透明度，取值范围(0 - 80), "
             "0表示不透明，80表示最大透明度。",
             "         图像文件: 必须是Jpg文件且不大于100KB。"}));
        TPolicyTabDef ink =
            MarkTab("IWTabControl1Page4", "省墨", "InkSave", "InkSave",
                    {{"SpinEditInkSaveValue", "InkGrayValue", "省墨值", Spin, "LabelInkSaveValue"}},
                    "IWMemo4",
                    {"说明：",
                     "   省墨值 : 表示打印机省墨的强度，取值范围(1 - 80), "
                     "0或空值表示不省墨，1表示最小省墨值，80表示最大省墨值。"});
        ink.NavigatorButtons = {"edit", "post"};
        ink.InheritHides.push_back("ImageInkSaveDemo");
        p.Tabs.push_back(std::move(ink));

        p.Tabs.push_back(ExceptListTab("IWTabControl1Page5", "限制用户", "CheckBoxInheritUser",
                                       "ButUserSave",
                                       {"RadioAllUserAllow", "所有用户将被授权使用",
                                        "RadioAllUserDeny", "所有用户将被拒绝使用"},
                                       {.Grid = "WebDBGridExceptUserList",
                                        .AddButton = "ButUserAdd",
                                        .DeleteButton = "ButUserDelete",
                                        .Region = "IWRegionDispUser",
                                        .PickGrid = "WebDBGridDispAllUser",
                                        .PickAdd = "ButRegionUserAdd",
                                        .PickCancel = "ButRegionUserCancel",
                                        .ServerClass = "TConfigPrinter",
                                        .Provider = "Dsp_ConfigPrinter",
                                        .PickClass = "TUsers",
                                        .PickProvider = "DSP_Users",
                                        .KeyField = "UserID",
                                        .Columns = {{"用户名", "UserName", 40, false, false},
                                                    {"用户全名", "UserFullName", 40, false, false},
                                                    {"总页数", "TotalPages", 18, true, true}}}));
        p.Tabs.push_back(TimeTab("IWTabControl1Page6"));
        p.Tabs.push_back(FileTypeTab("IWTabControl1Page7", false));
        p.LoadOrder = {"IWTabControl1Page8", "IWTabControl1Page0", "IWTabControl1Page1",
                       "IWTabControl1Page2", "IWTabControl1Page3", "IWTabControl1Page4",
                       "IWTabControl1Page5", "IWTabControl1Page7", "IWTabControl1Page6"};
        return p;
    }();
    return page;
}

const TPolicyPageDef& UserSetupPage() {
    static const TPolicyPageDef page = [] {
        TPolicyPageDef p;
        p.Name = "UserSetupForm";
        p.Title = "用户策略";
        p.SubjectLabel = "LabelDispUserName";
        p.TabControl = "TabControlUserSetup";
        p.Prompt = {"提示：", "       继承设置 : 表示当前用户的设置等于所属用户组的设置。"};
        p.Tabs.push_back(BaseInfoTab("IWTabControl1Page0", "CheckBoxIsMonitorUser", "监控用户"));
        p.Tabs.push_back(ExceptListTab("IWTabControl1Page1", "限制打印机", "CheckBoxInheritPrinter",
                                       "ButPrinterSave",
                                       {"RadioAllPrinterAllow", "所有打印机将被授权使用",
                                        "RadioAllPrinterDeny", "所有打印机将被拒绝使用"},
                                       {.Grid = "WebDBGridExceptPrinterList",
                                        .AddButton = "ButPrinterAdd",
                                        .DeleteButton = "ButPrinterDelete",
                                        .Region = "IWRegionDispUser",
                                        .PickGrid = "WebDBGridDispAllPrinter",
                                        .PickAdd = "ButRegionPrinterAdd",
                                        .PickCancel = "ButRegionPrinterCancel",
                                        .ServerClass = "TConfigUser",
                                        .Provider = "Dsp_ConfigUser",
                                        .PickClass = "TPrinters",
                                        .PickProvider = "DSP_Printers",
                                        .KeyField = "PrinterID",
                                        .Columns = {{"打印机名称", "PrinterName", 40, false, false},
                                                    {"打印端口", "PrinterPort", 40, false, false},
                                                    {"总页数", "TotalPages", 18, true, true}}}));
        p.Tabs.push_back(TimeTab("IWTabControl1Page2"));
        p.Tabs.push_back(FileTypeTab("IWTabControl1Page3", true));

        TPolicyTabDef quota = Tab(TTabKind::Quota, "IWTabControl1Page4", "配额");
        quota.InheritBox = "CheckBoxInheritQuota";
        quota.SaveButton = "ButQuotaSave";
        quota.InheritDisables = {"EditQuota", "RadioGroupConfigQuota"};
        p.Tabs.push_back(std::move(quota));
        p.LoadOrder = {"IWTabControl1Page0", "IWTabControl1Page1", "IWTabControl1Page3",
                       "IWTabControl1Page2", "IWTabControl1Page4"};
        return p;
    }();
    return page;
}

}  // namespace vl
