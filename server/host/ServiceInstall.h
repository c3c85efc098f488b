#pragma once

#include <string>

namespace vl {

// The systemd unit that runs VLServer as the service "Vellumark".
struct TServiceUnit {
    std::string Folder;    // VL_SYSTEMD_DIR, else /etc/systemd/system
    std::string FileName;  // Folder + "/vellumark.service"

    static TServiceUnit Default();
};

// The unit's text for the program at exePath; home is written as VL_HOME when
// not empty. Throws std::invalid_argument for a path systemd cannot hold.
std::string ServiceUnitText(const std::string& exePath, const std::string& home);

// Write or remove the unit; the answer is a line for the operator. Throws
// std::runtime_error when the file cannot be written or removed.
std::string InstallService(const TServiceUnit& unit, const std::string& exePath,
                           const std::string& home);
std::string UninstallService(const TServiceUnit& unit);

}  // namespace vl
