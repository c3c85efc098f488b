#pragma once

// A browser's side of the console's event wire, for the benchmarks that
// drive a running VLWebServer as browsers do.

#include <httplib.h>

#include <cctype>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

namespace vl::bench {

// A form value as the browser's script sends it.
inline std::string Encode(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// A browser's hold on its session: the token and page number of the last
// answer, the page shown and its grid's keys.
class TConsoleBrowser {
  public:
    using Clock = std::chrono::steady_clock;
    virtual ~TConsoleBrowser() = default;

  protected:
    TConsoleBrowser(int port, std::string password)
        : client_("127.0.0.1", port), password_(std::move(password)) {
        client_.set_connection_timeout(10);
        client_.set_read_timeout(30);
    }

    // The login page, then the login onto the home page: its answer, or
    // nothing when either failed.
    std::string LogIn() {
        auto t0 = Clock::now();
        auto res = client_.Get("/");
        Record("page", t0, res ? res->status : -1);
        if (!res || res->status != 200 || !Take(res->body)) {
            return {};
        }
        t0 = Clock::now();
        auto login =
            Post("ButLogin", "", "&v.EditLoginUserName=Admin&v.EditLoginPWD=" + Encode(password_));
        Record("login", t0, login ? login->status : -1);
        if (!login || login->status != 200 || !Take(login->body) ||
            login->body.find("FormChart") == std::string::npos) {
            return {};
        }
        return login->body;
    }

    virtual void Record(const std::string& kind, Clock::time_point t0, int status) = 0;

    bool Take(const std::string& body) {
        static const std::regex form(R"re(class=\\?"vl-form\\?" id=\\?"(\w+))re");
        static const std::regex key(R"re(data-key=\\?"([^"\\]+))re");
        static const std::regex token(R"re(vl_token\\?" value=\\?"([0-9a-f]{32}))re");
        static const std::regex page(R"re(vl_page\\?" value=\\?"([0-9]+))re");
        std::smatch m;
        if (std::regex_search(body, m, token)) {
            token_ = m[1];
        }
        if (std::regex_search(body, m, page)) {
            page_ = m[1];
        }
        if (std::regex_search(body, m, form)) {
            form_ = m[1];
            keys_.clear();
            for (std::sregex_iterator it(body.begin(), body.end(), key), end; it != end; ++it) {
                if ((*it)[1] != "new")
                    keys_.push_back((*it)[1]);
            }
        }
        return !token_.empty();
    }

    httplib::Result Post(const std::string& event, const std::string& arg,
                         const std::string& values, const std::string& page = "") {
        std::string body =
            "token=" + token_ + "&page=" + (page.empty() ? page_ : page) + "&event=" + event;
        if (!arg.empty()) {
            body += "&arg=" + Encode(arg);
        }
        body += values;
        return client_.Post("/event", body, "text/plain; charset=utf-8");
    }

    httplib::Client client_;
    std::string password_;
    std::string token_, page_, form_;
    std::vector<std::string> keys_;  // of the grid page shown
};

}  // namespace vl::bench
