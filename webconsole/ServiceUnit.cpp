/*
 * Writes and removes the systemd unit file of the web server. The file path comes from
 * VL_SYSTEMD_DIR, or the default systemd directory when that is empty. The unit text quotes
 * ExecStart and adds VL_HOME as an environment variable when a home is given. Install replaces the
 * file through a temporary file and a rename. Both operations return a message for the user and
 * throw on failure.
 */
#include "webconsole/ServiceUnit.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace vl {

namespace {

// systemd's quoting: the whole word in double quotes, with \ and " escaped.
std::string Quoted(const std::string& word) {
    // A line break would end the directive early, so such paths are rejected.
    if (word.find_first_of("\n\r") != std::string::npos) {
        throw std::invalid_argument("a path with a line break cannot go into a unit: " + word);
    }
    std::string text = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\') {
            text += '\\';
        }
        // systemd expands % specifiers, so each % is doubled: /opt/a%b becomes "/opt/a%%b".
        text += c == '%' ? std::string("%%") : std::string(1, c);
    }
    return text + "\"";
}

}  // namespace

std::string WebServiceUnitFile() {
    const char* dir = std::getenv("VL_SYSTEMD_DIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/etc/systemd/system") +
           "/vellumark-web.service";
}

std::string WebServiceUnitText(const std::string& exePath, const std::string& home) {
    std::string text =
        "[Unit]\nDescription=Vellumark Web Server\n"
        "After=network-online.target vellumark.service\nWants=network-online.target\n\n"
        "[Service]\nType=simple\nExecStart=" +
        Quoted(exePath) + "\n";
    if (!home.empty()) {
        // The whole assignment is quoted as one word, so a home path with spaces stays intact.
        text += "Environment=" + Quoted("VL_HOME=" + home) + "\n";
    }
    text += "Restart=on-failure\nKillSignal=SIGTERM\n\n[Install]\nWantedBy=multi-user.target\n";
    return text;
}

std::string InstallWebService(const std::string& exePath, const std::string& home) {
    const std::string file = WebServiceUnitFile();
    const std::string text = WebServiceUnitText(exePath, home);
    // The text is written to a .tmp file beside the target and then renamed, so the unit is never
    // read half-written. A failed rename deletes the temporary file.
    const std::string temp = file + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            throw std::runtime_error("cannot write " + temp + ": " + std::strerror(errno));
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, file, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        throw std::runtime_error("cannot write " + file + ": " + ec.message());
    }
    return "Service \"VellumarkWebServer\" installed as " + file +
           "; run 'systemctl daemon-reload' and 'systemctl enable --now vellumark-web'.";
}

std::string UninstallWebService() {
    const std::string file = WebServiceUnitFile();
    std::error_code ec;
    // remove returns false without an error code when the file is absent. That case is reported as
    // not installed rather than thrown.
    if (!std::filesystem::remove(file, ec)) {
        if (ec) {
            throw std::runtime_error("cannot remove " + file + ": " + ec.message());
        }
        return "Service \"VellumarkWebServer\" was not installed (" + file + ").";
    }
    return "Service \"VellumarkWebServer\" removed (" + file + "); run 'systemctl daemon-reload'.";
}

}  // namespace vl
