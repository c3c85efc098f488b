#include "webconsole/toolkit/UserSessionUnit.h"

#include <exception>

#include "common/RandomToken.h"
#include "webconsole/toolkit/ConsoleConfig.h"

namespace vl {

TIWUserSession::TIWUserSession(const TConsoleConfig& config, std::string token,
                               std::string resourceKey)
    : FServerConn(std::make_unique<TServerConn>(1, config.Logins)),
      config_(config),
      token_(std::move(token)),
      resourceKey_(std::move(resourceKey)) {}

TIWUserSession::~TIWUserSession() {
    form_.reset();
    FServerConn.reset();
}

bool TIWUserSession::CheckServerOnLine() {
    if (!FServerConn) {
        return false;
    }
    if (FServerConn->FtpClient.Connected() && !FServerConn->SQLConn.Connected()) {
        FServerConn->FtpClient.Disconnect();
    }
    return FServerConn->CheckServerOnLine();
}

std::string TIWUserSession::UserName() const {
    if (!FServerConn) {
        return {};
    }
    auto it = FServerConn->SQLConn.Params.find("User_Name");
    return it == FServerConn->SQLConn.Params.end() ? std::string() : it->second;
}

void TIWUserSession::SelectPrinter(const std::string& id, const std::string& name) {
    printerID_ = id;
    printerName_ = name;
    printerGroupID_.clear();
    printerGroupName_.clear();
}

void TIWUserSession::SelectPrinterGroup(const std::string& id, const std::string& name) {
    printerGroupID_ = id;
    printerGroupName_ = name;
    printerID_.clear();
    printerName_.clear();
}

void TIWUserSession::SelectUser(const std::string& id, const std::string& name) {
    userID_ = id;
    userName_ = name;
    groupID_.clear();
    groupName_.clear();
}

void TIWUserSession::SelectGroup(const std::string& id, const std::string& name) {
    groupID_ = id;
    groupName_ = name;
    userID_.clear();
    userName_.clear();
}

void TIWUserSession::Move(const TFormFactory& factory) {
    std::unique_ptr<TIWAppForm> next;
    try {
        next = factory(*this);
    } catch (const std::exception& e) {
        // The old page stays.
        answer_.Alert = e.what();
        return;
    }
    Show(std::move(next));
}

void TIWUserSession::Show(std::unique_ptr<TIWAppForm> form) {
    form_ = std::move(form);
    ++pageId_;
}

void TIWUserSession::Terminate() {
    terminated_ = true;
    answer_.Restart = true;
}

std::string TIWUserSession::AddResource(TSessionResource resource) {
    std::string id = RandomToken();
    std::lock_guard lock(resourcesMutex_);
    // A page shows a few pictures at a time: the oldest go first.
    while (resources_.size() >= kMaxResources) {
        resources_.erase(order_.front());
        order_.pop_front();
    }
    resources_[id] = std::move(resource);
    order_.push_back(id);
    return "res/" + resourceKey_ + "/" + id;
}

bool TIWUserSession::FindResource(const std::string& id, TSessionResource& out) const {
    std::lock_guard lock(resourcesMutex_);
    auto it = resources_.find(id);
    if (it == resources_.end()) {
        return false;
    }
    out = it->second;
    return true;
}

}  // namespace vl
