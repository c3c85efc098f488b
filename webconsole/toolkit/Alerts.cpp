/*
 * Turns failures into the single Chinese sentence an administrator reads, and keeps the original
 * English as a detail for the console's log. AlertOf picks the sentence by the error's dynamic
 * type, and connection errors go through ConnectionAlert's prefix table. Refused changes go
 * through RefusedChangesText, which rewrites the server's known English bound messages with the
 * column's title and logs each English message. HasChinese decides everywhere whether a text is
 * already written for the administrator and can be shown as it is.
 */
#include "webconsole/toolkit/Alerts.h"

#include <regex>
#include <string_view>
#include <utility>

#include "client/FtpClient.h"
#include "client/RemoteConnection.h"
#include "common/EventLogs.h"
#include "webconsole/toolkit/IWControls.h"

namespace vl {

namespace {

// Added to each alert whose English detail goes to the log instead.
constexpr const char* kSeeLog = "原因已写入控制台的日志。";

}  // namespace

// Bytes are checked in place without decoding UTF-8. Any lead byte E3..E9, or EF followed by
// BC..BF, counts as Chinese. The loop needs two bytes after the lead, so a text under three bytes
// never counts.
bool HasChinese(const std::string& text) {
    // UTF-8 of U+3000..U+9FFF and U+FF00..U+FFEF: lead bytes E3..E9 and EF BC..BF.
    for (size_t i = 0; i + 2 < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        const auto n = static_cast<unsigned char>(text[i + 1]);
        if ((b >= 0xE3 && b <= 0xE9) || (b == 0xEF && n >= 0xBC && n <= 0xBF)) {
            return true;
        }
    }
    return false;
}

std::string ConnectionAlert(const std::exception& error) {
    const std::string_view what = error.what();
    static const std::pair<const char*, const char*> known[] = {
        {"Not connected to the server", kServerLostAlert},
        {"The connection to the server was lost", kServerLostAlert},
        {"Cannot connect to ", kServerLostAlert},
        {"The server did not answer in time", "服务器没有及时应答，请重试。"},
        {"Cannot find ", "找不到服务器，请检查控制台的服务器设置。"},
    };
    // Prefixes are tried in table order and the first match wins. Any other text gets the general
    // connection sentence.
    for (const auto& [english, chinese] : known) {
        if (what.starts_with(english)) {
            return chinese;
        }
    }
    return "与服务器的连接出错，请重试。";
}

namespace {

// One refusal the server wrote in English, said in Chinese.
std::string RefusedChangeLine(const std::string& serverText,
                              const std::function<std::string(const std::string&)>& titleOf) {
    if (serverText == "the row was changed or deleted by another user") {
        return "这一行已被他人修改或删除，请重新查询。";
    }
    // The bounds the server's table writer checks, as it words them.
    static const std::regex field(R"(^The field \w+\.(\w+) holds (.*)$)");
    static const std::regex amount(R"(^an amount from (\S+) to (\S+), not (.*)$)");
    static const std::regex finite(R"(^a finite number, not .*$)");
    static const std::regex length(
        R"(^at most (\d+) (characters|bytes of text|bytes), not (\d+)$)");
    std::smatch f, m;
    if (std::regex_match(serverText, f, field)) {
        std::string title = titleOf ? titleOf(f[1].str()) : std::string();
        if (title.empty()) {
            title = f[1].str();
        }
        const std::string bound = f[2].str();
        if (std::regex_match(bound, m, amount)) {
            return title + "：只能是 " + m[1].str() + " 到 " + m[2].str() + " 之间的金额，" +
                   m[3].str() + " 超出了范围。";
        }
        if (std::regex_match(bound, m, finite)) {
            return title + "：必须是一个有限的数。";
        }
        if (std::regex_match(bound, m, length)) {
            // "characters" keeps its own unit, while both byte forms share one.
            const std::string unit = m[2].str() == "characters" ? " 个字符" : " 字节";
            return title + "：最多 " + m[1].str() + unit + "，输入了 " + m[3].str() + unit + "。";
        }
    }
    return std::string("服务器没有保存这个修改。") + kSeeLog;
}

}  // namespace

std::string RefusedChangesText(const std::vector<std::string>& serverTexts,
                               const std::function<std::string(const std::string&)>& titleOf,
                               const TLogsWriter& log, const std::string& where) {
    std::string text;
    for (const std::string& m : serverTexts) {
        if (!text.empty()) {
            text += "\n";
        }
        // A Chinese message is shown as it is and not logged. Each English one is rewritten and
        // logged after where.
        if (HasChinese(m)) {
            text += m;
            continue;
        }
        text += RefusedChangeLine(m, titleOf);
        log.WriteError(kEvtPageError, where + ": the server refused a change: " + m);
    }
    return text;
}

TAlertText AlertOf(const std::exception& error) {
    const std::string what = error.what();
    // The first matching type decides. A TPageError without Chinese, or any other exception, gets
    // the general sentence with what() as the detail.
    if (dynamic_cast<const TConnectionError*>(&error) != nullptr) {
        return {ConnectionAlert(error), what};
    }
    if (dynamic_cast<const TFtpError*>(&error) != nullptr) {
        return {std::string("与服务器的文件服务通信出错。") + kSeeLog, what};
    }
    if (dynamic_cast<const TRemoteError*>(&error) != nullptr) {
        // The server's own words for the administrator are shown as they are.
        constexpr std::string_view prefix = "Remote error: ";
        if (HasChinese(what)) {
            // A Chinese remote text loses its "Remote error: " prefix and has no detail, so
            // nothing is logged.
            return {what.starts_with(prefix) ? what.substr(prefix.size()) : what, {}};
        }
        return {std::string("服务器没有完成这个操作。") + kSeeLog, what};
    }
    if (dynamic_cast<const TPageError*>(&error) != nullptr && HasChinese(what)) {
        return {what, {}};
    }
    return {std::string("操作没有完成。") + kSeeLog, what};
}

}  // namespace vl
