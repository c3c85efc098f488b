/*
 * Reads Config.ini from the program folder into a TConnData, filling each field from its key or
 * from its default. The two helpers check the port keys and the passive port range. On a bad value
 * they push a TSettingsFault when the caller passes a list, and they keep 0. An unreadable file
 * adds a fatal fault, but reading goes on, so every field takes its default. Console addresses are
 * parsed one at a time; a bad one is written to the error log and left out.
 */
#include "server/base/ConnDataClass.h"

#include <algorithm>

#include <boost/asio/ip/address.hpp>

#include "common/EventLogs.h"
#include "common/IniFiles.h"
#include "common/TextRoutines.h"
#include "server/base/EventIds.h"

namespace vl {

namespace {

// A port key: a missing key gives 0; a value that is no port number is a fault.
int ReadPort(const TIniFile& ini, const char* key, bool fatal,
             std::vector<TSettingsFault>* faults) {
    const std::string text = ini.ReadString("Port", key, "");
    int value = 0;
    // An empty text stays 0 and gives no fault. TryStrToInt rejects "abc", and the range test
    // rejects -1 and 70000. 0 itself passes and stands for a free port.
    if (text.empty() || (TryStrToInt(text, value) && value >= 0 && value <= 65535)) {
        return value;
    }
    if (faults != nullptr) {
        faults->push_back({ini.FileName() + ": [Port] " + key + "=" + text +
                               " is not a port number: write a number from 1 to 65535 (0 takes "
                               "a free port)" +
                               (fatal ? "" : "; it is unused, 0 is kept"),
                           fatal});
    }
    // The fatal and the non-fatal case both answer 0; the flag only marks how serious the fault
    // is.
    return 0;
}

// [Ftp] PassivePorts: "low-high" (or one port); empty leaves any free port.
// Anything else is told and left at any free port.
void ReadPortRange(const TIniFile& ini, int& low, int& high, std::vector<TSettingsFault>* faults) {
    const std::string text = ini.ReadString("Ftp", "PassivePorts", "");
    if (text.empty()) {
        return;
    }
    // For " 50000 - 50009 " the dash splits the text into two trimmed halves, 50000 and 50009.
    // With no dash, both halves are the whole text, so "50000" gives the one-port range
    // 50000-50000.
    const std::size_t dash = text.find('-');
    const std::string first(Trim(text.substr(0, dash)));
    const std::string last(dash == std::string::npos ? first : Trim(text.substr(dash + 1)));
    int a = 0, b = 0;
    // This rejects 0 as the low port, a low port above the high one (50010-50000), a high port
    // above 65535, and halves that are not numbers. In those cases low and high keep the values
    // the caller gave.
    if (TryStrToInt(first, a) && TryStrToInt(last, b) && a >= 1 && a <= b && b <= 65535) {
        low = a;
        high = b;
        return;
    }
    if (faults != nullptr) {
        faults->push_back({ini.FileName() + ": [Ftp] PassivePorts=" + text +
                               " is not a port range: write low-high, e.g. 50000-50099, ports "
                               "from 1 to 65535; passive connections take any free port",
                           false});
    }
}

}  // namespace

TConnData LoadConnData(const std::string& appPath, std::vector<TSettingsFault>* faults) {
    TConnData data;
    TIniFile ini(appPath + "Config.ini");
    // Reading goes on after this fault; the ReadString calls below then give their defaults.
    if (!ini.Error().empty() && faults != nullptr) {
        faults->push_back({"cannot read the settings file " + ini.Error() +
                               ": write it (packaging/Config.ini is a sample, docs/deploy.md "
                               "tells every key) or name its folder with VL_HOME",
                           true});
    }
    data.ConnectString = ini.ReadString("DataBase", "ConnectString", "");
    data.DBType = ini.ReadString("DataBase", "DBType", "");
    data.AppServerPort = ReadPort(ini, "AppServerPort", true, faults);
    data.FtpServerPort = ReadPort(ini, "FtpServerPort", true, faults);
    data.HttpServerPort = ReadPort(ini, "HttpServerPort", false, faults);
    data.PrintContentPath = ini.ReadString("PrintContent", "Path", "");
    data.PasswordSalt = ini.ReadString("Security", "PasswordSalt", kDefaultPasswordSalt);
    data.ClientUserName = ini.ReadString("Security", "ClientUserName", kDefaultClientUserName);
    data.ClientPassword = ini.ReadString("Security", "ClientPassword", "");
    data.FtpPassword = ini.ReadString("Ftp", "Password", "");
    data.ConsoleKey = ini.ReadString("Security", "ConsoleKey", "");
    data.FtpConsolePassword = ini.ReadString("Ftp", "ConsolePassword", "");
    ReadPortRange(ini, data.FtpPassiveLow, data.FtpPassiveHigh, faults);
    // A zero or negative timeout becomes 1 second.
    data.FtpIdleTimeout = std::max(1, ini.ReadInteger("Ftp", "IdleTimeout", 300));
    const std::string consoles = ini.ReadString("Security", "ConsoleAddresses", "");
    // Only a non-empty key replaces the default loopback pair. When every listed item is rejected,
    // the list ends up empty.
    if (!consoles.empty()) {
        data.ConsoleAddresses.clear();
        for (const std::string& item : SplitString(consoles, ",")) {
            boost::system::error_code ec;
            const auto address = boost::asio::ip::make_address(Trim(item), ec);
            if (ec) {
                WriteErrorLog(kEvtLoadSettings, "[Security] ConsoleAddresses: \"" +
                                                    std::string(Trim(item)) +
                                                    "\" is not an IP address, left out");
            } else {
                // The address is stored in the form to_string gives, not as it was written.
                data.ConsoleAddresses.push_back(address.to_string());
            }
        }
    }
    return data;
}

}  // namespace vl
