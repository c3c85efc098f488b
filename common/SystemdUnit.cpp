/*
 * Builds the text of a systemd service unit from a TSystemdUnit, and writes or removes its file.
 * SystemdUnitText lays out the Unit, Service and Install sections in a fixed order, quoting the
 * executable path and the VL_HOME assignment. InstallSystemdUnit writes that text to a sibling
 * .tmp file and renames it over the target, so the target holds the old or the new whole text.
 * Install and uninstall both answer with a line for the operator that names the service.
 */
#include "common/SystemdUnit.h"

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
    // A line break would end the unit line early, so it is refused rather than quoted.
    if (word.find_first_of("\n\r") != std::string::npos) {
        throw std::invalid_argument("a path with a line break cannot go into a unit: " + word);
    }
    std::string text = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\') {
            text += '\\';
        }
        // systemd expands % specifiers, so % is doubled. For example, a%b"c becomes "a%%b\"c".
        text += c == '%' ? std::string("%%") : std::string(1, c);
    }
    return text + "\"";
}

std::string Named(const TSystemdUnit& unit) {
    return "Service \"" + unit.ServiceName + "\"";
}

}  // namespace

std::string SystemdUnitFolder() {
    const char* dir = std::getenv("VL_SYSTEMD_DIR");
    // An empty VL_SYSTEMD_DIR counts as unset.
    return dir != nullptr && *dir != '\0' ? dir : "/etc/systemd/system";
}

std::string SystemdUnitText(const TSystemdUnit& unit, const std::string& exePath,
                            const std::string& home) {
    std::string text = "[Unit]\nDescription=" + unit.Description;
    // network-online.target always comes first; the unit's own After units follow after a space.
    text += "\nAfter=network-online.target";
    if (!unit.After.empty()) {
        text += " " + unit.After;
    }
    text += "\nWants=network-online.target\n\n[Service]\nType=simple\nExecStart=";
    text += Quoted(exePath) + "\n";
    if (!home.empty()) {
        // The whole assignment is quoted so a home with spaces stays one assignment, for example
        // Environment="VL_HOME=/opt/vl".
        text += "Environment=" + Quoted("VL_HOME=" + home) + "\n";
    }
    // These lines are written as given, without quoting.
    for (const std::string& line : unit.ServiceLines) {
        text += line + "\n";
    }
    text += "Restart=on-failure\nKillSignal=SIGTERM\n\n[Install]\nWantedBy=multi-user.target\n";
    return text;
}

std::string InstallSystemdUnit(const TSystemdUnit& unit, const std::string& file,
                               const std::string& exePath, const std::string& home) {
    const std::string text = SystemdUnitText(unit, exePath, home);
    const std::string temp = file + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        // Checking the stream after the flush catches a failed open as well as a failed write.
        if (!out) {
            throw std::runtime_error("cannot write " + temp + ": " + std::strerror(errno));
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, file, ec);
    if (ec) {
        // The temporary file is removed so a failed install leaves no .tmp behind.
        std::filesystem::remove(temp, ec);
        throw std::runtime_error("cannot write " + file + ": " + ec.message());
    }
    return Named(unit) + " installed as " + file +
           "; run 'systemctl daemon-reload' and 'systemctl enable --now " + unit.UnitName + "'.";
}

std::string UninstallSystemdUnit(const TSystemdUnit& unit, const std::string& file) {
    std::error_code ec;
    // remove answers false both when the file is absent (ec clear) and on failure (ec set); ec
    // tells the two apart.
    if (!std::filesystem::remove(file, ec)) {
        if (ec) {
            throw std::runtime_error("cannot remove " + file + ": " + ec.message());
        }
        return Named(unit) + " was not installed (" + file + ").";
    }
    return Named(unit) + " removed (" + file + "); run 'systemctl daemon-reload'.";
}

}  // namespace vl
