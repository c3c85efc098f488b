#pragma once

#include <memory>
#include <stdexcept>

#include "webconsole/tests/WebFixture.h"
#include "webconsole/toolkit/ConsoleConfig.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl::test {

// A console session in this process, logged in to the fixture's VLServer as
// its administrator (VL_INI_DIR must name the fixture's VL.ini). The session
// keeps a reference to config, which gets the fixture's FTP password.
inline std::unique_ptr<TIWUserSession> LoggedInSession(TConsoleConfig& config) {
    config.Logins.FtpPassword = kWebFtpPassword;
    auto session = std::make_unique<TIWUserSession>(config, "t", "r");
    session->FServerConn->SQLConn.Params["User_Name"] = "Admin";
    session->FServerConn->SQLConn.Params["PassWord"] = "secret";
    if (!session->CheckServerOnLine()) {
        throw std::runtime_error("the session cannot log in: " + session->FServerConn->ConnError);
    }
    return session;
}

}  // namespace vl::test
