#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/tests/ChildProcess.h"
#include "common/tests/TestSupport.h"
#include "server/testsupport/ServerFixture.h"

namespace vl::test {

// The server's [Ftp] ConsolePassword, the console's [Ftp] Password.
inline const std::string kWebFtpPassword = "web-test-ftp-5c1a";
inline const std::string kWebConsoleKey = "web-test-console-93d2";
// The server's [Ftp] Password, the agents'.
inline const std::string kWebAgentFtpPassword = "web-test-agent-ftp-2e97";

// A real VLServer (administrator "Admin", password "secret") and a real
// VLWebServer on loopback, each in a temporary home; VL.ini in a temporary
// folder names the server.
class WebFixture {
  public:
    // hosted: the console runs as VLWeb inside vlwebhost instead of VLWebServer;
    // database: the server's [DataBase] section (empty: SQLite); serverFtp:
    // lines added to the server's [Ftp] section.
    explicit WebFixture(const std::string& webSettings = "", bool hosted = false,
                        const std::string& database = "", const std::string& serverFtp = "");
    ~WebFixture();

    // Starts the console (again) and waits until it answers.
    void StartWeb();
    void ChangeWebPort(unsigned short port);
    std::optional<int> StopWeb(int signal);

    TestServer& Server() { return server_; }
    ChildProcess& Web() { return *web_; }
    const TempDir& WebHome() const { return webHome_; }
    const TempDir& IniDir() const { return iniDir_; }
    unsigned short WebPort() const { return webPort_; }
    void WriteVLIni(int appPort);

    httplib::Client Client() const;

  private:
    TestServer server_;
    TempDir webHome_, iniDir_;
    unsigned short webPort_;
    bool hosted_;
    std::unique_ptr<ChildProcess> web_;
};

// The hidden fields of a page or of an event's answer.
struct PageState {
    std::string Token;
    std::string Page;
};
PageState StateOf(const std::string& html);

// A form body from name/value pairs.
std::string FormBody(const std::vector<std::pair<std::string, std::string>>& fields);

// The body of one event of a page; values are the page's control values by name.
std::string EventBody(const PageState& state, const std::string& event,
                      const std::map<std::string, std::string>& values, const std::string& arg);

// Posts one event of a page; values are the page's control values by name.
httplib::Result PostEvent(httplib::Client& client, const PageState& state, const std::string& event,
                          const std::map<std::string, std::string>& values = {},
                          const std::string& arg = "");

// The HTML of an event's JSON answer (empty when it has none).
std::string HtmlOf(const std::string& answer);

// What a click on a link of a page sends: its control and argument.
struct Clickable {
    std::string Control, Arg;
    std::string Caption;  // as shown, without the spaces around it
};
// A navigation entry of a page, found by its panel's caption and its own;
// throws, naming what is offered, when the page has no such entry.
Clickable NavEntryOf(const std::string& html, const std::string& panel, const std::string& entry);
// The tabs a page shows, in order.
std::vector<Clickable> TabsOf(const std::string& html);
// A tab a page shows, found by its caption or by the id of its page; throws,
// naming what is offered, when the page shows no such tab.
Clickable TabOf(const std::string& html, const std::string& name);

// One browser session of the console, logged in as the fixture's administrator
// or as the account named.
class ConsoleSession {
  public:
    explicit ConsoleSession(WebFixture& web, const std::string& name = "Admin",
                            const std::string& password = "secret");

    // Sends one event; keeps the page it answers.
    const nlohmann::json& Event(const std::string& event,
                                const std::map<std::string, std::string>& values = {},
                                const std::string& arg = "");
    const nlohmann::json& Grid(const std::string& arg,
                               const std::map<std::string, std::string>& values = {}) {
        return Event("WebDBGrid", values, arg);
    }
    // Opens a page from the navigation by its panel's caption and its own.
    void Open(const std::string& panel, const std::string& entry);
    // By the entry's position ("panel,entry"): a new entry moves it.
    void Open(const char* entry) { Event("TIWSideNavBar1", {}, entry); }
    // Shows a tab of the page by its caption or by the id of its page.
    void OpenTab(const std::string& name);

    std::string Alert() const { return answer_.value("alert", ""); }
    int Status() const { return status_; }
    const std::string& Html() const { return html_; }
    bool Has(const std::string& text) const { return html_.find(text) != std::string::npos; }
    // The keys of the shown rows, in order.
    std::vector<std::string> Keys() const;
    // The texts of one shown row's cells from column 3 on.
    std::vector<std::string> Cells(const std::string& key) const;
    std::string Indicator() const;
    std::string Download();
    const std::string& Disposition() const { return disposition_; }
    httplib::Client& Client() { return client_; }
    const PageState& State() const { return state_; }

  private:
    httplib::Client client_;
    PageState state_;
    nlohmann::json answer_;
    std::string html_, disposition_;
    int status_ = 0;
};

}  // namespace vl::test
