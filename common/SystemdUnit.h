#pragma once

#include <string>
#include <vector>

namespace vl {

// The systemd service unit of one of the system's programs.
struct TSystemdUnit {
    std::string ServiceName;  // as the operator knows it: "Vellumark"
    std::string UnitName;     // the file's name without ".service": "vellumark"
    std::string Description;
    std::string After;                      // units started before it, besides the network
    std::vector<std::string> ServiceLines;  // more lines of [Service]
};

// VL_SYSTEMD_DIR, else /etc/systemd/system.
std::string SystemdUnitFolder();

// The unit's text for the program at exePath; home is written as VL_HOME when
// not empty. Throws std::invalid_argument for a path systemd cannot hold.
std::string SystemdUnitText(const TSystemdUnit& unit, const std::string& exePath,
                            const std::string& home);

// Write (through a temporary file) or remove the unit's file; the answer is a
// line for the operator. Throws std::runtime_error when the file cannot be
// written or removed.
std::string InstallSystemdUnit(const TSystemdUnit& unit, const std::string& file,
                               const std::string& exePath, const std::string& home);
std::string UninstallSystemdUnit(const TSystemdUnit& unit, const std::string& file);

}  // namespace vl
