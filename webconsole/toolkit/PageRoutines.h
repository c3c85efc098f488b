#pragma once

// Routines the pages share.

#include <cstdint>
#include <exception>
#include <string>

#include "common/TextRoutines.h"

namespace vl {

class TFtpClient;
class TIWImage;
class TIWUserSession;

TStringList SplitWideString(const std::string& s, const std::string& d);
void JoinWideStrings(const TStringList& list, const std::string& d, std::string& out);
void WideReplaceAll(std::string& s, const std::string& o, const std::string& n);
// The console's folder: Files/ and Logs/ are below it.
std::string GetAppPath(const TIWUserSession& session);

// A chart the server left in PicTemp: fetched by the session's FTP client into
// memory (at most kMaxChartBytes), deleted on the server, shown by the image
// from a new session address. The image is emptied first, so an empty name,
// a bad name (not 32 hexadecimal digits and ".png": TPageError), a failed
// transfer (TFtpError) or bytes that are no PNG (TPageError) leave it empty.
inline constexpr std::uint64_t kMaxChartBytes = 1024 * 1024;
void LoadServerPicture(TIWUserSession& session, TIWImage& image, const std::string& name);
// Its two halves, for a fetch on another connection (a long work's): the
// checked, capped fetch and delete (the bytes of a PNG, or the errors above),
// and the showing under a new session address.
std::string FetchServerPicture(TFtpClient& ftp, const std::string& name);
void ShowServerPicture(TIWUserSession& session, TIWImage& image, std::string bytes);
bool IsChartName(const std::string& name);

}  // namespace vl
