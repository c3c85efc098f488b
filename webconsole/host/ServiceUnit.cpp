/*
 * Gives the web server's systemd unit to the shared systemd routines: one unit description feeds
 * the unit file's path, its text, the install and the uninstall, each passed straight to the
 * common routine.
 */
#include "webconsole/host/ServiceUnit.h"

#include "common/SystemdUnit.h"

namespace vl {

namespace {

// A fresh value on each call, so all four public routines describe the same unit.
TSystemdUnit WebUnit() {
    return {"VellumarkWebServer", "vellumark-web", "Vellumark Web Server", "vellumark.service", {}};
}

}  // namespace

std::string WebServiceUnitFile() {
    return SystemdUnitFolder() + "/vellumark-web.service";
}

std::string WebServiceUnitText(const std::string& exePath, const std::string& home) {
    return SystemdUnitText(WebUnit(), exePath, home);
}

std::string InstallWebService(const std::string& exePath, const std::string& home) {
    return InstallSystemdUnit(WebUnit(), WebServiceUnitFile(), exePath, home);
}

std::string UninstallWebService() {
    return UninstallSystemdUnit(WebUnit(), WebServiceUnitFile());
}

}  // namespace vl
