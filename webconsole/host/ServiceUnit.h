#pragma once

#include <string>

namespace vl {

// The systemd unit that runs VLWebServer as the service "VellumarkWebServer":
// VL_SYSTEMD_DIR (default /etc/systemd/system) + "/vellumark-web.service".
std::string WebServiceUnitFile();
// The unit's text for the program at exePath; home is written as VL_HOME when
// not empty. std::invalid_argument for a path systemd cannot hold.
std::string WebServiceUnitText(const std::string& exePath, const std::string& home);
// Answers a line for the operator; std::runtime_error when the file cannot be
// written or removed.
std::string InstallWebService(const std::string& exePath, const std::string& home);
std::string UninstallWebService();

}  // namespace vl
