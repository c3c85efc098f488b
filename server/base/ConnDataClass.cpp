#include "server/base/ConnDataClass.h"

#include <boost/asio/ip/address.hpp>
#include <exception>

#include "common/EventLogs.h"
#include "common/IniFiles.h"
#include "common/TextRoutines.h"
#include "server/base/EventIds.h"

namespace vl {

TConnData LoadConnData(const std::string& appPath) {
    TConnData data;
    try {
        TIniFile ini(appPath + "Config.ini");
        if (!ini.Error().empty()) {
            WriteErrorLog(kEvtLoadSettings,
                          "Config.ini could not be read, defaults used: " + ini.Error());
        }
        data.ConnectString = ini.ReadString("DataBase", "ConnectString", "");
        data.DBType = ini.ReadString("DataBase", "DBType", "");
        data.AppServerPort = ini.ReadInteger("Port", "AppServerPort", 0);
        data.FtpServerPort = ini.ReadInteger("Port", "FtpServerPort", 0);
        data.HttpServerPort = ini.ReadInteger("Port", "HttpServerPort", 0);
        data.PrintContentPath = ini.ReadString("PrintContent", "Path", "");
        data.PasswordSalt = ini.ReadString("Security", "PasswordSalt", kDefaultPasswordSalt);
        data.ClientUserName = ini.ReadString("Security", "ClientUserName", kDefaultClientUserName);
        data.ClientPassword = ini.ReadString("Security", "ClientPassword", "");
        data.FtpPassword = ini.ReadString("Ftp", "Password", "");
        const std::string consoles = ini.ReadString("Security", "ConsoleAddresses", "");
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
                    data.ConsoleAddresses.push_back(address.to_string());
                }
            }
        }
    } catch (const std::exception& e) {
        WriteErrorLog(kEvtLoadSettings, e.what());
    }
    return data;
}

}  // namespace vl
