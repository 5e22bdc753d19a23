// flock-based exclusive use of partial files.
#include "engine/partial_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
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
    // A job of the same download that has just finished may still be closing the file: give it
    // a moment before calling the file taken.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return std::unexpected("Cannot create file: " + system_error_text(errno));
        if (std::chrono::steady_clock::now() >= until) return std::unexpected(std::string(kPartialFileInUse));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lock;
}

std::expected<OpenedPartial, std::string> open_partial_file(const std::filesystem::path& path,
                                                            const std::function<bool(std::uint64_t length)>& keep) {
    // Two rounds: the second one opens the file made after a second link was unlinked, whose
    // (no) bytes are nobody's to keep.
    for (int round = 0; round < 2; ++round) {
        auto lock = lock_partial_file(path, true);
        if (!lock) return std::unexpected(lock.error());
        struct stat st{};
        if (::fstat(lock->fd(), &st) != 0) return std::unexpected("Cannot create file: " + system_error_text(errno));
        if (st.st_nlink > 1) {
            // Unlink the name only while it still names this file.
            struct stat now{};
            if (::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino &&
                ::unlink(path.c_str()) != 0)
                return std::unexpected("Cannot create file: " + system_error_text(errno));
            continue;
        }
        OpenedPartial opened{std::move(*lock), round == 0 && keep && keep(static_cast<std::uint64_t>(st.st_size))};
        if (!opened.kept && st.st_size != 0 && ::ftruncate(opened.lock.fd(), 0) != 0)
            return std::unexpected("Cannot create file: " + system_error_text(errno));
        return opened;
    }
    return std::unexpected("Cannot create file: " + system_error_text(EMLINK));
}

}  // namespace ostrel
