#include "webconsole/toolkit/Alerts.h"

#include <string_view>
#include <utility>

#include "client/FtpClient.h"
#include "client/RemoteConnection.h"
#include "webconsole/toolkit/IWControls.h"

namespace vl {

namespace {

constexpr const char* kSeeLog = "原因已写入控制台的日志。";

}  // namespace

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
        {"Not connected to the server", "没有连接到服务器，请重新登录。"},
        {"The connection to the server was lost", "与服务器的连接已断开，请重试。"},
        {"The server did not answer in time", "服务器没有及时应答，请重试。"},
        {"Cannot connect to ", "无法连接服务器，请确认服务端已经启动。"},
        {"Cannot find ", "找不到服务器，请检查控制台的服务器设置。"},
    };
    for (const auto& [english, chinese] : known) {
        if (what.starts_with(english)) {
            return chinese;
        }
    }
    return "与服务器的连接出错，请重试。";
}

TAlertText AlertOf(const std::exception& error) {
    const std::string what = error.what();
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
