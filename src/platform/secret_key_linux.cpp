// The key file on Linux: created with O_EXCL under a temporary name, fsync'ed and linked into place.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/secret_key.h"

namespace ostrel {
namespace {

// Turns an errno value into the system's message text, which is used as the reason in the error
// strings below.
std::string reason(int err) { return std::strerror(err); }

// Creates each folder on the way to `dir`, from the root down, with mode 0700, and treats one that
// already exists as success. On the first other failure it stores errno in `err` and returns
// false. A folder that already exists keeps its own mode.
bool make_private_dirs(const std::filesystem::path& dir, int& err) {
    std::filesystem::path built;
    for (const auto& part : dir) {
        built /= part;
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
            err = errno;
            return false;
        }
    }
    return true;
}

std::expected<SecretKey, std::string> read_key(const std::filesystem::path& path, int& open_errno) {
    // Stays 0 unless open itself fails. This lets load_secret_key tell a missing file (ENOENT)
    // apart from one that exists but is unusable.
    open_errno = 0;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        open_errno = errno;
        return std::unexpected("Cannot read the key file: " + reason(errno));
    }
    struct stat st {};
    SecretKey key{};
    std::string error;
    if (::fstat(fd, &st) != 0) {
        error = reason(errno);
    } else if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(key.size())) {
        error = "not a key file";
    } else {
        std::size_t got = 0;
        while (got < key.size()) {
            ssize_t n = ::read(fd, key.data() + got, key.size() - got);
            if (n < 0 && errno == EINTR) continue;
            // A zero-byte read before 32 bytes means the file shrank after fstat. It is reported
            // like a wrong-sized file.
            if (n <= 0) {
                error = n < 0 ? reason(errno) : "not a key file";
                break;
            }
            got += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    if (!error.empty()) return std::unexpected("Cannot read the key file: " + error);
    return key;
}

std::expected<void, std::string> create_key(const std::filesystem::path& path) {
    const auto fail = [](const std::string& why) { return std::unexpected("Cannot create the key file: " + why); };
    std::filesystem::path dir = path.parent_path();
    int err = 0;
    if (!dir.empty() && !make_private_dirs(dir, err)) return fail(reason(err));
    SecretKey key{};
    std::size_t got = 0;
    while (got < key.size()) {
        // With flags 0, getrandom may return fewer bytes than asked for or be interrupted, so it
        // loops until all 32 bytes are filled.
        ssize_t n = ::getrandom(key.data() + got, key.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(reason(errno));
        got += static_cast<std::size_t>(n);
    }
    // The process id in the name keeps two programs creating at once from failing on each other's
    // O_EXCL, e.g. "pass.key.new-4242".
    const std::filesystem::path tmp = path.native() + ".new-" + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(reason(errno));
    // The mode passed to open is reduced by the umask, so 0600 is set again explicitly.
    bool ok = ::fchmod(fd, 0600) == 0;
    std::size_t put = 0;
    while (ok && put < key.size()) {
        ssize_t n = ::write(fd, key.data() + put, key.size() - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            put += static_cast<std::size_t>(n);
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    // errno is saved before close, which may change it; it is only used when `ok` is false.
    err = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(tmp.c_str());
        return fail(reason(err));
    }
    // link() refuses an existing name: whoever links first made the key, the other one reads it.
    int rc = ::link(tmp.c_str(), path.c_str());
    err = errno;
    ::unlink(tmp.c_str());
    // EEXIST counts as success: the caller then reads the key that was linked first.
    if (rc != 0 && err != EEXIST) return fail(reason(err));
    // Syncing the folder makes the new name durable. Failing to open it is ignored, because the
    // key file itself is already complete.
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

}  // namespace

std::optional<std::filesystem::path> secret_key_path() {
    const char* data = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    // Only an absolute XDG_DATA_HOME is used; an empty or relative value falls back to HOME.
    if (data && data[0] == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !home[0]) return std::nullopt;
        base = std::filesystem::path(home) / ".local" / "share";
    }
    return base / "OstrelDownloadManager" / "pass.key";
}

std::expected<SecretKey, std::string> load_secret_key(const std::filesystem::path& path, bool create) {
    int open_errno = 0;
    auto key = read_key(path, open_errno);
    // Only a missing file, with `create`, leads to a new key. Any other failure is returned as it
    // is, so an existing bad file is never replaced.
    if (key || !create || open_errno != ENOENT) return key;
    if (auto made = create_key(path); !made) return std::unexpected(made.error());
    // The key is read back from disk, so the caller gets whichever process's key won the link.
    return read_key(path, open_errno);
}

std::expected<SecretKey, std::string> user_secret_key(bool create) {
    static std::mutex mu;
    static std::filesystem::path cached_path;
    static std::optional<SecretKey> cached_key;
    auto path = secret_key_path();
    if (!path) return std::unexpected(std::string("Cannot read the key file: no home folder"));
    std::lock_guard lock(mu);
    // The cache is keyed by path, so a changed HOME or XDG_DATA_HOME loads again. Failures are not
    // cached, so a later call with `create` can still make the key.
    if (cached_key && cached_path == *path) return *cached_key;
    auto key = load_secret_key(*path, create);
    if (key) {
        cached_path = *path;
        cached_key = *key;
    }
    return key;
}

}  // namespace ostrel
