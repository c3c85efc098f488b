/*
 * Turns the [Directory] section of an INI file into TDirectorySettings and reads the simple-bind
 * password from its own file. ReadDirectorySettings checks the Bind value and the fields a simple
 * bind needs. ReadPasswordFile opens the file, checks its type, owner, mode and size through the
 * open descriptor, reads at most 4096 bytes and strips one line ending. PasswordReader closes the
 * descriptor and zeroes the buffer on every exit, including each throw.
 */
#include "synctool/ldap/DirectorySettings.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace vl::sync {
namespace {

// ASCII-only case-insensitive equality: only a-z are folded, so "simple" matches "Simple" while
// other bytes must be identical.
bool SameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') {
            x = char(x - 'a' + 'A');
        }
        if (y >= 'a' && y <= 'z') {
            y = char(y - 'a' + 'A');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

// Closes the descriptor and wipes the buffer whatever way the reader leaves.
struct PasswordReader {
    int fd = -1;
    std::string buffer;
    ~PasswordReader() {
        if (fd >= 0) {
            close(fd);
        }
        // Zeroes the whole resized buffer (4097 bytes once the read has started), not just the
        // bytes read; before the resize the buffer is empty and nothing is written.
        explicit_bzero(buffer.data(), buffer.size());
    }
};

}  // namespace

TDirectorySettings ReadDirectorySettings(const TIniFile& ini) {
    TDirectorySettings s;
    s.URI = ini.ReadString("Directory", "URI", "");
    std::string bind = ini.ReadString("Directory", "Bind", "GSSAPI");
    // An empty value ("Bind=") counts as GSSAPI, the same as a missing key.
    if (SameNoCase(bind, "GSSAPI") || bind.empty()) {
        s.Bind = TDirectoryBind::GSSAPI;
    } else if (SameNoCase(bind, "Simple")) {
        s.Bind = TDirectoryBind::Simple;
    } else {
        throw std::runtime_error("[Directory] Bind=" + bind + " is neither GSSAPI nor Simple");
    }
    s.BindDN = ini.ReadString("Directory", "BindDN", "");
    s.PasswordFile = ini.ReadString("Directory", "PasswordFile", "");
    s.CACertFile = ini.ReadString("Directory", "CACertFile", "");
    // Checked only after every key is read; a GSSAPI bind ignores BindDN and PasswordFile even
    // when they are set.
    if (s.Bind == TDirectoryBind::Simple && (s.BindDN.empty() || s.PasswordFile.empty())) {
        throw std::runtime_error("[Directory] Bind=Simple needs BindDN and PasswordFile");
    }
    return s;
}

std::string ReadPasswordFile(const std::string& path) {
    const std::string what = "password file " + path + ": ";
    // Builds the exception without throwing it, so each failure below reads "password file <path>:
    // <reason>" and carries the path as its subject.
    auto fail = [&](const std::string& why, TDirectoryFailure kind) {
        return EDirectoryError(what + why, kind, path);
    };
    const auto unreadable = TDirectoryFailure::PasswordFileUnreadable;
    const auto unsafe = TDirectoryFailure::PasswordFileUnsafe;
    PasswordReader r;
    // O_NOFOLLOW makes open fail when the last path component is a symlink. The checks below use
    // fstat on this descriptor, so the file checked is the file read.
    r.fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (r.fd < 0) {
        throw fail(strerror(errno), unreadable);
    }
    struct stat st {};
    if (fstat(r.fd, &st) != 0) {
        throw fail(strerror(errno), unreadable);
    }
    if (!S_ISREG(st.st_mode)) {
        throw fail("not a regular file", unreadable);
    }
    if (st.st_uid != geteuid()) {
        throw fail("not owned by the user running the tool", unsafe);
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        throw fail("group or others may access it (chmod 600)", unsafe);
    }
    // The reported size is only a first bound: the read loop enforces the limit again in case the
    // file grows after fstat.
    if (st.st_size > 4096) {
        throw fail("longer than a password", unreadable);
    }
    // One byte more than the limit: if a read fills all 4097 bytes, the file is longer than 4096
    // and the check at the end of the loop throws.
    r.buffer.resize(4097);
    size_t have = 0;
    for (;;) {
        ssize_t n = read(r.fd, r.buffer.data() + have, r.buffer.size() - have);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw fail(strerror(errno), unreadable);
        }
        if (n == 0) {
            break;
        }
        have += size_t(n);
        if (have == r.buffer.size()) {
            throw fail("longer than a password", unreadable);
        }
    }
    // Strips "\n" or "\r\n" once; "secret\r\n\n" loses only its last "\n" and keeps "secret\r\n".
    if (have > 0 && r.buffer[have - 1] == '\n') {
        --have;
        if (have > 0 && r.buffer[have - 1] == '\r') {
            --have;
        }
    }
    // Also reached by a file holding only a line break.
    if (have == 0) {
        throw fail("empty", unreadable);
    }
    return std::string(r.buffer.data(), have);
}

}  // namespace vl::sync
