/*
 * Helpers for the shared settings: content paths made to end in one slash, a copy of the start-up
 * settings for the server's classes, and the administrator password hash. The hash converts salt
 * and password from UTF-8 to GBK with iconv, one character at a time, then takes their MD5 through
 * OpenSSL and writes it as hexadecimal.
 */
#include "server/base/Constant.h"

#include <iconv.h>
#include <openssl/evp.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "common/EventLogs.h"
#include "server/base/EventIds.h"

namespace vl {

std::string ContentPathWithSlash(const std::string& path) {
    if (path.empty() || path.back() == '/') {
        return path;
    }
    return path + "/";
}

std::string ResolveContentPath(const std::string& contentPath, const std::string& appPath) {
    // An absolute path is kept as it is. A relative one is joined to appPath, which must end in
    // "/": "content" with "/opt/vl/" gives "/opt/vl/content/".
    if (contentPath.empty() || contentPath.front() == '/') {
        return ContentPathWithSlash(contentPath);
    }
    return ContentPathWithSlash(appPath + contentPath);
}

TSharedSettings BuildSharedSettings(const TConnData& data) {
    TSharedSettings shared;
    // Any exception raised while copying is logged with kEvtSharedSettings. Fields set before it
    // keep their values, and the rest stay at their defaults.
    try {
        shared.DBType = data.DBType;
        shared.PrintContentPath = ContentPathWithSlash(data.PrintContentPath);
        shared.AppServerPort = data.AppServerPort;
        shared.FtpServerPort = data.FtpServerPort;
        shared.HttpServerPort = data.HttpServerPort;
    } catch (const std::exception& e) {
        WriteErrorLog(kEvtSharedSettings, e.what());
    }
    return shared;
}

std::string ToGbk(const std::string& utf8) {
    // The converter is opened on each call and closed before returning.
    iconv_t cd = iconv_open("CP936", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error("no GBK conversion on this system");
    }
    std::string out;
    char buffer[8];
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    while (inLeft > 0) {
        char* o = buffer;
        size_t oLeft = sizeof buffer;
        // One character at a time, so one that GBK lacks is replaced alone.
        size_t len = 1;
        // The length comes from the lead byte alone: 0xC3 gives 2 bytes, 0xE4 gives 3 and 0xF0
        // gives 4. A stray continuation byte such as 0xA9 counts as 1 byte, so it fails on its
        // own.
        unsigned char lead = static_cast<unsigned char>(*in);
        if (lead >= 0xF0)
            len = 4;
        else if (lead >= 0xE0)
            len = 3;
        else if (lead >= 0xC0)
            len = 2;
        // A sequence cut short by the end of the text is passed as far as it goes and fails as a
        // single character.
        len = std::min(len, inLeft);
        char* charIn = in;
        size_t charLeft = len;
        if (iconv(cd, &charIn, &charLeft, &o, &oLeft) == static_cast<size_t>(-1)) {
            // Resets the converter's state after a failed character so the next one starts clean.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            out += '?';
        } else {
            out.append(buffer, o - buffer);
        }
        in += len;
        inLeft -= len;
    }
    iconv_close(cd);
    return out;
}

std::string HashPassword(const std::string& password, const std::string& salt) {
    // The salt comes first and the password second; each is converted separately.
    std::string text = ToGbk(salt) + ToGbk(password);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    static const char* digits = "0123456789ABCDEF";
    std::string hex;
    // Each digest byte gives two upper-case digits, high nibble first: 0xA5 becomes "A5". MD5's 16
    // bytes give 32 digits.
    for (unsigned i = 0; i < size; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

}  // namespace vl
