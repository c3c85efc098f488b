/*
 * Starts a real server and a real console as child processes for web console tests, then drives
 * the console over HTTP the way its browser script would. WebFixture writes the server's config
 * with the passwords and key the console must match, runs setup, and starts the server. It then
 * writes the console's Config.ini, VL.ini and download files and launches the console until its
 * stdout names its port. ConsoleSession logs in through the login page's form events, keeps the
 * page number and token each answer carries, and reads the returned HTML with regexes and string
 * searches to find navigation entries, tabs, grid rows, cells and the pager text. Every post
 * carries the state the previous answer left, so events must follow the constructor's login.
 */
#include "webconsole/tests/WebFixture.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>
#include <thread>

#include "common/TextRoutines.h"

namespace vl::test {

namespace fs = std::filesystem;

// With a database section given, the default config is kept only from its "[Port]" section on, so
// the database text replaces whatever came before it. The [Ftp] and [Security] sections appended
// after it carry the passwords and key that the console's Config.ini repeats. webPort_ is only
// picked here, not bound, so another program can still take it before the console starts.
WebFixture::WebFixture(const std::string& webSettings, bool hosted, const std::string& database,
                       const std::string& serverFtp)
    : server_((database.empty() ? TestServer::DefaultConfig()
                                : database + TestServer::DefaultConfig().substr(
                                                 TestServer::DefaultConfig().find("[Port]"))) +
              "[Ftp]\nConsolePassword=" + kWebFtpPassword + "\nPassword=" + kWebAgentFtpPassword +
              "\n" + serverFtp + "\n[Security]\nConsoleKey=" + kWebConsoleKey + "\n"),
      webPort_(FreeLoopbackPort(SOCK_STREAM)),
      hosted_(hosted) {
    // The setup run must exit with code 0 within kPatience before the real start. A timeout gives
    // no exit code, which also counts as unequal to 0, so both cases throw with the server's
    // stderr.
    server_.Start({"--setup"});
    if (server_.Process().WaitExit(kPatience) != 0) {
        throw std::runtime_error("setup failed: " + server_.Process().Stderr());
    }
    // The console finds the server where it started, also after a restart.
    server_.OnPortsMoved = [this] { WriteVLIni(server_.AppPort()); };
    server_.Start();
    // The console proves itself with the server's key, unless the test gives
    // its own.
    const std::string key = webSettings.find("ConsoleKey") == std::string::npos
                                ? "\n[Security]\nConsoleKey=" + kWebConsoleKey + "\n"
                                : std::string();
    // The console binds to loopback on webPort_. webSettings goes right after [Web]'s bind line,
    // so a test's settings land in [Web] unless they open their own section. ChangeWebPort later
    // rewrites exactly the "WEBServerPort=<port>\n" line written here.
    WriteFile(webHome_ / "Config.ini", "[Port]\nWEBServerPort=" + std::to_string(webPort_) +
                                           "\n[Web]\nBindAddress=127.0.0.1\n" + webSettings +
                                           "\n[Ftp]\nPassword=" + kWebFtpPassword + "\n" + key);
    // Files/Help, Files/Client and Files/Temp each get one small file with known bytes.
    fs::create_directories(webHome_ / "Files/Help");
    fs::create_directories(webHome_ / "Files/Client");
    fs::create_directories(webHome_ / "Files/Temp");
    WriteFile(webHome_ / "Files/Help/help.pdf", "%PDF-1.4 manual");
    WriteFile(webHome_ / "Files/Client/Vellumark_Client_Setup.msi", "MSI installer bytes");
    WriteFile(webHome_ / "Files/Temp/picture.png", "temporary");
    // VL.ini is written before the console starts, so it finds the server's current app and FTP
    // ports.
    WriteVLIni(server_.AppPort());
    StartWeb();
}

// SIGKILL ends the console without its shutdown, and the wait is capped at five seconds. web_ is
// null only if StartWeb never created a process.
WebFixture::~WebFixture() {
    if (web_) {
        web_->Signal(SIGKILL);
        web_->WaitExit(std::chrono::seconds(5));
    }
}

// The app port comes as an argument, so the server's port hook can pass the new one, while the FTP
// port is read from the server on each call.
void WebFixture::WriteVLIni(int appPort) {
    WriteFile(iniDir_ / "VL.ini",
              "[Server]\nIP=127.0.0.1\nAppServerPort=" + std::to_string(appPort) +
                  "\nFtpServerPort=" + std::to_string(server_.FtpPort()) + "\n");
}

// VL_HOME and VL_SYSTEMD_DIR both point at the console's temporary home, and discovery goes to the
// server's discovery port on loopback.
void WebFixture::StartWeb() {
    std::map<std::string, std::string> env = {
        {"VL_HOME", webHome_.Path()},
        {"VL_INI_DIR", iniDir_.Path()},
        {"VL_DISCOVERY_ADDR", "127.0.0.1:" + std::to_string(server_.DiscoveryPort())},
        {"VL_SYSTEMD_DIR", webHome_.Path()},
    };
    // The free port picked for the console can be taken by another test's
    // program before the console binds it: then a new one. Only the console's
    // own line naming its port tells that it listens; whoever took the port
    // may answer on it too.
    for (int attempt = 1;; ++attempt) {
        // argv is rebuilt on each attempt, so a port changed by ChangeWebPort reaches the hosted
        // form's --port. The plain console takes no port argument and reads it from Config.ini.
        std::vector<std::string> argv = {VLWEBSERVER_PATH};
        if (hosted_) {
            argv = {VLWEBHOST_PATH, "--library", VLWEB_PATH, "--port", std::to_string(webPort_)};
        }
        web_ = std::make_unique<ChildProcess>(argv, env, webHome_.Path());
        const std::string listening = "http://127.0.0.1:" + std::to_string(webPort_) + "/";
        const bool up = Eventually([&] {
                            return web_->Stdout().find(listening) != std::string::npos ||
                                   web_->WaitExit(std::chrono::milliseconds(0));
                        }) &&
                        web_->Stdout().find(listening) != std::string::npos;
        if (up) {
            return;
        }
        const std::string why = web_->Stderr();
        // Only a console that has exited and whose stderr says "cannot listen" gets another port.
        // A console still running without its line, any other failure, or the fifth attempt throws
        // with stderr.
        if (attempt == 5 || !web_->WaitExit(std::chrono::milliseconds(0)) ||
            why.find("cannot listen") == std::string::npos) {
            throw std::runtime_error("the console did not start: " + why);
        }
        // ChangeWebPort updates Config.ini and webPort_ before the next attempt, so Client() uses
        // the new port too.
        ChangeWebPort(FreeLoopbackPort(SOCK_STREAM));
    }
}

// Config.ini must still hold the line written for the current webPort_, and only that first
// occurrence is replaced.
void WebFixture::ChangeWebPort(unsigned short port) {
    const std::string old = "WEBServerPort=" + std::to_string(webPort_) + "\n";
    std::string config = ReadFile(webHome_ / "Config.ini");
    config.replace(config.find(old), old.size(), "WEBServerPort=" + std::to_string(port) + "\n");
    WriteFile(webHome_ / "Config.ini", config);
    webPort_ = port;
}

// Returns the exit code, or empty when the console has not exited within ten seconds. web_ stays
// set, so the destructor still kills a console that did not stop.
std::optional<int> WebFixture::StopWeb(int signal) {
    web_->Signal(signal);
    return web_->WaitExit(std::chrono::seconds(10));
}

// Every connect, read and write waits at most kPatience.
httplib::Client WebFixture::Client() const {
    httplib::Client client("127.0.0.1", webPort_);
    client.set_connection_timeout(kPatience);
    client.set_read_timeout(kPatience);
    client.set_write_timeout(kPatience);
    return client;
}

// The token must be exactly 32 lowercase hex digits and the page digits only. A field without a
// match stays empty, which lets Event keep its previous token.
PageState StateOf(const std::string& html) {
    static const std::regex token(R"re(id="vl_token" value="([0-9a-f]{32})")re");
    static const std::regex page(R"re(id="vl_page" value="([0-9]+)")re");
    std::smatch m;
    PageState state;
    if (std::regex_search(html, m, token)) {
        state.Token = m[1];
    }
    if (std::regex_search(html, m, page)) {
        state.Page = m[1];
    }
    return state;
}

namespace {

// Percent-encodes every byte except those std::isalnum accepts and - _ . ~. A space becomes %20,
// not +. A UTF-8 character is encoded byte by byte, so byte 0xE4 gives %E4.
std::string Encode(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

}  // namespace

// Pairs are joined in their given order with & between them. For example, {{"a","1 2"},{"b","x"}}
// gives "a=1%202&b=x", and no fields give an empty body.
std::string FormBody(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) {
            body += '&';
        }
        body += Encode(name) + "=" + Encode(value);
    }
    return body;
}

// Fields go token, page and event first, then arg when it is not empty, then each value as
// "v.<name>" in the map's name order.
std::string EventBody(const PageState& state, const std::string& event,
                      const std::map<std::string, std::string>& values, const std::string& arg) {
    std::vector<std::pair<std::string, std::string>> fields = {
        {"token", state.Token}, {"page", state.Page}, {"event", event}};
    if (!arg.empty()) {
        fields.emplace_back("arg", arg);
    }
    for (const auto& [name, value] : values) {
        fields.emplace_back("v." + name, value);
    }
    return FormBody(fields);
}

httplib::Result PostEvent(httplib::Client& client, const PageState& state, const std::string& event,
                          const std::map<std::string, std::string>& values,
                          const std::string& arg) {
    return client.Post("/event", EventBody(state, event, values, arg), "text/plain; charset=utf-8");
}

// Parsing without exceptions: text that is not JSON, or JSON without "html", gives an empty
// string.
std::string HtmlOf(const std::string& answer) {
    auto json = nlohmann::json::parse(answer, nullptr, false);
    if (json.is_discarded() || !json.contains("html")) {
        return {};
    }
    return json["html"].get<std::string>();
}

// Loads the login page for its token and page number, then sends the login button's event with the
// name and password as control values. Event keeps the page that answers.
ConsoleSession::ConsoleSession(WebFixture& web, const std::string& name,
                               const std::string& password)
    : client_(web.Client()) {
    auto res = client_.Get("/");
    if (!res || res->status != 200) {
        throw std::runtime_error("the console's login page did not come");
    }
    state_ = StateOf(res->body);
    Event("ButLogin", {{"EditLoginUserName", name}, {"EditLoginPWD", password}});
    // The home page's charts come as long work on report connections of their
    // own, closed once the charts are in: a test starts once they are.
    static const std::regex loading(R"re(<div id="(Image\w+Loading)"[^>]*>)re");
    // Each pass picks the last Image…Loading div whose start tag lacks " hidden", waits 50 ms and
    // sends that div's id as an event, which replaces html_. The loop stops once every such div is
    // hidden or kPatience has passed, and a timeout throws nothing.
    for (auto end = std::chrono::steady_clock::now() + kPatience;
         std::chrono::steady_clock::now() < end;) {
        std::string running;
        for (std::sregex_iterator it(html_.begin(), html_.end(), loading), stop; it != stop; ++it) {
            if (it->str(0).find(" hidden") == std::string::npos) {
                running = it->str(1);
            }
        }
        if (running.empty()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Event(running);
    }
}

const nlohmann::json& ConsoleSession::Event(const std::string& event,
                                            const std::map<std::string, std::string>& values,
                                            const std::string& arg) {
    auto res = PostEvent(client_, state_, event, values, arg);
    // A failed request fails the test but does not throw. status_ becomes 0 and answer_ an empty
    // object, so html_ and state_ keep the previous page.
    EXPECT_TRUE(res);
    status_ = res ? res->status : 0;
    answer_ =
        res && res->status == 200 ? nlohmann::json::parse(res->body) : nlohmann::json::object();
    if (answer_.contains("html")) {
        html_ = answer_["html"].get<std::string>();
        // The page number comes from the answer's "page" field, which must be an integer.
        state_.Page = std::to_string(answer_["page"].get<int>());
        // A new session's page (the old one ended) brings its own token, which
        // the browser's script takes from it.
        if (const PageState now = StateOf(html_); !now.Token.empty()) {
            state_.Token = now.Token;
        }
    }
    return answer_;
}

namespace {

// &amp; is replaced last, so "&amp;lt;" becomes "&lt;" and not "<". Only no-break spaces at either
// end are removed, not inner ones.
std::string ShownText(std::string text) {
    // The markup's entities back to text; the tab strip's no-break spaces off.
    for (const auto& [entity, plain] : std::vector<std::pair<std::string, std::string>>{
             {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}}) {
        ReplaceAllText(text, entity, plain);
    }
    const std::string nbsp = "\u00A0";
    while (text.starts_with(nbsp)) {
        text.erase(0, nbsp.size());
    }
    while (text.ends_with(nbsp)) {
        text.erase(text.size() - nbsp.size());
    }
    return text;
}

// Finds the first ` name="` in the tag and returns the text up to the next quote, with entities
// turned back to text. A missing attribute gives empty. For example, AttrOf(`<a id="x_tab">`,
// "id") gives "x_tab".
std::string AttrOf(const std::string& tag, const std::string& name) {
    const std::string start = " " + name + "=\"";
    const size_t at = tag.find(start);
    if (at == std::string::npos) {
        return {};
    }
    const size_t from = at + start.size();
    return ShownText(tag.substr(from, tag.find('"', from) - from));
}

// The links of a kind (their start tag holds `kind`) in html: their start
// tag and their text.
std::vector<std::pair<std::string, std::string>> Links(std::string_view html,
                                                       const std::string& kind) {
    std::vector<std::pair<std::string, std::string>> links;
    // The scan stops at the first "<a " whose ">" or following "</a>" is missing. A link's text is
    // everything between its start tag and the next "</a>", inner markup included.
    for (size_t at = html.find("<a "); at != std::string::npos; at = html.find("<a ", at + 1)) {
        const size_t tagEnd = html.find('>', at);
        const size_t end = html.find("</a>", tagEnd);
        if (tagEnd == std::string::npos || end == std::string::npos) {
            break;
        }
        const std::string tag(html.substr(at, tagEnd + 1 - at));
        if (tag.find(kind) != std::string::npos) {
            links.emplace_back(tag,
                               ShownText(std::string(html.substr(tagEnd + 1, end - tagEnd - 1))));
        }
    }
    return links;
}

}  // namespace

// Walks each vl-panel details element, reads its summary as the caption, and searches only the
// links between the summary's end and the panel's closing tag. Every vl-entry link passed before a
// match is added to the list the error names.
Clickable NavEntryOf(const std::string& html, const std::string& panel, const std::string& entry) {
    std::string offered;
    for (size_t at = html.find("<details class=\"vl-panel\""); at != std::string::npos;
         at = html.find("<details class=\"vl-panel\"", at + 1)) {
        const size_t from = html.find("<summary>", at);
        const size_t to = html.find("</summary>", from);
        const size_t end = html.find("</details>", to);
        if (from == std::string::npos || to == std::string::npos || end == std::string::npos) {
            break;
        }
        // 9 is the length of "<summary>".
        const std::string caption = ShownText(html.substr(from + 9, to - from - 9));
        for (const auto& [tag, text] :
             Links(std::string_view(html).substr(to, end - to), "class=\"vl-entry\"")) {
            if (caption == panel && text == entry) {
                return {AttrOf(tag, "data-vl-target"), AttrOf(tag, "data-vl-arg"), text};
            }
            offered += " " + caption + "/" + text;
        }
    }
    throw std::runtime_error("no navigation entry " + panel + "/" + entry + " among:" + offered);
}

std::vector<Clickable> TabsOf(const std::string& html) {
    std::vector<Clickable> tabs;
    for (const auto& [tag, text] : Links(html, "role=\"tab\"")) {
        tabs.push_back({AttrOf(tag, "data-vl-target"), AttrOf(tag, "data-vl-arg"), text});
    }
    return tabs;
}

Clickable TabOf(const std::string& html, const std::string& name) {
    std::string offered;
    for (const auto& [tag, text] : Links(html, "role=\"tab\"")) {
        // A tab also matches by its id minus the "_tab" suffix, so OpenTab("Users") finds a tab
        // whose id is "Users_tab" whatever its caption.
        if (text == name || AttrOf(tag, "id") == name + "_tab") {
            return {AttrOf(tag, "data-vl-target"), AttrOf(tag, "data-vl-arg"), text};
        }
        offered += " " + text + " (" + AttrOf(tag, "id") + ")";
    }
    throw std::runtime_error("no tab " + name + " among:" + offered);
}

// Open and OpenTab search html_ as the last answer left it, so they must follow the event that
// showed that navigation or tab strip.
void ConsoleSession::Open(const std::string& panel, const std::string& entry) {
    const Clickable link = NavEntryOf(html_, panel, entry);
    Event(link.Control, {}, link.Arg);
}

void ConsoleSession::OpenTab(const std::string& name) {
    const Clickable tab = TabOf(html_, name);
    Event(tab.Control, {}, tab.Arg);
}

std::vector<std::string> ConsoleSession::Keys() const {
    // The grid's row for a new record has the key "new" and is left out.
    static const std::regex row(R"re(<tr class="vl-row[^"]*" data-key="([^"]+)")re");
    std::vector<std::string> keys;
    for (std::sregex_iterator it(html_.begin(), html_.end(), row), end; it != end; ++it) {
        if ((*it)[1] != "new") {
            keys.push_back((*it)[1]);
        }
    }
    return keys;
}

// The row runs from the first data-key match to the next "</tr>". Only td elements with a style
// attribute count, which skips the grid's own tick, number and button cells because those carry
// only a class. Each cell's inner tags are stripped.
std::vector<std::string> ConsoleSession::Cells(const std::string& key) const {
    const size_t start = html_.find("data-key=\"" + key + "\"");
    if (start == std::string::npos) {
        return {};
    }
    const size_t end = html_.find("</tr>", start);
    std::string row = html_.substr(start, end - start);
    static const std::regex cell(R"re(<td style="[^"]*">(.*?)</td>)re");
    static const std::regex tag("<[^>]*>");
    std::vector<std::string> cells;
    for (std::sregex_iterator it(row.begin(), row.end(), cell), e; it != e; ++it) {
        cells.push_back(std::regex_replace((*it)[1].str(), tag, ""));
    }
    return cells;
}

// Empty when the page has no pager; only &lt; and &gt; are turned back.
std::string ConsoleSession::Indicator() const {
    static const std::regex pos(R"re(class="vl-pager-pos">([^<]*)<)re");
    std::smatch m;
    std::string text = std::regex_search(html_, m, pos) ? m[1].str() : std::string();
    text = std::regex_replace(text, std::regex("&lt;"), "<");
    return std::regex_replace(text, std::regex("&gt;"), ">");
}

// Fetches the address the last answer's "download" field named, relative to the console's root.
// The Content-Disposition header is kept for Disposition() and is empty when the request failed.
std::string ConsoleSession::Download() {
    const std::string address = answer_.value("download", "");
    auto res = client_.Get("/" + address);
    EXPECT_TRUE(res && res->status == 200);
    disposition_ = res ? res->get_header_value("Content-Disposition") : "";
    return res ? res->body : std::string();
}

}  // namespace vl::test
