#pragma once

// The console's one page table: it drives the navigation bar, the panel a
// page opens and the making of pages. The pages' factories are declared here
// and defined beside their pages, so the table and the frame include no area
// and an area reaches another only through the table.

#include <memory>
#include <string>
#include <vector>

namespace vl {

class TIWAppForm;
class TIWUserSession;

using TPageFactory = std::unique_ptr<TIWAppForm> (*)(TIWUserSession&);

enum class TNavAction {
    ShowPage,    // the row's page
    OpenManual,  // files/Help/help.pdf in a new window
    Nothing,     // "关于"
    Exit,        // ends the session
};

struct TPageRow {
    int Panel = -1;               // navigation panel the page belongs to; -1 none
    const char* Entry = nullptr;  // its entry's caption; nullptr: reached from another page
    const char* Name = nullptr;   // the page's component name; nullptr for actions
    TPageFactory Make = nullptr;  // nullptr: made by another page, never by an entry
    TNavAction Action = TNavAction::ShowPage;
};

// The panels' captions, by index.
const std::vector<std::string>& NavPanels();
// Every row, in navigation order within each panel.
const std::vector<TPageRow>& PageTable();
// The entries of a panel, in order; an entry's index is its place here.
std::vector<const TPageRow*> NavEntries(int panel);
// The row of a page name (exact); nullptr for none.
const TPageRow* FindPage(const std::string& name);
// The panel a page's name belongs to; -1 for none.
int PanelOfPage(const std::string& name);

// lists/
std::unique_ptr<TIWAppForm> NewPrinterForm(TIWUserSession& session);
std::unique_ptr<TIWAppForm> NewPrinterGroupForm(TIWUserSession& session);
std::unique_ptr<TIWAppForm> NewUserForm(TIWUserSession& session);
std::unique_ptr<TIWAppForm> NewGroupForm(TIWUserSession& session);
// policy/
std::unique_ptr<TIWAppForm> NewPrinterSetupForm(TIWUserSession& session);
std::unique_ptr<TIWAppForm> NewUserSetupForm(TIWUserSession& session);
// logs/
std::unique_ptr<TIWAppForm> NewPrintLogsForm(TIWUserSession& session);
// settings/
std::unique_ptr<TIWAppForm> NewClientInfoForm(TIWUserSession& session);
std::unique_ptr<TIWAppForm> NewPaperTypeForm(TIWUserSession& session);
std::unique_ptr<TIWAppForm> NewFileTypeForm(TIWUserSession& session);
std::unique_ptr<TIWAppForm> NewNotifyForm(TIWUserSession& session);
// reports/
std::unique_ptr<TIWAppForm> NewFormChart(TIWUserSession& session);
std::unique_ptr<TIWAppForm> NewReportSortCountForm(TIWUserSession& session);
std::unique_ptr<TIWAppForm> NewReportTaskCountForm(TIWUserSession& session);
std::unique_ptr<TIWAppForm> NewReportTimeCountForm(TIWUserSession& session);
std::unique_ptr<TIWAppForm> NewReportCrossCountForm(TIWUserSession& session);
std::unique_ptr<TIWAppForm> NewReportUserCountForm(TIWUserSession& session);
std::unique_ptr<TIWAppForm> NewReportPrinterCountForm(TIWUserSession& session);
// admins/
std::unique_ptr<TIWAppForm> NewAdminsForm(TIWUserSession& session);
std::unique_ptr<TIWAppForm> NewAdminsAddForm(TIWUserSession& session);

}  // namespace vl
