// flock-based exclusive use of partial files.
#include "engine/partial_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ostrel {

std::string system_error_text(int err) {
    char buf[256];
    // GNU strerror_r returns the text (possibly not in buf).
    const char* s = strerror_r(err, buf, sizeof buf);
    return s ? s : "Unknown error";
}

PartialFileLock& PartialFileLock::operator=(PartialFileLock&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

PartialFileLock::~PartialFileLock() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<PartialFileLock, std::string> lock_partial_file(const std::filesystem::path& path, bool create) {
    int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return std::unexpected("Cannot create file: " + system_error_text(errno));
    PartialFileLock lock(fd);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return std::unexpected(std::string(kPartialFileInUse));
        return std::unexpected("Cannot create file: " + system_error_text(errno));
    }
    return lock;
}

}  // namespace ostrel
