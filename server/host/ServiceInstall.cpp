#include "server/host/ServiceInstall.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "server/host/ServerContainerUnit1.h"

namespace vl {

namespace {

// systemd's quoting: the whole word in double quotes, with \ and " escaped.
std::string Quoted(const std::string& word) {
    if (word.find_first_of("\n\r") != std::string::npos) {
        throw std::invalid_argument("a path with a line break cannot go into a unit: " + word);
    }
    std::string text = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\') {
            text += '\\';
        }
        text += c == '%' ? std::string("%%") : std::string(1, c);
    }
    return text + "\"";
}

}  // namespace

TServiceUnit TServiceUnit::Default() {
    const char* dir = std::getenv("VL_SYSTEMD_DIR");
    TServiceUnit unit;
    unit.Folder = dir != nullptr && *dir != '\0' ? dir : "/etc/systemd/system";
    unit.FileName = unit.Folder + "/vellumark.service";
    return unit;
}

std::string ServiceUnitText(const std::string& exePath, const std::string& home) {
    std::string text = "[Unit]\nDescription=" + std::string(TVellumark::kDisplayName) +
                       "\nAfter=network-online.target mariadb.service\n"
                       "Wants=network-online.target\n\n"
                       "[Service]\nType=simple\nExecStart=" +
                       Quoted(exePath) + "\n";
    if (!home.empty()) {
        text += "Environment=" + Quoted("VL_HOME=" + home) + "\n";
    }
    // Every held agent connection is a descriptor: 10,000 agents with room
    // for FTP sessions, database files and snapshots.
    text += "LimitNOFILE=65536\n";
    text += "Restart=on-failure\nKillSignal=SIGTERM\n\n[Install]\nWantedBy=multi-user.target\n";
    return text;
}

std::string InstallService(const TServiceUnit& unit, const std::string& exePath,
                           const std::string& home) {
    std::string text = ServiceUnitText(exePath, home);
    std::string temp = unit.FileName + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            throw std::runtime_error("cannot write " + temp + ": " + std::strerror(errno));
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, unit.FileName, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        throw std::runtime_error("cannot write " + unit.FileName + ": " + ec.message());
    }
    return "Service \"" + std::string(TVellumark::kName) + "\" installed as " + unit.FileName +
           "; run 'systemctl daemon-reload' and 'systemctl enable --now vellumark'.";
}

std::string UninstallService(const TServiceUnit& unit) {
    std::error_code ec;
    if (!std::filesystem::remove(unit.FileName, ec)) {
        if (ec) {
            throw std::runtime_error("cannot remove " + unit.FileName + ": " + ec.message());
        }
        return "Service \"" + std::string(TVellumark::kName) + "\" was not installed (" +
               unit.FileName + ").";
    }
    return "Service \"" + std::string(TVellumark::kName) + "\" removed (" + unit.FileName +
           "); run 'systemctl daemon-reload'.";
}

}  // namespace vl
