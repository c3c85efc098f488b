#include "webconsole/pages/FormBase_Unit.h"

#include <array>
#include <cstdio>

#include "webconsole/host/ServerController.h"
#include "webconsole/pages/lists/ListPages.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {

namespace {

struct TNavEntry {
    const char* Caption;
    const char* Page;  // component name of the page it shows; nullptr: no page
};

struct TNavPanel {
    const char* Caption;
    std::vector<TNavEntry> Entries;
};

const std::vector<TNavPanel>& NavPanels() {
    static const std::vector<TNavPanel> panels = {
        {"打印机", {{"所有打印机", "PrinterForm"}, {"打印机组", "PrinterGroupForm"}}},
        {"用户", {{"所有用户", "UserForm"}, {"用户组", "GroupForm"}}},
        {"日志", {{"打印日志", "PrintLogsForm"}}},
        {"报表",
         {{"排名统计", "ReportSortCountForm"},
          {"任务统计", "ReportTaskCountForm"},
          {"时间统计", "ReportTimeCountForm"},
          {"交叉表分析", "ReportCrossCountForm"},
          {"用户合计", "ReportUserCountForm"},
          {"打印机合计", "ReportPrinterCountForm"}}},
        {"设置",
         {{"客户端", "ClientInfoForm"},
          {"纸张类型", "PaperTypeForm"},
          {"文档类型", "FileTypeForm"},
          {"用户提醒", "NotifyForm"},
          {"管理员", "AdminsForm"}}},
        {"帮助", {{"用户手册", nullptr}, {"关于", nullptr}}},
        {"退出", {{"退出系统", nullptr}}},
    };
    return panels;
}

}  // namespace

int PanelOfPage(const std::string& pageName) {
    static const std::vector<std::pair<const char*, int>> texts = {
        {"PrinterForm", 0},
        {"PrinterGroupForm", 0},
        {"PrinterSetupForm", 0},
        {"UserForm", 1},
        {"GroupForm", 1},
        {"UserSetupForm", 1},
        {"PrintLogsForm", 2},
        {"ReportSortCountForm", 3},
        {"ReportTaskCountForm", 3},
        {"ReportTimeCountForm", 3},
        {"ReportCrossCountForm", 3},
        {"ReportUserCountForm", 3},
        {"ReportPrinterCountForm", 3},
        {"ClientInfoForm", 4},
        {"PaperTypeForm", 4},
        {"FileTypeForm", 4},
        {"NotifyForm", 4},
        {"AdminsForm", 4},
    };
    for (const auto& [text, panel] : texts) {
        if (pageName.find(text) != std::string::npos) {
            return panel;
        }
    }
    return -1;
}

TFormBase::TFormBase(TIWUserSession& session, std::string name)
    : TIWAppForm(session, std::move(name)) {
    Title = "Vellumark";
    auto* top = Add<TIWRegion>(nullptr, "IWRegion1");
    top->CssClass = "vl-banner";
    auto* logo = Add<TIWLabel>(top, "ImageTopLogo");
    logo->CssClass = "vl-logo";
    logo->Caption = "Vellumark";
    LabelTop = Add<TIWLabel>(top, "LabelTop");
    LabelTop->CssClass = "vl-labeltop";

    auto* frame = Add<TIWRegion>(nullptr, "LeftFrame1");
    frame->CssClass = "vl-left";
    NavBar = Add<TIWSideNavBar>(frame, "TIWSideNavBar1");
    for (const auto& panel : NavPanels()) {
        TIWSideNavBar::Panel p;
        p.Caption = panel.Caption;
        for (const auto& entry : panel.Entries) {
            p.Items.push_back(entry.Caption);
        }
        NavBar->Panels.push_back(std::move(p));
    }
    NavBar->OnClick = [this](const std::string& arg) {
        int panel = -1, item = -1;
        char end = 0;
        if (std::sscanf(arg.c_str(), "%d,%d%c", &panel, &item, &end) != 2) {
            throw TPageError("bad navigation entry");
        }
        NavItemClick(panel, item);
    };
    Content = Add<TIWRegion>(nullptr, "IWRegionContent");
    Content->CssClass = "vl-content";

    // The name typed at login, then the panel of this page, then the
    // connection re-tested: an unreachable server leaves the name empty.
    LabelTop->Caption = Session.UserName();
    const int panel = PanelOfPage(Name());
    if (panel >= 0) {
        NavBar->ActivePanel = panel;
        NavBar->Panels[panel].Expanded = true;
    }
    LabelTop->Caption = Session.CheckServerOnLine() ? Session.UserName() : std::string();
}

void TFormBase::NavItemClick(int panel, int item) {
    const auto& panels = NavPanels();
    if (panel < 0 || panel >= static_cast<int>(panels.size()) || item < 0 ||
        item >= static_cast<int>(panels[panel].Entries.size())) {
        return;
    }
    const TNavEntry& entry = panels[panel].Entries[item];
    if (panel == 5 && item == 0) {
        Session.Answer().OpenWindow = "files/Help/help.pdf";
    } else if (panel == 5 && item == 1) {
        // "关于": nothing.
    } else if (panel == 6) {
        Session.Terminate();
    } else if (entry.Page != nullptr) {
        std::string page = entry.Page;
        std::string caption = entry.Caption;
        Session.Move([page, caption](TIWUserSession& s) -> std::unique_ptr<TIWAppForm> {
            if (auto list = MakeListPage(page, s)) {
                return list;
            }
            return std::make_unique<TFormPending>(s, page, caption);
        });
    }
}

TFormPending::TFormPending(TIWUserSession& session, std::string name, const std::string& caption)
    : TFormBase(session, std::move(name)) {
    Title = "Vellumark - " + caption;
    auto* heading = Add<TIWLabel>(Content, "LabelCaption");
    heading->CssClass = "vl-caption";
    heading->Caption = caption;
}

TFormChart::TFormChart(TIWUserSession& session) : TFormBase(session, "FormChart") {
    auto* region = Add<TIWRegion>(Content, "IWRegionChart");
    region->CssClass = "vl-chart";
}

}  // namespace vl
