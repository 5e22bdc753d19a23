// flock-based exclusive use of partial files.
#include "engine/partial_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>
#include <thread>
#include <cstring>

#include "engine/finish.h"
#include "files/file_names.h"
#include "model/rules.h"

namespace ostrel {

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

namespace {

// Opens (creating when asked, exclusively when new) and locks the partial file, never through a
// symlink, saying in `made` whether this call made the file; with `fresh`, only a file made here
// is taken (`failed` receives the errno of an open that failed: EEXIST for a name
// that is taken).
std::expected<PartialFileLock, std::string> open_locked(const std::filesystem::path& path, bool create, bool& made,
                                                        bool fresh = false, int* failed = nullptr) {
    // Never through a symlink, and a new file is made only where no name was: a name planted
    // meanwhile is opened as what it is (and refused unless it is a plain file).
    constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    made = false;
    int fd = -1;
    for (int round = 0; fd < 0 && round < 3; ++round) {
        fd = create ? ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666) : -1;
        made = fd >= 0;
        if (fd < 0 && !fresh && (!create || errno == EEXIST)) fd = ::open(path.c_str(), kFlags);
        if (fd < 0 && !(create && errno == ENOENT)) break;  // gone again between the two opens: once more
    }
    if (fd < 0) {
        const int err = errno;
        if (failed) *failed = err;
        return std::unexpected("Cannot create file: " + system_error_text(err));
    }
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

}  // namespace

namespace {

// The id of the download a partial file was made for, kept with the file where the file system
// allows it, so that bytes of one download are never taken for another's.
constexpr const char* kOwnerAttribute = "user.ostrel.download";

std::atomic<bool> g_no_marks{false};  // test hook: play a file system without extended attributes
// Test hook: play a file system without extended attributes for some files only.
std::atomic<bool (*)(int fd)> g_no_marks_where{nullptr};
// Test hook: what the file system says of an open file, changed (another device or inode number).
std::atomic<void (*)(int fd, struct stat& st)> g_file_status{nullptr};

bool no_marks(int fd) {
    if (g_no_marks.load()) return true;
    const auto where = g_no_marks_where.load();
    return where && where(fd);
}

// What the file system says of the open file fd (`st`, as fstat read it), as the tests' hook
// plays it.
struct stat as_seen(int fd, struct stat st) {
    if (const auto adjust = g_file_status.load()) adjust(fd, st);
    return st;
}

// fstat, as the tests' hook plays it: 0, or -1 with errno.
int status_of(int fd, struct stat& st) {
    if (::fstat(fd, &st) != 0) return -1;
    st = as_seen(fd, st);
    return 0;
}

struct OwnerMark {
    std::optional<std::uint64_t> owner;  // the download named on the file, if any
    bool unsupported = false;            // the file system keeps no such marks
};

// The owner named on the file; none when it names none (or the file system keeps no extended
// attributes).
OwnerMark mark_of(int fd) {
    if (no_marks(fd)) return {std::nullopt, true};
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
    if (no_marks(fd)) return;
    const std::string text = std::to_string(id);
    (void)::fsetxattr(fd, kOwnerAttribute, text.data(), text.size(), 0);  // best effort
}

}  // namespace

void remove_untouched_partial_file(const std::filesystem::path& path, const PartialFileLock& lock,
                                   std::uint64_t recorded_bytes) {
    if (!lock.held() || recorded_bytes != 0) return;
    struct stat held {};
    if (::fstat(lock.fd(), &held) != 0 || held.st_nlink != 1) return;
    if (!names_file(path, held)) return;
    ::unlink(path.c_str());
}

std::uint64_t locked_file_length(const PartialFileLock& lock) {
    struct stat st {};
    if (!lock.held() || ::fstat(lock.fd(), &st) != 0 || st.st_size < 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

void set_no_owner_marks_for_tests(bool none) { g_no_marks.store(none); }

void set_no_owner_marks_where_for_tests(bool (*none)(int fd)) { g_no_marks_where.store(none); }

void set_file_status_for_tests(void (*adjust)(int fd, struct stat& st)) { g_file_status.store(adjust); }

void copy_partial_owner(int from, int to) {
    if (const auto owner = owner_of(from)) set_owner(to, *owner);
}

void forget_partial_owner(const std::filesystem::path& file) { (void)::removexattr(file.c_str(), kOwnerAttribute); }

std::optional<std::uint64_t> partial_owner(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto owner = owner_of(fd);
    ::close(fd);
    return owner;
}

namespace {

FileIdentity identity_from(const struct stat& st) {
    return FileIdentity{
        static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
        static_cast<std::uint64_t>(st.st_size),
        static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(st.st_mtim.tv_nsec)};
}

// The bytes of the partial file that the record `d` counts as written, in file order, touching
// ranges joined: a stream's output from its start; a transfer's parts from their starts to their
// positions. These never change once written, until the download starts over.
std::vector<ByteSpan> written_ranges(const Download& d) {
    std::vector<ByteSpan> spans;
    if (d.hls) {
        if (d.hls->bytes > 0) spans.emplace_back(0, d.hls->bytes);
        return spans;
    }
    for (const Part& p : d.parts) {
        const std::uint64_t to = p.end ? std::min(p.pos, *p.end) : p.pos;
        if (to > p.start) spans.emplace_back(p.start, to);
    }
    std::sort(spans.begin(), spans.end());
    std::vector<ByteSpan> joined;
    for (const ByteSpan& s : spans) {
        if (!joined.empty() && s.first <= joined.back().second)
            joined.back().second = std::max(joined.back().second, s.second);
        else
            joined.push_back(s);
    }
    return joined;
}

// Whether the file fd found (not made here) under the partial name, as `st` shows it, still holds
// what the download's last sync recorded (see FileIdentity). A record sealed by content knows the
// file by its length and bytes alone: its device and inode numbers may be new since (a remount of
// FAT, exFAT, sshfs or a FUSE mount, a stick in another port), and a file that holds the bytes
// the download wrote is the download's file whatever its numbers say.
bool matches_last_sync(int fd, const struct stat& st, const Download& last_saved) {
    if (!last_saved.partial_identity) return false;
    const FileIdentity& recorded = *last_saved.partial_identity;
    if (!recorded.sealed_by_content()) return identity_from(st) == recorded;
    const auto spans = written_ranges(last_saved);
    if (spans.empty() || spans.back().second != recorded.length) return false;
    return match_sampled_digest(fd, spans, recorded.length, recorded.seal) == DigestMatch::Same;
}

// Whether a file found (not made here) under the partial name is the download's own.
bool is_own_file(int fd, const struct stat& st, const OwnerMark& mark, std::uint64_t owner,
                 const Download* last_saved) {
    // Another user's file is never taken, whatever it says.
    if (st.st_uid != ::geteuid()) return false;
    // Where marks are kept, a file without this download's mark is not its own.
    if (!mark.unsupported) return mark.owner == owner;
    // Where none is, only the file as the download's last sync left it.
    return last_saved && matches_last_sync(fd, st, *last_saved);
}

}  // namespace

std::optional<FileIdentity> identity_of(int fd) {
    struct stat st {};
    if (fd < 0 || status_of(fd, st) != 0) return std::nullopt;
    return identity_from(st);
}

std::optional<FileIdentity> whole_file_identity(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
    const auto length = static_cast<std::uint64_t>(st.st_size);
    if (length == 0) return identity_from(st);
    const auto seal = sampled_digest_of(fd, whole_file(length));
    if (!seal) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), length, *seal};
}

std::optional<FileIdentity> synced_identity_of(int fd, const Download& record) {
    struct stat st {};
    if (fd < 0 || status_of(fd, st) != 0) return std::nullopt;
    const auto spans = written_ranges(record);
    if (!spans.empty() && static_cast<std::uint64_t>(st.st_size) >= spans.back().second)
        if (const auto seal = sampled_digest_of(fd, spans))
            return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                                spans.back().second, *seal};
    return identity_from(st);
}

bool is_own_partial_file(int fd, const Download& d) {
    struct stat st {};
    if (fd < 0 || status_of(fd, st) != 0) return false;
    return is_own_file(fd, st, mark_of(fd), d.id, &d);
}

void mark_partial_owner(int fd, std::uint64_t owner) {
    const OwnerMark mark = mark_of(fd);
    if (!mark.unsupported && !mark.owner) set_owner(fd, owner);
}

std::expected<OpenedPartial, std::string> open_partial_file(const std::filesystem::path& path, std::uint64_t owner,
                                                            const std::function<bool(std::uint64_t length)>& keep,
                                                            const Download* last_saved) {
    // Two rounds: the second one opens the file made after a second link of the download's own
    // file was unlinked, whose (no) bytes are nobody's to keep.
    for (int round = 0; round < 2; ++round) {
        bool made = false;
        auto lock = open_locked(path, true, made);
        if (!lock) return std::unexpected(lock.error());
        if (made) {
            set_owner(lock->fd(), owner);
            return OpenedPartial{std::move(*lock), false};
        }
        struct stat st {};
        if (::fstat(lock->fd(), &st) != 0) return std::unexpected("Cannot create file: " + system_error_text(errno));
        if (!is_own_file(lock->fd(), as_seen(lock->fd(), st), mark_of(lock->fd()), owner, last_saved))
            return std::unexpected(std::string(kPartialFileNotOwn));
        const bool kept = round == 0 && keep && keep(static_cast<std::uint64_t>(st.st_size));
        // A second name of the download's own file: the final name of the finished download,
        // taken up again only when its bytes are kept (its finish step was cut short before the
        // list said so); else that name goes, never written through.
        if (st.st_nlink > 1 && !kept) {
            // Unlink the name only while it still names this file.
            if (names_file(path, st) && ::unlink(path.c_str()) != 0)
                return std::unexpected("Cannot create file: " + system_error_text(errno));
            continue;
        }
        OpenedPartial opened{std::move(*lock), kept};
        if (!opened.kept && st.st_size != 0 && ::ftruncate(opened.lock.fd(), 0) != 0)
            return std::unexpected("Cannot create file: " + system_error_text(errno));
        return opened;
    }
    return std::unexpected("Cannot create file: " + system_error_text(EMLINK));
}

std::expected<OpenedPartial, std::string> open_own_partial_file(Download& d,
                                                                const std::function<bool(std::uint64_t length)>& keep) {
    const bool had_progress = downloaded_bytes(d) != 0;
    auto opened = open_partial_file(part_file_path(d), d.id, keep, &d);
    if (opened && !opened->kept && had_progress) d.file_left.reset();  // it starts over from zero
    if (opened || opened.error() != kPartialFileNotOwn) return opened;
    // Someone else's file (or one that cannot be told apart from it) stays as it is: the download
    // goes on under the first numbered name that has neither a file nor a partial file.
    Download next;
    next.id = d.id;
    next.save_dir = d.save_dir;
    next.temp_dir = d.temp_dir;
    std::optional<PartialFileLock> taken;
    std::string why;  // a name that could not be used for another reason than being taken
    auto named = first_free_name(join_path(d.save_dir, d.file_name), [&](const std::filesystem::path& candidate) {
        next.file_name = candidate.filename().string();
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) == 0) return EEXIST;
        if (errno != ENOENT) return errno;
        bool made = false;
        int failed = 0;
        auto lock = open_locked(part_file_path(next), true, made, true, &failed);
        if (!lock && failed) return failed;
        if (!lock) {
            why = lock.error();
            return EIO;
        }
        taken.emplace(std::move(*lock));
        return 0;
    });
    if (named) {
        set_owner(taken->fd(), d.id);
        d.file_left = part_file_path(d);
        d.file_name = next.file_name;
        d.parts.clear();
        d.hls.reset();
        d.partial_identity.reset();
        return OpenedPartial{std::move(*taken), false};
    }
    if (!why.empty()) return std::unexpected(why);
    return std::unexpected("Cannot create file: " + system_error_text(named.error()));
}

}  // namespace ostrel
