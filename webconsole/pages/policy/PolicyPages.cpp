/*
 * Defines every tab of the printer and user policy pages and builds the two pages from them. Small
 * factory functions fill a TPolicyTabDef with control names, the inherit box, the save button, the
 * fields and the load and save callbacks that call the server clients. PolicyTabRegistry pairs
 * each factory with its form name. TabsOf filters that list per form, and PrinterSetupPage and
 * UserSetupPage build each page once, with a load order that differs from the display order. The
 * form constructors hand a page to TPolicyFormBase before BuildTabs. The printer form fetches its
 * ConfigID once, before the first tab keyed by that ID loads.
 */
#include "webconsole/pages/policy/PolicyPages.h"

#include "client/ServerProxyClass.h"
#include "webconsole/pages/PageTable.h"
#include "webconsole/pages/policy/PolicyTabs.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {

namespace {

// Every tab factory starts here; the body is copied and the strings are moved in.
TPolicyTabDef Tab(std::string name, TPolicyBody body, std::string page, std::string title) {
    TPolicyTabDef t;
    t.Name = std::move(name);
    t.Body = body;
    t.Page = std::move(page);
    t.Title = std::move(title);
    return t;
}

// The page differs per form: IWTabControl1Page6 on the printer form and IWTabControl1Page2 on the
// user form, as the registry passes them.
TPolicyTabDef TimeTab(std::string page) {
    TPolicyTabDef t = Tab("Time", TimeBody, std::move(page), "限制打印时间");
    t.InheritBox = "CheckBoxInheritTime";
    t.SaveButton = "ButTimeSave";
    t.InheritDisables = {"ComboBoxTimeType", "ComboBoxTimeWeek", "ComboBoxTimeStart",
                         "ComboBoxTimeStop"};
    return t;
}

// 限制文档类型's setting: the rule, the limits of one job and the refused kinds.
bool LoadFileTypeLimits(TPolicyIO& io) {
    // Filled by reference by OutPutFileTypeList; maxFileSize is read but not shown on any control.
    std::string rule, keywords, paperTypes, color, orientation, duplex;
    double maxFileSize = 0, maxPages = 0, maxCost = 0;
    const bool own =
        TConfigFileTypeClient(io.Caller())
            .OutPutFileTypeList(io.ID(), io.ForWho(), rule, maxFileSize, maxPages, maxCost,
                                keywords, paperTypes, color, orientation, duplex);
    // When the subject has no setting of its own, nothing here touches the controls and false is
    // returned.
    if (own) {
        io.SetRule(rule);
        io.SetNumber("EditFileTypeLimitPage", maxPages);
        io.SetNumber("EditFileTypeLimitFee", maxCost);
        io.SetText("EditFileTypeLimitDocuName", keywords);
        io.SetText("EditFileTypeLimitPaperTypes", paperTypes);
        io.SetChoice("CombFileTypeLimitColor", color);
        io.SetChoice("CombFileTypeLimitOrientation", orientation);
        io.SetChoice("CombFileTypeLimitDuplex", duplex);
    }
    return own;
}

// Sends the rule, the exception items from io.Items() and the limits in one call; the inherit flag
// goes last.
bool SaveFileTypeLimits(TPolicyIO& io) {
    const std::string rule = io.Rule();
    // Inheriting sends no limits: the server deletes the subject's own.
    const double maxPages = io.Inherit() ? 0 : io.Number("EditFileTypeLimitPage");
    const double maxCost = io.Inherit() ? 0 : io.Number("EditFileTypeLimitFee");
    // The three refusal choices and the two texts are sent whether or not the subject inherits;
    // only the two numbers are zeroed.
    const std::string color = io.Choice("CombFileTypeLimitColor");
    const std::string orientation = io.Choice("CombFileTypeLimitOrientation");
    const std::string duplex = io.Choice("CombFileTypeLimitDuplex");
    return TConfigFileTypeClient(io.Caller())
        .SaveConfigFileType(io.ID(), io.ForWho(), rule, io.Items(), 0, maxPages, maxCost,
                            io.Text("EditFileTypeLimitDocuName"),
                            io.Text("EditFileTypeLimitPaperTypes"), color, orientation, duplex,
                            io.Inherit());
}

// filterNumbers is false on the printer form and true on the user form, as set in the registry.
TPolicyTabDef FileTypeTab(std::string page, bool filterNumbers) {
    TPolicyTabDef t = Tab("FileType", FileTypeBody, std::move(page), "限制文档类型");
    t.InheritBox = "CheckBoxInheritFileType";
    t.SaveButton = "ButFileTypeSave";
    t.Rule = {"RadioAllFileTypeAllow", "允许所有文档类型", "RadioAllFileTypeDeny",
              "禁止所有文档类型 "};
    // Stored exceptions come from TConfigFileType through Dsp_ConfigFileType; the picker lists
    // TFileTypes through DSP_FileTypes; rows are matched by FileTypeID.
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
    // Reads t.Rule, so the rule pair must be assigned first, as it is above.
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
    t.Fields = {
        Number("EditFileTypeLimitPage", "LabelFileTypeLimitPage", "页数不得超过"),
        Number("EditFileTypeLimitFee", "LabelFileTypeLimitFee", "任务费用不得超过"),
        Text("EditFileTypeLimitDocuName", "LabelFileTypeLimitDocuName",
             "文档名称不得包含以下关键字"),
        Text("EditFileTypeLimitPaperTypes", "LabelFileTypeLimitPaperTypes", "不得包含以下纸张类型"),
        Choice("CombFileTypeLimitColor", "拒绝打印色彩", DenyColorChoices()),
        Choice("CombFileTypeLimitOrientation", "拒绝打印方向", DenyOrientationChoices()),
        Choice("CombFileTypeLimitDuplex", "拒绝打印单双面", DenyDuplexChoices())};
    t.FilterNumbers = filterNumbers;
    // This is the only tab in this file whose load and save are not lambdas; ExceptListTab
    // receives them as arguments instead.
    t.Load = LoadFileTypeLimits;
    t.Save = SaveFileTypeLimits;
    return t;
}

// The shared shape of the allow-or-deny tabs with an exception list; the user and printer
// exception tabs are built through it.
TPolicyTabDef ExceptListTab(std::string name, std::string page, std::string title,
                            std::string inheritBox, std::string saveButton, TRulePairDef rule,
                            TExceptListDef list, TPolicyLoad load, TPolicySave save) {
    TPolicyTabDef t = Tab(std::move(name), ExceptListBody, std::move(page), title);
    t.InheritBox = std::move(inheritBox);
    t.SaveButton = std::move(saveButton);
    // Both lists are built from rule and list before those are moved into t on the next lines;
    // after the moves their strings would be moved-from.
    t.InheritDisables = {rule.Allow, rule.Deny};
    t.InheritHides = {list.AddButton, list.DeleteButton};
    t.Rule = std::move(rule);
    t.List = std::move(list);
    t.Load = std::move(load);
    t.Save = std::move(save);
    return t;
}

// Derives every name from name and table: for "PageMark" it gives CheckBoxInheritPageMark,
// ButSavePageMark, TPageMark, DSP_PageMark, PageMarkID and DBNavigatorPageMark.
TPolicyTabDef MarkTab(TPolicyBody body, std::string page, std::string title, std::string name,
                      std::string table, std::vector<TBoundInput> inputs, std::string memo,
                      std::vector<std::string> note) {
    // name is copied, not moved, because the lines below still build names from it.
    TPolicyTabDef t = Tab(name, body, std::move(page), std::move(title));
    // This flag is what makes TPrinterSetupForm::BeforeLoad fetch the ConfigID before this tab
    // loads.
    t.KeyedByConfig = true;
    t.InheritBox = "CheckBoxInherit" + name;
    t.SaveButton = "ButSave" + name;
    t.ServerClass = "T" + table;
    t.Provider = "DSP_" + table;
    t.KeyField = table + "ID";
    t.Navigator = "DBNavigator" + name;
    // 取消 lets a row in edit be left as it was stored.
    t.NavigatorButtons = {"first",  "prior", "next", "last",  "insert",
                          "delete", "edit",  "post", "cancel"};
    // Only the navigator is hidden while inheriting; InkSaveTab adds its preview image to this
    // list.
    t.InheritHides = {t.Navigator};
    t.Inputs = std::move(inputs);
    t.NoteMemo = std::move(memo);
    t.Note = std::move(note);
    return t;
}

// Sets no inherit box and no save button; the navigator offers only insert and delete, and the
// port name is the single bound input.
TPolicyTabDef MonitorPortTab() {
    TPolicyTabDef port = Tab("MonitorPort", MonitorPortBody, "IWTabControl1Page0", "监测端口");
    port.GroupsToo = false;
    port.ServerClass = "TPrinters";
    port.Provider = "DSP_MonitorPort";
    port.KeyField = "ID";
    port.Navigator = "DBNavigatorMonitorPort";
    port.NavigatorButtons = {"insert", "delete"};
    port.RowsGrid = "DBGridMonitorPort";
    port.Inputs = {{"PortName", "PortName", "端口名称", TBoundKind::Text, ""}};
    port.NoteMemo = "IWMemo1";
    port.Note = {"监测端口说明：",
                 "         共享打印时指向同一台打印机的打印端口名称并非是一样的。",
                 "         通过增加打印端口以便确定端口指向的真实打印机。",
                 "         例如：    计算机:PrintServer ;  IP: 192.168.1.1 ;  打印机: HP 1000",
                 "               打印端口可以是 PrintServer&LPT1:也可以是192.168.1.1&LPT1:"};
    return port;
}

// Four unit prices in two pairs; two of the four fields are given an empty label name.
TPolicyTabDef FeeTab() {
    TPolicyTabDef fee = Tab("Fee", FeeBody, "IWTabControl1Page1", "计费");
    fee.InheritBox = "CheckBoxInheritFee";
    fee.SaveButton = "ButSaveFee";
    fee.InheritDisables = {"EditSimpleGrayFee", "EditSimpleColorFee", "EditAreaGrayFee",
                           "EditAreaColorFee",  "RadioSimpleFee",     "RadioAreaFee",
                           "RadioAdvFee"};
    fee.InheritHides = {"RegionAdvFee"};
    fee.Fields = {Number("EditSimpleGrayFee", "", "简单计费 灰色单价"),
                  Number("EditSimpleColorFee", "IWLabel1", "简单计费 彩色单价"),
                  Number("EditAreaGrayFee", "", "面积计费 灰色单价"),
                  Number("EditAreaColorFee", "IWLabel2", "面积计费 彩色单价")};
    return fee;
}

// Five whole-number inputs and one Memo text; in AddInputs the Memo is the only one of the six
// without the digits key filter.
TPolicyTabDef PageMarkTab() {
    using enum TBoundKind;
    return MarkTab(
        PageMarkBody, "IWTabControl1Page2", "页眉与文字水印", "PageMark", "PageMark",
        {{"DBEdtPageMarkX", "X", "横坐标-X", WholeNumber, "LabelPageMarkX"},
         {"DBEdtPageMarkY", "Y", "纵坐标-Y", WholeNumber, "LabelPageMarkY"},
         {"DBEdtPageMarkTransparent", "FontTransparentValue", "透明度", WholeNumber,
          "LabelPageMarkTransparent"},
         {"DBEdtPageMarkFontSize", "FontSize", "字体大小", WholeNumber, "LabelPageMarkFontSize"},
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
         "360)，比如取值为0，则文字呈水平显示。"});
}

// Three numeric inputs; TWaterMarkTab adds the picture field itself.
TPolicyTabDef WaterMarkTab() {
    using enum TBoundKind;
    return MarkTab(
        WaterMarkBody, "IWTabControl1Page3", "图像水印", "WaterMark", "WaterMark",
        {{"DBEdtWaterMarkX", "X", "横坐标-X", WholeNumber, "LabelWaterMarkX"},
         {"DBEdtWaterMarkY", "Y", "纵坐标-Y", WholeNumber, "LabelWaterMarkY"},
         {"DBEdtWaterMarkTransparent", "PicTransparentValue", "透明度", WholeNumber,
          "LabelWaterMarkTransparent"}},
        "IWMemo3",
        {"说明：", "         横坐标X : 表示在纸张从左到右显示图像的位置，单位按毫米(mm)计算。",
         "         纵坐标Y : 表示在纸张从上到下显示图像的位置，单位按毫米(mm)计算。",
         "           透明度 : 表示在纸张中显示图像颜色的透明度，取值范围(0 - 80), "
         "0表示不透明，80表示最大透明度。",
         "         图像文件: 必须是Jpg文件且不大于100KB。"});
}

// The edit and post buttons replace MarkTab's full set, so rows can be neither inserted nor
// deleted from this navigator.
TPolicyTabDef InkSaveTab() {
    using enum TBoundKind;
    TPolicyTabDef ink = MarkTab(
        InkSaveBody, "IWTabControl1Page4", "省墨", "InkSave", "InkSave",
        {{"SpinEditInkSaveValue", "InkGrayValue", "省墨值", Spin, "LabelInkSaveValue"}}, "IWMemo4",
        {"说明：",
         "   省墨值 : 表示打印机省墨的强度，取值范围(1 - 80), "
         "0或空值表示不省墨，1表示最小省墨值，80表示最大省墨值。"});
    ink.NavigatorButtons = {"edit", "post"};
    // Appended after MarkTab's navigator entry, so both the navigator and the preview are hidden.
    ink.InheritHides.push_back("ImageInkSaveDemo");
    return ink;
}

// The printer form's user exceptions are read and saved through TConfigPrinterClient.
TPolicyTabDef ExceptUserTab() {
    return ExceptListTab(
        "ExceptUser", "IWTabControl1Page5", "限制用户", "CheckBoxInheritUser", "ButUserSave",
        {"RadioAllUserAllow", "所有用户将被授权使用", "RadioAllUserDeny", "所有用户将被拒绝使用"},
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
                     {"总页数", "TotalPages", 18, true, true}}},
        [](TPolicyIO& io) {
            // The rule is applied only when the subject has its own setting, as in
            // LoadFileTypeLimits.
            std::string rule;
            const bool own =
                TConfigPrinterClient(io.Caller()).OutPutUserList(io.ID(), io.ForWho(), rule);
            if (own) {
                io.SetRule(rule);
            }
            return own;
        },
        [](TPolicyIO& io) {
            return TConfigPrinterClient(io.Caller())
                .SaveConfigPrinter(io.ID(), io.ForWho(), io.Rule(), io.Items(), io.Inherit());
        });
}

// Mirrors ExceptUserTab for the user form, through TConfigUserClient and the printer list.
TPolicyTabDef ExceptPrinterTab() {
    return ExceptListTab(
        "ExceptPrinter", "IWTabControl1Page1", "限制打印机", "CheckBoxInheritPrinter",
        "ButPrinterSave",
        {"RadioAllPrinterAllow", "所有打印机将被授权使用", "RadioAllPrinterDeny",
         "所有打印机将被拒绝使用"},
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
                     {"总页数", "TotalPages", 18, true, true}}},
        [](TPolicyIO& io) {
            std::string rule;
            const bool own =
                TConfigUserClient(io.Caller()).OutPutPrinterList(io.ID(), io.ForWho(), rule);
            if (own) {
                io.SetRule(rule);
            }
            return own;
        },
        [](TPolicyIO& io) {
            return TConfigUserClient(io.Caller())
                .SaveConfigUser(io.ID(), io.ForWho(), io.Rule(), io.Items(), io.Inherit());
        });
}

// The tabs registered for a page, in display order.
std::vector<TPolicyTabDef> TabsOf(const std::string& form) {
    // Calls each matching factory afresh and keeps registry order; entries of other forms are
    // skipped.
    std::vector<TPolicyTabDef> tabs;
    for (const TPolicyTabEntry& entry : PolicyTabRegistry()) {
        if (form == entry.Form) {
            tabs.push_back(entry.Def());
        }
    }
    return tabs;
}

}  // namespace

const std::vector<TPolicyTabEntry>& PolicyTabRegistry() {
    // Built on the first call and kept for the program's life. The lambdas capture nothing, so
    // they convert to the TPolicyTabDef (*)() that Def holds. The printer form has nine entries
    // and the user form five.
    static const std::vector<TPolicyTabEntry> tabs = {
        {"PrinterSetupForm",
         [] {
             return BaseInfoTab("IWTabControl1Page8", "CheckBoxIsMonitorPrinter", "监控打印机");
         }},
        {"PrinterSetupForm", MonitorPortTab},
        {"PrinterSetupForm", FeeTab},
        {"PrinterSetupForm", PageMarkTab},
        {"PrinterSetupForm", WaterMarkTab},
        {"PrinterSetupForm", InkSaveTab},
        {"PrinterSetupForm", ExceptUserTab},
        {"PrinterSetupForm", [] { return TimeTab("IWTabControl1Page6"); }},
        {"PrinterSetupForm", [] { return FileTypeTab("IWTabControl1Page7", false); }},
        {"UserSetupForm",
         [] { return BaseInfoTab("IWTabControl1Page0", "CheckBoxIsMonitorUser", "监控用户"); }},
        {"UserSetupForm", ExceptPrinterTab},
        {"UserSetupForm", [] { return TimeTab("IWTabControl1Page2"); }},
        {"UserSetupForm", [] { return FileTypeTab("IWTabControl1Page3", true); }},
        {"UserSetupForm", QuotaTab},
    };
    return tabs;
}

const TPolicyPageDef& PrinterSetupPage() {
    // Built once on first use. p.Name is set before TabsOf reads it.
    static const TPolicyPageDef page = [] {
        TPolicyPageDef p;
        p.Name = "PrinterSetupForm";
        p.Title = "打印机策略";
        p.SubjectLabel = "LabelDispPrinterName";
        p.TabControl = "TabControlPrinterSetup";
        p.Prompt = {"提示：", "       继承设置 : 表示当前打印机的设置等于所属打印机组的设置。"};
        p.Tabs = TabsOf(p.Name);
        // Nine pages, one per printer tab; Page7 (file type) loads before Page6 (time), although
        // the time tab is listed first.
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
        p.Tabs = TabsOf(p.Name);
        // Five pages, one per user tab; as on the printer page, Page3 (file type) loads before
        // Page2 (time).
        p.LoadOrder = {"IWTabControl1Page0", "IWTabControl1Page1", "IWTabControl1Page3",
                       "IWTabControl1Page2", "IWTabControl1Page4"};
        return p;
    }();
    return page;
}

namespace {

// Asks the printer group client for the ConfigID of the subject's ID as seen for its ForWho.
std::string PrinterConfigID(TRemoteConnection& connection, const TPolicySubject& subject) {
    return TPrinterGroupClient(&connection).GetForWhoConfigID(subject.ID, subject.ForWho);
}

}  // namespace

TPrinterSetupForm::TPrinterSetupForm(TIWUserSession& session, TPolicySubject subject)
    : TPolicyFormBase(session, PrinterSetupPage(), std::move(subject)) {
    // Points the page's SubjectLabel member at the base class's LabelDisp before the tabs are
    // built.
    LabelDispPrinterName = LabelDisp;
    BuildTabs();
}

void TPrinterSetupForm::BeforeLoad(TPolicyTab& tab) {
    // Runs before each tab loads but fetches only once, for the first tab keyed by ConfigID. The
    // flag is set before the call, so an empty result is not asked for again and the alert is
    // raised once.
    if (!tab.Def.KeyedByConfig || configFetched_) {
        return;
    }
    configFetched_ = true;
    configID_ = PrinterConfigID(Connection(), Subject());
    // With no ConfigID the row tabs hide their navigator and refuse new rows and saves.
    if (configID_.empty()) {
        Session.Answer().Alert =
            "找不到" + Subject().Name + "的配置编号：页眉与文字水印、图像水印和省墨不能设置。";
    }
}

TUserSetupForm::TUserSetupForm(TIWUserSession& session, TPolicySubject subject)
    : TPolicyFormBase(session, UserSetupPage(), std::move(subject)) {
    LabelDispUserName = LabelDisp;
    BuildTabs();
}

// The page for the session's hand-over fields; without a subject the
// printer (user) list page instead.
std::unique_ptr<TIWAppForm> NewPrinterSetupForm(TIWUserSession& session) {
    // With no subject from the session's printer fields, the printer list form is opened instead.
    auto subject =
        PrinterPageSubject(session.GlobalPrinterID(), session.GlobalPrinterName(),
                           session.GlobalPrinterGroupID(), session.GlobalPrinterGroupName());
    if (!subject) {
        return NewPrinterForm(session);
    }
    return std::make_unique<TPrinterSetupForm>(session, std::move(*subject));
}

std::unique_ptr<TIWAppForm> NewUserSetupForm(TIWUserSession& session) {
    // Same fallback on the user side: without a subject, the user list form.
    auto subject = UserPageSubject(session.GlobalUserID(), session.GlobalUserName(),
                                   session.GlobalGroupID(), session.GlobalGroupName());
    if (!subject) {
        return NewUserForm(session);
    }
    return std::make_unique<TUserSetupForm>(session, std::move(*subject));
}

}  // namespace vl
