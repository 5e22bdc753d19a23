// flock-based exclusive use of partial files.
#include "engine/partial_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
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
    // Never through a symlink, and a new file is made only where no name was: a name planted
    // meanwhile is opened as what it is (and refused unless it is a plain file).
    constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    int fd = -1;
    for (int round = 0; fd < 0 && round < 3; ++round) {
        fd = create ? ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666) : -1;
        if (fd < 0 && (!create || errno == EEXIST)) fd = ::open(path.c_str(), kFlags);
        if (fd < 0 && !(create && errno == ENOENT)) break;  // gone again between the two opens: once more
    }
    if (fd < 0) return std::unexpected("Cannot create file: " + system_error_text(errno));
    PartialFileLock lock(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected("Cannot create file: " + system_error_text(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kPartialFileNotPlain));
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

std::atomic<bool> g_no_marks{false};  // test hook: play a file system without extended attributes

struct OwnerMark {
    std::optional<std::uint64_t> owner;  // the download named on the file, if any
    bool unsupported = false;            // the file system keeps no such marks
};

// The owner named on the file; none when it names none (a file made before owners were recorded,
// or a file system without extended attributes).
OwnerMark mark_of(int fd) {
    if (g_no_marks.load()) return {std::nullopt, true};
    char buf[32];
    const ssize_t n = ::fgetxattr(fd, kOwnerAttribute, buf, sizeof buf - 1);
    if (n < 0) return {std::nullopt, errno == ENOTSUP || errno == EOPNOTSUPP};
    if (n == 0) return {};
    std::uint64_t id = 0;
    for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] < '0' || buf[i] > '9' || id > (UINT64_MAX - 9) / 10) return {};
        id = id * 10 + static_cast<std::uint64_t>(buf[i] - '0');
    }
    return {id, false};
}

std::optional<std::uint64_t> owner_of(int fd) { return mark_of(fd).owner; }

void set_owner(int fd, std::uint64_t id) {
    if (g_no_marks.load()) return;
    const std::string text = std::to_string(id);
    (void)::fsetxattr(fd, kOwnerAttribute, text.data(), text.size(), 0);  // best effort
}

}  // namespace

void remove_untouched_partial_file(const std::filesystem::path& path, const PartialFileLock& lock,
                                   std::uint64_t recorded_bytes) {
    if (!lock.held() || recorded_bytes != 0) return;
    struct stat held {
    }, named{};
    if (::fstat(lock.fd(), &held) != 0 || held.st_nlink != 1) return;
    if (::lstat(path.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) return;
    ::unlink(path.c_str());
}

std::uint64_t locked_file_length(const PartialFileLock& lock) {
    struct stat st {};
    if (!lock.held() || ::fstat(lock.fd(), &st) != 0 || st.st_size < 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

void set_no_owner_marks_for_tests(bool none) { g_no_marks.store(none); }

void forget_partial_owner(const std::filesystem::path& file) { (void)::removexattr(file.c_str(), kOwnerAttribute); }

std::optional<std::uint64_t> partial_owner(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto owner = owner_of(fd);
    ::close(fd);
    return owner;
}

std::expected<OpenedPartial, std::string> open_partial_file(const std::filesystem::path& path, std::uint64_t owner,
                                                            const std::function<bool(std::uint64_t length)>& keep,
                                                            bool namesakes) {
    // Two rounds: the second one opens the file made after a second link was unlinked, whose
    // (no) bytes are nobody's to keep.
    for (int round = 0; round < 2; ++round) {
        auto lock = lock_partial_file(path, true);
        if (!lock) return std::unexpected(lock.error());
        struct stat st {};
        if (::fstat(lock->fd(), &st) != 0) return std::unexpected("Cannot create file: " + system_error_text(errno));
        const OwnerMark mark = mark_of(lock->fd());
        const auto& named = mark.owner;
        // A file found where no mark can be kept may be a namesake's: it is taken up only when
        // no other download could have made it.
        const bool kept = round == 0 && (!named || *named == owner) && !(mark.unsupported && namesakes) && keep &&
                          keep(static_cast<std::uint64_t>(st.st_size));
        // A second name of a file: the final name of a finished download. Only this download's
        // own file, left by its finish step cut short (the list still said running), is taken up
        // again; any other is never written through.
        if (st.st_nlink > 1 && !(kept && named == owner)) {
            // Unlink the name only while it still names this file.
            struct stat now {};
            if (::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino &&
                ::unlink(path.c_str()) != 0)
                return std::unexpected("Cannot create file: " + system_error_text(errno));
            continue;
        }
        OpenedPartial opened{std::move(*lock), kept};
        if (!opened.kept && st.st_size != 0 && ::ftruncate(opened.lock.fd(), 0) != 0)
            return std::unexpected("Cannot create file: " + system_error_text(errno));
        if (named != owner && !mark.unsupported) set_owner(opened.lock.fd(), owner);
        return opened;
    }
    return std::unexpected("Cannot create file: " + system_error_text(EMLINK));
}

}  // namespace ostrel
