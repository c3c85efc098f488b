/*
 * Two best-effort channels to the tray program. One is a one-shot Unix datagram carrying a message
 * number as decimal text. The other is a one-byte POSIX shared-memory flag. Any failure to open,
 * map or send is dropped silently, and a flag object that failed to map ignores writes.
 */
#include "server/base/TrayMessages.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace vl {

std::string TraySocketPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset or empty XDG_RUNTIME_DIR falls back to the fixed folder.
    std::string folder = runtime != nullptr && *runtime != '\0' ? runtime : "/run/vellumark";
    return folder + "/VLTray.sock";
}

void PostTrayMessage(int message) {
    std::string path = TraySocketPath();
    sockaddr_un addr{};
    // The path plus its terminating zero must fit in sun_path; a longer path sends nothing.
    if (path.size() >= sizeof addr.sun_path) {
        return;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    // The number goes as text, so 4079 is sent as the four bytes "4079". The send result is
    // ignored, and MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
    std::string text = std::to_string(message);
    (void)::sendto(fd, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
                   sizeof addr);
    ::close(fd);
}

std::string TServiceStartFlag::Name() {
    const char* name = std::getenv("VL_SERVICE_FLAG");
    return name != nullptr && *name != '\0' ? name : "/MapIsVLServiceStart";
}

TServiceStartFlag::TServiceStartFlag() {
    std::string name = Name();
    // An existing object is opened first so its current mode is kept; only a new one is created
    // with 0644.
    fd_ = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd_ < 0) {
        fd_ = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            return;
        }
        ::fchmod(fd_, 0644);  // the umask must not hide it from the tray program
    }
    struct stat st {};
    // A fresh object has size 0 and is grown to the one byte the mapping needs. Any failure closes
    // the descriptor and leaves the flag unused.
    if (::fstat(fd_, &st) != 0 || (st.st_size < 1 && ::ftruncate(fd_, 1) != 0)) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    void* view = ::mmap(nullptr, 1, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (view == MAP_FAILED) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    // The descriptor stays open alongside the mapping until the destructor runs.
    view_ = static_cast<volatile unsigned char*>(view);
}

TServiceStartFlag::~TServiceStartFlag() {
    if (view_ != nullptr) {
        ::munmap(const_cast<unsigned char*>(view_), 1);
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void TServiceStartFlag::Write(unsigned char value) {
    if (view_ != nullptr) {
        *view_ = value;
    }
}

}  // namespace vl
