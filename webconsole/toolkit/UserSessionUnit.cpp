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
      resourceKey_(std::move(resourceKey)),
      log_("Logs.txt", config.AppPath) {}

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

TRemoteConnection& TIWUserSession::Connection() {
    if (!FServerConn) {
        throw TPageError("Connection cannot be nil.  Make sure the connection has been opened.");
    }
    return *FServerConn->SQLConn.DBXConnection();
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
    // What the new page makes while it is built belongs to it.
    ++pageId_;
    try {
        next = factory(*this);
    } catch (const std::exception& e) {
        // The old page stays, with its resources; the new one's go.
        answer_.Alert = e.what();
        --pageId_;
        DropResources([this](int page) { return page > pageId_; });
        return;
    }
    form_ = std::move(next);
    DropResources([this](int page) { return page < pageId_; });
}

void TIWUserSession::Show(std::unique_ptr<TIWAppForm> form) {
    form_ = std::move(form);
    ++pageId_;
    DropResources([this](int page) { return page < pageId_; });
}

void TIWUserSession::Terminate() {
    terminated_ = true;
    answer_.Restart = true;
}

std::string PictureType(std::string_view bytes) {
    if (bytes.starts_with("\xFF\xD8\xFF")) {
        return "image/jpeg";
    }
    if (bytes.starts_with("\x89PNG\r\n\x1A\n")) {
        return "image/png";
    }
    if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) {
        return "image/gif";
    }
    if (bytes.size() >= 26 && bytes.starts_with("BM")) {
        return "image/bmp";
    }
    return {};
}

std::string TIWUserSession::AddResource(TSessionResource resource) {
    if (resource.AttachmentName.empty()) {
        resource.ContentType = PictureType(resource.Bytes);
        if (resource.ContentType.empty()) {
            return {};
        }
    }
    std::string id = RandomToken();
    std::lock_guard lock(resourcesMutex_);
    // A page shows a few pictures at a time: the oldest go first.
    while (resources_.size() >= kMaxResources) {
        resources_.erase(order_.front());
        order_.pop_front();
    }
    resources_[id] = TKept{std::move(resource), pageId_};
    order_.push_back(id);
    return "res/" + resourceKey_ + "/" + id;
}

void TIWUserSession::DropResources(const std::function<bool(int page)>& dead) {
    std::lock_guard lock(resourcesMutex_);
    std::erase_if(order_, [&](const std::string& id) {
        auto it = resources_.find(id);
        if (dead(it->second.Page)) {
            resources_.erase(it);
            return true;
        }
        return false;
    });
}

void TIWUserSession::DropResource(const std::string& address) {
    const std::string prefix = "res/" + resourceKey_ + "/";
    if (!address.starts_with(prefix)) {
        return;
    }
    const std::string id = address.substr(prefix.size());
    std::lock_guard lock(resourcesMutex_);
    if (resources_.erase(id) != 0) {
        std::erase(order_, id);
    }
}

bool TIWUserSession::FindResource(const std::string& id, TSessionResource& out) const {
    std::lock_guard lock(resourcesMutex_);
    auto it = resources_.find(id);
    if (it == resources_.end()) {
        return false;
    }
    out = it->second.Resource;
    return true;
}

size_t TIWUserSession::ResourceCount() const {
    std::lock_guard lock(resourcesMutex_);
    return resources_.size();
}

}  // namespace vl
