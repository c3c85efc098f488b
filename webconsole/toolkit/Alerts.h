#pragma once

// What the administrator reads when something fails: one sentence in the
// console's language. The libraries' and the server's own texts (English,
// addresses, system errors) go to the console's log instead.

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace vl {

class TLogsWriter;

// Event id of the console's page errors in its log.
constexpr int kEvtPageError = 5201;

struct TAlertText {
    std::string Alert;   // shown to the administrator
    std::string Detail;  // for the log; empty: nothing to log
};

// The alert of an error a page's event or a page's making raised.
TAlertText AlertOf(const std::exception& error);

// What a lost server is called everywhere: the session's login stays good,
// so the same page works again once the server is back (no new login).
inline constexpr const char* kServerLostAlert = "无法连接监控服务端";

// The alert for a lost or missing server connection.
std::string ConnectionAlert(const std::exception& error);

// The changes the server refused (its own messages, English or Chinese),
// one Chinese line each: a field's bound names its column (titleOf: a
// field's column title, empty when none). The English messages also go to
// log (kEvtPageError) after where ("page UserForm").
std::string RefusedChangesText(const std::vector<std::string>& serverTexts,
                               const std::function<std::string(const std::string&)>& titleOf,
                               const TLogsWriter& log, const std::string& where);

// Whether a text holds Chinese (a text written for the administrator).
bool HasChinese(const std::string& text);

}  // namespace vl
