#pragma once

// What the administrator reads when something fails: one sentence in the
// console's language. The libraries' and the server's own texts (English,
// addresses, system errors) go to the console's log instead.

#include <exception>
#include <string>

namespace vl {

// Event id of the console's page errors in its log.
constexpr int kEvtPageError = 5201;

struct TAlertText {
    std::string Alert;   // shown to the administrator
    std::string Detail;  // for the log; empty: nothing to log
};

// The alert of an error a page's event or a page's making raised.
TAlertText AlertOf(const std::exception& error);

// The alert for a lost or missing server connection.
std::string ConnectionAlert(const std::exception& error);

// Whether a text holds Chinese (a text written for the administrator).
bool HasChinese(const std::string& text);

}  // namespace vl
