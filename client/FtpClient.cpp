#include "client/FtpClient.h"

#include <curl/curl.h>
#include <poll.h>

#include <algorithm>
#include <mutex>

namespace vl {

namespace {

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Answers of the server about one file; the control connection stays usable.
bool KeepsConnection(CURLcode code) {
    switch (code) {
        case CURLE_REMOTE_FILE_NOT_FOUND:
        case CURLE_FTP_COULDNT_RETR_FILE:
        case CURLE_REMOTE_ACCESS_DENIED:
        case CURLE_FILESIZE_EXCEEDED:
        case CURLE_WRITE_ERROR:
            return true;
        default:
            return false;
    }
}

// A name goes into a command line as it is (DELE), so it must not carry one.
void CheckName(const std::string& name) {
    if (name.empty() || name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        throw TFtpError("Not a file name: \"" + name + "\"");
    }
}

}  // namespace

// The easy handle runs in a multi handle of its own, which keeps the control
// connection between transfers. The handle stays added after a transfer so
// that CURLINFO_ACTIVESOCKET still finds that connection.
struct TFtpClient::Handle {
    CURL* curl = nullptr;
    CURLM* multi = nullptr;
    bool added = false;
    char error[CURL_ERROR_SIZE] = {};
    std::string body;
    std::uint64_t limit = 0;

    Handle() {
        GlobalInit();
        curl = curl_easy_init();
        multi = curl_multi_init();
        if (curl == nullptr || multi == nullptr) {
            curl_easy_cleanup(curl);
            curl_multi_cleanup(multi);
            throw TFtpError("libcurl could not make a handle");
        }
    }
    ~Handle() {
        if (added) {
            curl_multi_remove_handle(multi, curl);
        }
        curl_easy_cleanup(curl);
        curl_multi_cleanup(multi);  // sends QUIT and closes the connection
    }

    // curl_easy_perform's loop, except for how long it sleeps. libcurl 7.88
    // sometimes reads the passive-mode reply in the same step that sent EPSV
    // or PASV and then waits on nothing: its loop sleeps its whole second
    // before it connects the data stream. Here a wait that follows activity
    // lasts at most 1 ms and only quiet waits grow, up to that second.
    CURLcode Run() {
        if (added) {
            curl_multi_remove_handle(multi, curl);
            added = false;
        }
        if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
            return CURLE_OUT_OF_MEMORY;
        }
        added = true;
        int wait = 1;
        for (;;) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                return CURLE_RECV_ERROR;
            }
            if (running == 0) {
                break;
            }
            int ready = 0;
            if (curl_multi_poll(multi, nullptr, 0, wait, &ready) != CURLM_OK) {
                return CURLE_RECV_ERROR;
            }
            wait = ready > 0 ? 1 : std::min(wait * 2, 1000);
        }
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl) {
                return msg->data.result;
            }
        }
        return CURLE_RECV_ERROR;
    }

    static size_t Write(char* data, size_t size, size_t count, void* self) {
        auto* h = static_cast<Handle*>(self);
        size_t n = size * count;
        if (h->body.size() + n > h->limit) {
            return 0;  // ends the transfer with CURLE_WRITE_ERROR
        }
        h->body.append(data, n);
        return n;
    }
};

TFtpClient::TFtpClient() = default;

TFtpClient::~TFtpClient() {
    Disconnect();
}

void TFtpClient::Connect(const std::string& host, std::uint16_t port, const std::string& user,
                         const std::string& password) {
    Disconnect();
    auto handle = std::make_unique<Handle>();
    CURL* c = handle->curl;
    bool literalV6 = host.find(':') != std::string::npos;
    base_ = "ftp://" + (literalV6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/";
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, handle->error);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ConnectTimeout.count()));
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                     static_cast<long>((ResponseTimeout.count() + 999) / 1000));
    // A stalled transfer ends instead of holding the session's thread.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Handle::Write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, handle.get());
    handle_ = std::move(handle);
    // Logging in is the whole request: no file, no listing.
    curl_easy_setopt(c, CURLOPT_URL, base_.c_str());
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    try {
        Perform("FTP login to " + host + ":" + std::to_string(port));
    } catch (...) {
        Disconnect();
        throw;
    }
    connected_ = true;
}

void TFtpClient::Disconnect() {
    connected_ = false;
    handle_.reset();  // sends QUIT and closes the connection
}

bool TFtpClient::Connected() const {
    if (!connected_ || !handle_) {
        return false;
    }
    curl_socket_t s = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(handle_->curl, CURLINFO_ACTIVESOCKET, &s) != CURLE_OK ||
        s == CURL_SOCKET_BAD) {
        return false;
    }
    // An idle control connection has nothing to read: anything there is the
    // server closing it (end of stream, or a 421 before it).
    pollfd p{s, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

std::string TFtpClient::Url(const std::string& name) const {
    char* escaped = curl_easy_escape(handle_->curl, name.c_str(), static_cast<int>(name.size()));
    std::string url = base_ + (escaped != nullptr ? escaped : "");
    curl_free(escaped);
    return url;
}

std::string TFtpClient::Get(const std::string& name) {
    CheckName(name);
    if (!Connected()) {
        throw TFtpError("Not connected to the FTP server");
    }
    CURL* c = handle_->curl;
    std::string url = Url(name);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MaxGet));
    handle_->limit = MaxGet;
    Perform("FTP download of " + name);
    return std::move(handle_->body);
}

void TFtpClient::Delete(const std::string& name) {
    CheckName(name);
    if (!Connected()) {
        throw TFtpError("Not connected to the FTP server");
    }
    CURL* c = handle_->curl;
    // "*": a refused DELE must not make libcurl drop the control connection;
    // its reply code tells the outcome instead.
    curl_slist* quote = curl_slist_append(nullptr, ("*DELE " + name).c_str());
    curl_easy_setopt(c, CURLOPT_URL, base_.c_str());
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(c, CURLOPT_QUOTE, quote);
    long reply = 0;
    try {
        Perform("FTP delete of " + name);
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply);
    } catch (...) {
        curl_easy_setopt(c, CURLOPT_QUOTE, nullptr);
        curl_slist_free_all(quote);
        throw;
    }
    curl_easy_setopt(c, CURLOPT_QUOTE, nullptr);
    curl_slist_free_all(quote);
    if (reply / 100 != 2) {
        throw TFtpError("FTP delete of " + name + " failed: the server answered " +
                        std::to_string(reply));
    }
}

void TFtpClient::Perform(const std::string& what) {
    handle_->error[0] = '\0';
    handle_->body.clear();
    CURLcode code = handle_->Run();
    if (code == CURLE_OK) {
        return;
    }
    if (!KeepsConnection(code)) {
        connected_ = false;
    }
    std::string detail = handle_->error[0] != '\0' ? handle_->error : curl_easy_strerror(code);
    if (code == CURLE_LOGIN_DENIED) {
        throw TFtpLoginError(what + " failed: " + detail);
    }
    throw TFtpError(what + " failed: " + detail);
}

}  // namespace vl
