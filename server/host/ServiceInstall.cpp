/*
 * Builds one description of the server's systemd unit and passes it to the shared systemd helpers.
 * The text that is shown, the file that install writes and the file that uninstall removes all
 * come from ServerUnit, so they cannot drift apart. TServiceUnit supplies only the folder and the
 * file path.
 */
#include "server/host/ServiceInstall.h"

#include "common/SystemdUnit.h"
#include "server/host/ServerContainerUnit1.h"

namespace vl {

namespace {

TSystemdUnit ServerUnit() {
    // Every held agent connection is a descriptor: 10,000 agents with room
    // for FTP sessions, database files and snapshots.
    return {TVellumark::kName,
            "vellumark",
            TVellumark::kDisplayName,
            "mariadb.service",
            {"LimitNOFILE=65536"}};
}

}  // namespace

TServiceUnit TServiceUnit::Default() {
    TServiceUnit unit;
    unit.Folder = SystemdUnitFolder();
    // Install and uninstall read only FileName, so a caller who changes Folder must also rebuild
    // FileName.
    unit.FileName = unit.Folder + "/vellumark.service";
    return unit;
}

std::string ServiceUnitText(const std::string& exePath, const std::string& home) {
    return SystemdUnitText(ServerUnit(), exePath, home);
}

std::string InstallService(const TServiceUnit& unit, const std::string& exePath,
                           const std::string& home) {
    return InstallSystemdUnit(ServerUnit(), unit.FileName, exePath, home);
}

std::string UninstallService(const TServiceUnit& unit) {
    return UninstallSystemdUnit(ServerUnit(), unit.FileName);
}

}  // namespace vl
