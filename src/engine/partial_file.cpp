// flock-based exclusive use of partial files.
#include "engine/partial_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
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

namespace {

// The id of the download a partial file was made for, kept with the file where the file system
// allows it, so that bytes of one download are never taken for another's.
constexpr const char* kOwnerAttribute = "user.ostrel.download";

// The owner named on the file; none when it names none (a file made before owners were recorded,
// or a file system without extended attributes).
std::optional<std::uint64_t> owner_of(int fd) {
    char buf[32];
    const ssize_t n = ::fgetxattr(fd, kOwnerAttribute, buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    std::uint64_t id = 0;
    for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] < '0' || buf[i] > '9' || id > (UINT64_MAX - 9) / 10) return std::nullopt;
        id = id * 10 + static_cast<std::uint64_t>(buf[i] - '0');
    }
    return id;
}

void set_owner(int fd, std::uint64_t id) {
    const std::string text = std::to_string(id);
    (void)::fsetxattr(fd, kOwnerAttribute, text.data(), text.size(), 0);  // best effort
}

}  // namespace

void forget_partial_owner(const std::filesystem::path& file) { (void)::removexattr(file.c_str(), kOwnerAttribute); }

std::optional<std::uint64_t> partial_owner(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto owner = owner_of(fd);
    ::close(fd);
    return owner;
}

std::expected<OpenedPartial, std::string> open_partial_file(const std::filesystem::path& path, std::uint64_t owner,
                                                            const std::function<bool(std::uint64_t length)>& keep) {
    // Two rounds: the second one opens the file made after a second link was unlinked, whose
    // (no) bytes are nobody's to keep.
    for (int round = 0; round < 2; ++round) {
        auto lock = lock_partial_file(path, true);
        if (!lock) return std::unexpected(lock.error());
        struct stat st{};
        if (::fstat(lock->fd(), &st) != 0) return std::unexpected("Cannot create file: " + system_error_text(errno));
        const auto named = owner_of(lock->fd());
        const bool kept = round == 0 && (!named || *named == owner) && keep && keep(static_cast<std::uint64_t>(st.st_size));
        // A second name of a file: the final name of a finished download. Only this download's
        // own file, left by its finish step cut short (the list still said running), is taken up
        // again; any other is never written through.
        if (st.st_nlink > 1 && !(kept && named == owner)) {
            // Unlink the name only while it still names this file.
            struct stat now{};
            if (::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino &&
                ::unlink(path.c_str()) != 0)
                return std::unexpected("Cannot create file: " + system_error_text(errno));
            continue;
        }
        OpenedPartial opened{std::move(*lock), kept};
        if (!opened.kept && st.st_size != 0 && ::ftruncate(opened.lock.fd(), 0) != 0)
            return std::unexpected("Cannot create file: " + system_error_text(errno));
        if (named != owner) set_owner(opened.lock.fd(), owner);
        return opened;
    }
    return std::unexpected("Cannot create file: " + system_error_text(EMLINK));
}

}  // namespace ostrel
