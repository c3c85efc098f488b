/*
 * Holds the console's page table and the lookups built on it: the panel captions, one row per page
 * or action giving its panel, entry caption, component name and factory, and queries over those
 * rows. NavEntries filters rows by panel and caption, FindPage by exact name, and PanelOfPage
 * builds on FindPage. Both tables are function-local statics, built on first call and returned by
 * reference, so the row pointers handed out stay valid for the program's life.
 */
#include "webconsole/pages/PageTable.h"

namespace vl {

namespace {

using enum TNavAction;

}  // namespace

// A row's Panel is an index into this list: 0 is 打印机 and 6 is 退出.
const std::vector<std::string>& NavPanels() {
    static const std::vector<std::string> panels = {"打印机", "用户", "日志", "报表",
                                                    "设置",   "帮助", "退出"};
    return panels;
}

const std::vector<TPageRow>& PageTable() {
    // A row with no Entry gets no navigation entry, and one with no Name is never found by
    // FindPage. AdminsChangePWDForm has no Make, so FindPage finds it but nothing here can build
    // it.
    static const std::vector<TPageRow> rows = {
        {0, "所有打印机", "PrinterForm", NewPrinterForm},
        {0, "打印机组", "PrinterGroupForm", NewPrinterGroupForm},
        {0, nullptr, "PrinterSetupForm", NewPrinterSetupForm},
        {1, "所有用户", "UserForm", NewUserForm},
        {1, "用户组", "GroupForm", NewGroupForm},
        {1, nullptr, "UserSetupForm", NewUserSetupForm},
        {2, "打印日志", "PrintLogsForm", NewPrintLogsForm},
        {3, "排名统计", "ReportSortCountForm", NewReportSortCountForm},
        {3, "任务统计", "ReportTaskCountForm", NewReportTaskCountForm},
        {3, "时间统计", "ReportTimeCountForm", NewReportTimeCountForm},
        {3, "交叉表分析", "ReportCrossCountForm", NewReportCrossCountForm},
        {3, "用户合计", "ReportUserCountForm", NewReportUserCountForm},
        {3, "打印机合计", "ReportPrinterCountForm", NewReportPrinterCountForm},
        {4, "客户端", "ClientInfoForm", NewClientInfoForm},
        {4, "纸张类型", "PaperTypeForm", NewPaperTypeForm},
        {4, "文档类型", "FileTypeForm", NewFileTypeForm},
        {4, "用户提醒", "NotifyForm", NewNotifyForm},
        {4, "管理员", "AdminsForm", NewAdminsForm},
        // Reached from the administrator list; they open no panel.
        {-1, nullptr, "AdminsAddForm", NewAdminsAddForm},
        // Made by the list with the chosen account.
        {-1, nullptr, "AdminsChangePWDForm"},
        {5, "用户手册", nullptr, nullptr, OpenManual},
        {5, "关于", nullptr, nullptr, Nothing},
        {6, "退出系统", nullptr, nullptr, Exit},
    };
    return rows;
}

// Rows keep table order and captionless rows are skipped. For example, panel 0 yields 所有打印机 and
// 打印机组 but not PrinterSetupForm. An unknown panel gives an empty vector.
std::vector<const TPageRow*> NavEntries(int panel) {
    std::vector<const TPageRow*> entries;
    for (const TPageRow& row : PageTable()) {
        if (row.Panel == panel && row.Entry != nullptr) {
            entries.push_back(&row);
        }
    }
    return entries;
}

// A linear scan where the first match wins. Action rows never match because their Name is nullptr.
const TPageRow* FindPage(const std::string& name) {
    for (const TPageRow& row : PageTable()) {
        if (row.Name != nullptr && name == row.Name) {
            return &row;
        }
    }
    return nullptr;
}

// A page with no panel, such as AdminsAddForm, also answers -1, so the caller cannot tell it from
// an unknown name.
int PanelOfPage(const std::string& name) {
    const TPageRow* row = FindPage(name);
    return row == nullptr ? -1 : row->Panel;
}

}  // namespace vl
