/*
 * Drives one console browser session over HTTP for tests. The constructor fetches the start page,
 * takes its page state from it and posts the login event with the given name and password. Every
 * later call goes through Event, which posts with the current state and keeps the JSON answer. An
 * answer carrying html replaces the kept page and its page number, so Inner, Tag, Keys, Cells and
 * Indicator read the last page that was sent. Alert and Download read the last answer itself,
 * whether or not it carried a page.
 */
#pragma once

// One browser session of the console on the event wire, logged in as Admin.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "webconsole/tests/WebFixture.h"

namespace vl::test {

using json = nlohmann::json;

// One browser session of the console.
class Console {
  public:
    explicit Console(WebFixture& web, const std::string& name = "Admin",
                     const std::string& password = "secret")
        : client_(web.Client()) {
        auto res = client_.Get("/");
        EXPECT_TRUE(res && res->status == 200);
        state_ = StateOf(res->body);
        Event("ButLogin", {{"EditLoginUserName", name}, {"EditLoginPWD", password}});
    }

    // Sends one event; keeps the page it answers.
    const json& Event(const std::string& event,
                      const std::map<std::string, std::string>& values = {},
                      const std::string& arg = "") {
        auto res = PostEvent(client_, state_, event, values, arg);
        EXPECT_TRUE(res);
        status_ = res ? res->status : 0;
        // A failed or non-200 answer becomes an empty object, so Alert then reads empty and the
        // kept page stays as it was.
        answer_ = res && res->status == 200 ? json::parse(res->body) : json::object();
        // Answers without html, such as an alert alone, leave html_ and the page number untouched,
        // so the next event is posted as from the same page.
        if (answer_.contains("html")) {
            html_ = answer_["html"].get<std::string>();
            state_.Page = std::to_string(answer_["page"].get<int>());
        }
        return answer_;
    }
    const json& Grid(const std::string& arg,
                     const std::map<std::string, std::string>& values = {}) {
        return Event("WebDBGrid", values, arg);
    }
    void Open(const char* entry) { Event("TIWSideNavBar1", {}, entry); }

    std::string Alert() const { return answer_.value("alert", ""); }
    // The text inside the element of an id (a label, a memo), entities as sent.
    std::string Inner(const std::string& id) const {
        const size_t at = html_.find("id=\"" + id + "\"");
        if (at == std::string::npos) {
            return "<absent>";
        }
        // Takes the text between the first '>' after the id and the next '<', so a nested element
        // cuts it short: for <span id="x">a<b>b</b></span> it gives "a".
        const size_t start = html_.find('>', at) + 1;
        return html_.substr(start, html_.find('<', start) - start);
    }
    // The opening tag of the element of an id.
    std::string Tag(const std::string& id) const {
        const size_t at = html_.find("id=\"" + id + "\"");
        if (at == std::string::npos) {
            return {};
        }
        // Walks back from the id to the '<' that opens its tag and forward to the first '>' after
        // the id.
        const size_t start = html_.rfind('<', at);
        return html_.substr(start, html_.find('>', at) - start + 1);
    }
    int Status() const { return status_; }
    const std::string& Html() const { return html_; }
    bool Has(const std::string& text) const { return html_.find(text) != std::string::npos; }

    // The keys of the shown rows, in order.
    std::vector<std::string> Keys() const {
        static const std::regex row(R"re(<tr class="vl-row[^"]*" data-key="([^"]+)")re");
        std::vector<std::string> keys;
        for (std::sregex_iterator it(html_.begin(), html_.end(), row), end; it != end; ++it) {
            // The row keyed "new" is skipped, so only rows with their own keys are listed.
            if ((*it)[1] != "new") {
                keys.push_back((*it)[1]);
            }
        }
        return keys;
    }
    // The texts of one shown row's cells from column 3 on.
    std::vector<std::string> Cells(const std::string& key) const {
        const size_t start = html_.find("data-key=\"" + key + "\"");
        if (start == std::string::npos) {
            return {};
        }
        const size_t end = html_.find("</tr>", start);
        // The row runs from its data-key to the next </tr>; the inner tags of each matched cell
        // are then stripped so only its text is kept.
        std::string row = html_.substr(start, end - start);
        static const std::regex cell(R"re(<td style="[^"]*">(.*?)</td>)re");
        static const std::regex tag("<[^>]*>");
        std::vector<std::string> cells;
        for (std::sregex_iterator it(row.begin(), row.end(), cell), e; it != e; ++it) {
            cells.push_back(std::regex_replace((*it)[1].str(), tag, ""));
        }
        return cells;
    }
    std::string Indicator() const {
        static const std::regex pos(R"re(class="vl-pager-pos">([^<]*)<)re");
        std::smatch m;
        std::string text = std::regex_search(html_, m, pos) ? m[1].str() : std::string();
        // Only &lt; and &gt; are turned back; other entities stay as sent.
        text = std::regex_replace(text, std::regex("&lt;"), "<");
        return std::regex_replace(text, std::regex("&gt;"), ">");
    }
    std::string Download() {
        // Uses the download address of the last answer; when that answer had none the address is
        // empty and "/" is requested.
        const std::string address = answer_.value("download", "");
        auto res = client_.Get("/" + address);
        EXPECT_TRUE(res && res->status == 200);
        disposition_ = res ? res->get_header_value("Content-Disposition") : "";
        return res ? res->body : std::string();
    }
    const std::string& Disposition() const { return disposition_; }

  private:
    httplib::Client client_;
    PageState state_;
    json answer_;
    std::string html_, disposition_;
    int status_ = 0;
};

}  // namespace vl::test
