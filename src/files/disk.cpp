// Renames, links, syncs and copies (see disk.h).
#include "files/disk.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <vector>

#include "files/file_digest.h"
#include "files/file_names.h"

namespace ostrel {

namespace {

FileCalls g_calls{&::renameat2, &::link, &::rename, &::fdatasync, &::fsync, &::linkat};
std::mutex g_calls_mutex;

FileCalls file_calls() {
    std::lock_guard lk(g_calls_mutex);
    return g_calls;
}

// Errors of a sync that say the file system has nothing to sync this way (some network and FUSE
// mounts refuse fsync on a folder): the data is as safe as that file system makes it.
bool sync_not_possible(int err) { return err == EINVAL || err == ENOTSUP || err == EOPNOTSUPP || err == EROFS; }

}  // namespace

std::string system_error_text(int err) {
    char buf[256];
    // GNU strerror_r returns the text (possibly not in buf).
    const char* s = strerror_r(err, buf, sizeof buf);
    return s ? s : "Unknown error";
}

void set_file_calls_for_tests(const FileCalls& calls) {
    std::lock_guard lk(g_calls_mutex);
    g_calls = calls;
}

bool link_not_possible(int err) {
    return err == EXDEV || err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EMLINK || err == ENOSYS;
}

int sync_file_data(int fd) {
    if (file_calls().sync_data(fd) == 0) return 0;
    return sync_not_possible(errno) ? 0 : errno;
}

int sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = file_calls().sync_folder(fd) == 0 ? 0 : errno;
    ::close(fd);
    return sync_not_possible(err) ? 0 : err;
}

std::filesystem::path folder_of(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

int sync_folder_of(const std::filesystem::path& file) { return sync_folder(folder_of(file)); }

int open_plain_file(const std::filesystem::path& file, struct stat& st) {
    // Opened without waiting (a pipe has no writer yet), read with waiting.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -errno;
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return -err;
    }
    return fd;
}

int name_status(const std::filesystem::path& name, struct stat& st) {
    return file_calls().lstat(name.c_str(), &st) == 0 ? 0 : errno;
}

bool names_file(const std::filesystem::path& name, const struct stat& st) {
    struct stat now {};
    return name_status(name, now) == 0 && S_ISREG(now.st_mode) && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

bool names_open_file(const std::filesystem::path& name, int fd) {
    struct stat held {};
    return ::fstat(fd, &held) == 0 && names_file(name, held);
}

int unlink_if_names(const std::filesystem::path& name, const struct stat& st) {
    if (!names_file(name, st)) return 0;
    return ::unlink(name.c_str()) == 0 ? 0 : errno;
}

bool shows_open_file(const std::filesystem::path& name, int fd) {
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) != 0) return false;
    const int other = open_plain_file(name, named);
    if (other < 0) return false;
    const auto length = static_cast<std::uint64_t>(held.st_size);
    bool same = S_ISREG(named.st_mode) && named.st_size == held.st_size &&
                named.st_mtim.tv_sec == held.st_mtim.tv_sec && named.st_mtim.tv_nsec == held.st_mtim.tv_nsec;
    if (same) {
        const std::optional<std::uint64_t> digest = sampled_digest(fd, length);
        same = digest && match_sampled_digest(other, whole_file(length), length, *digest) == DigestMatch::Same;
    }
    ::close(other);
    return same;
}

int unlink_if_shows(const std::filesystem::path& name, int fd) {
    struct stat st {};
    if (const int err = name_status(name, st)) return err;
    if (!shows_open_file(name, fd)) return EEXIST;
    return ::unlink(name.c_str()) == 0 ? 0 : errno;
}

int rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    const FileCalls calls = file_calls();
    if (calls.renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP && err != EOPNOTSUPP) return err;
    // A second name, then the old one goes; the file is held open meanwhile, so that a new name
    // that the file system does not show as that file can be checked against it. A source that
    // cannot be read goes the way without links.
    struct stat source {};
    const int fd = open_plain_file(from, source);
    if (fd == -ENOENT) return ENOENT;
    if (fd >= 0) {
        const int linked = calls.link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
        struct stat a {
        }, b{};
        const bool one_file = linked == 0 && name_status(to, b) == 0 && b.st_dev == source.st_dev &&
                              b.st_ino == source.st_ino;
        // The old name goes only while it is still the file just linked.
        if (one_file && name_status(from, a) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
            ::unlink(from.c_str());
        // A new name shown as another file proves nothing: it goes again while it shows the
        // source, and the way without links follows.
        const int gone = linked == 0 && !one_file ? unlink_if_shows(to, fd) : 0;
        ::close(fd);
        if (one_file) return 0;
        if (gone != 0 && gone != ENOENT) return gone;
        if (linked != 0 && !link_not_possible(linked)) return linked;
    }
    // Neither is known here (some network and FUSE mounts): make sure the name is free, then a
    // plain rename. Only another program racing for the same name in between could be replaced.
    struct stat st {};
    if (const int seen = name_status(to, st); seen != ENOENT) return seen == 0 ? EEXIST : seen;
    if (calls.rename(from.c_str(), to.c_str()) != 0) return errno;
    return 0;
}

int write_all(int fd, const char* data, std::size_t n) {
    for (std::size_t off = 0; off < n;) {
        const ssize_t w = ::write(fd, data + off, n - off);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        off += static_cast<std::size_t>(w);
    }
    return 0;
}

int copy_file_into(int in, int out, const std::function<bool()>& go_on) {
    struct stat st {};
    if (::fstat(in, &st) != 0) return errno;
    ::fchmod(out, st.st_mode & 0777);
    // A plain file is read by position (the descriptor may be shared with writers that never move
    // its offset) up to the length it had when the copy began; anything else (a pipe) to its end.
    const bool plain = S_ISREG(st.st_mode);
    const std::uint64_t length = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t copied = 0;
    std::vector<char> buf(1 << 20);
    while (!plain || copied < length) {
        if (go_on && !go_on()) return ECANCELED;
        const std::size_t want = plain ? static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), length - copied))
                                       : buf.size();
        const ssize_t n = plain ? ::pread(in, buf.data(), want, static_cast<off_t>(copied))
                                : ::read(in, buf.data(), want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) {
            if (plain) return ENODATA;  // the file was cut short while it was copied
            break;
        }
        if (const int err = write_all(out, buf.data(), static_cast<std::size_t>(n))) return err;
        copied += static_cast<std::uint64_t>(n);
    }
    // The copy holds exactly the bytes read.
    struct stat now {};
    if (::fstat(out, &now) != 0) return errno;
    if (static_cast<std::uint64_t>(now.st_size) != copied) return ENODATA;
    if (::fsync(out) != 0) return errno;
    return 0;
}

int copy_file_into(const std::filesystem::path& from, int out) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (in < 0) return errno;
    const int result = copy_file_into(in, out);
    ::close(in);
    return result;
}

int link_descriptor(int fd, const std::filesystem::path& to) {
    const FileCalls calls = file_calls();
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    int err = calls.linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    // Without /proc, the descriptor itself, where the system lets this program do that.
    struct stat proc {};
    if (err == ENOENT && ::stat("/proc/self/fd", &proc) != 0)
        err = calls.linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
    if (err != 0) return err;
    // The new name must show the file's own numbers; else it goes again while it shows the file.
    struct stat held {};
    if (::fstat(fd, &held) == 0 && names_file(to, held)) return 0;
    (void)unlink_if_shows(to, fd);
    return ENOTSUP;
}

std::expected<std::filesystem::path, int> link_to_free_name(int fd, const struct stat& st,
                                                            const std::filesystem::path& wanted) {
    return first_free_name(
        wanted, [fd](const std::filesystem::path& to) { return link_descriptor(fd, to); },
        [&st](const std::filesystem::path& name) { return names_file(name, st); });
}

std::expected<std::filesystem::path, int> rename_to_free_name(
    const std::filesystem::path& from, const std::filesystem::path& wanted,
    const std::function<void(const std::filesystem::path& to)>& before) {
    return first_free_name(wanted, [&](const std::filesystem::path& to) {
        if (before) before(to);
        return rename_noreplace(from, to);
    });
}

std::optional<std::string> make_folder(const std::filesystem::path& dir) {
    if (dir.empty()) return std::nullopt;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return "Cannot create folder: " + ec.message();
    return std::nullopt;
}

}  // namespace ostrel
