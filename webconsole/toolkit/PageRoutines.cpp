/*
 * Routines the pages share: splitting and replacing text through the common text routines, the
 * console folder, and moving a chart made by the server into a session resource. LoadServerPicture
 * checks the name and the connection. FetchServerPicture downloads the file under a size cap and
 * deletes it on the server. ShowServerPicture registers the bytes under a new session address.
 */
#include "webconsole/toolkit/PageRoutines.h"

#include <algorithm>
#include <cctype>

#include "client/FtpClient.h"
#include "webconsole/toolkit/Alerts.h"
#include "webconsole/toolkit/ConsoleConfig.h"
#include "webconsole/toolkit/IWControls.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {

TStringList SplitWideString(const std::string& s, const std::string& d) {
    return SplitString(s, d);
}

void JoinWideStrings(const TStringList& list, const std::string& d, std::string& out) {
    out = JoinStrings(list, d);
}

void WideReplaceAll(std::string& s, const std::string& o, const std::string& n) {
    // An empty string is left as it is; otherwise, for example, "a,b" with "," replaced by ";"
    // becomes "a;b" through split and join.
    if (s.empty()) {
        return;
    }
    JoinWideStrings(SplitWideString(s, o), n, s);
}

std::string GetAppPath(const TIWUserSession& session) {
    return session.Config().AppPath;
}

bool IsChartName(const std::string& name) {
    // Example: 32 hexadecimal digits plus ".png" make 36 characters; ends_with covers the last
    // four, so only the first 32 are scanned.
    if (name.size() != 36 || !name.ends_with(".png")) {
        return false;
    }
    return std::all_of(name.begin(), name.begin() + 32,
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

std::string FetchServerPicture(TFtpClient& ftp, const std::string& name) {
    if (!IsChartName(name)) {
        throw TPageError("not a chart picture: " + name);
    }
    std::string bytes;
    const std::uint64_t max = ftp.MaxGet;
    // The client's cap is lowered for this fetch and restored on both paths, so later transfers
    // keep their own cap.
    ftp.MaxGet = kMaxChartBytes;
    try {
        bytes = ftp.Get(name);
    } catch (...) {
        ftp.MaxGet = max;
        // Not left on the server when it can still be deleted.
        try {
            ftp.Delete(name);
        } catch (const std::exception&) {
        }
        throw;
    }
    ftp.MaxGet = max;
    // The delete comes before the signature check, so a rejected file is removed from the server
    // too.
    ftp.Delete(name);
    if (!bytes.starts_with("\x89PNG\r\n\x1a\n")) {
        throw TPageError("not a PNG picture: " + name);
    }
    return bytes;
}

void ShowServerPicture(TIWUserSession& session, TIWImage& image, std::string bytes) {
    TSessionResource picture;
    picture.ContentType = "image/png";
    picture.Bytes = std::move(bytes);
    image.Source = session.AddResource(std::move(picture));
}

void LoadServerPicture(TIWUserSession& session, TIWImage& image, const std::string& name) {
    // Every call starts from an empty image, so a failure never leaves an
    // older chart in place of this one.
    image.Source.clear();
    if (name.empty()) {
        return;
    }
    if (!IsChartName(name)) {
        throw TPageError("not a chart picture: " + name);
    }
    // A lost session connection is reported before any FTP client is asked for.
    if (!session.FServerConn) {
        throw TPageError(kServerLostAlert);
    }
    ShowServerPicture(session, image, FetchServerPicture(session.FtpClient(), name));
}

}  // namespace vl
