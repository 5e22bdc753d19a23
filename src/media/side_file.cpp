// SideFile and name_side_file (see side_file.h).
#include "media/side_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "engine/finish.h"
#include "engine/partial_file.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

fs::path folder_of(const fs::path& p) { return p.has_parent_path() ? p.parent_path() : fs::path("."); }

std::atomic<bool> g_no_unnamed{false};  // test hook: play a file system without O_TMPFILE

// mkostemp on "<base>XXXXXX": a name no file, folder or link had, opened read and write.
int make_fresh_name(const std::string& base, std::string& made) {
    std::vector<char> name(base.begin(), base.end());
    for (int i = 0; i < 6; ++i) name.push_back('X');
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) made = name.data();
    return fd;
}

// Unlinks `name` while it still names the file open at fd.
void unlink_if_same(const std::string& name, int fd) {
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) == 0 && ::lstat(name.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
        ::unlink(name.c_str());
}

// Errors of a sync that say the file system has nothing to sync this way.
bool sync_not_possible(int err) { return err == EINVAL || err == ENOTSUP || err == EOPNOTSUPP || err == EROFS; }

int sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return sync_not_possible(err) ? 0 : err;
}

int sync_file(int fd) {
    if (::fsync(fd) == 0) return 0;
    return sync_not_possible(errno) ? 0 : errno;
}

// Links the unnamed file at fd to the first free name from `wanted` on: the name, or the errno
// (EXDEV and the like when it cannot be linked there at all).
std::expected<fs::path, int> link_to_free_name(int fd, const fs::path& wanted) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    fs::path candidate = wanted;
    for (unsigned n = 2; n < 100000; ++n) {
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) return candidate;
        if (errno != EEXIST) return std::unexpected(errno);
        candidate = folder_of(wanted) / numbered_name(wanted.filename().string(), n);
    }
    return std::unexpected(EEXIST);
}

}  // namespace

std::expected<fs::path, int> rename_to_free_name(const fs::path& from, const fs::path& wanted) {
    fs::path candidate = wanted;
    for (unsigned n = 2; n < 100000; ++n) {
        const int err = rename_noreplace(from, candidate);
        if (err == 0) return candidate;
        if (err != EEXIST) return std::unexpected(err);
        candidate = folder_of(wanted) / numbered_name(wanted.filename().string(), n);
    }
    return std::unexpected(EEXIST);
}

SideFile::SideFile(SideFile&& o) noexcept { *this = std::move(o); }

SideFile& SideFile::operator=(SideFile&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        linkable_ = o.linkable_;
        o.fd_ = -1;
    }
    return *this;
}

SideFile::~SideFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<SideFile, std::string> SideFile::make(const fs::path& beside) {
    SideFile f;
    if (!g_no_unnamed.load()) f.fd_ = ::open(folder_of(beside).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (f.fd_ >= 0) {
        f.linkable_ = true;
        return f;
    }
    // No unnamed files here (FAT, many network mounts): a fresh name, gone again at once.
    std::string made;
    f.fd_ = make_fresh_name(beside.string() + "-", made);
    if (f.fd_ < 0) return std::unexpected(system_error_text(errno));
    unlink_if_same(made, f.fd_);
    return f;
}

void set_no_unnamed_files_for_tests(bool none) { g_no_unnamed.store(none); }

int SideFile::duplicate() const { return ::fcntl(fd_, F_DUPFD_CLOEXEC, 0); }

bool SideFile::clear() const { return ::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0; }

int copy_descriptor(int in, int out) {
    std::vector<char> buf(1 << 20);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(in, buf.data(), buf.size(), at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        at += n;
        if (const int err = write_all(out, buf.data(), static_cast<std::size_t>(n))) return err;
    }
}

namespace {

// name_side_file; `copy_unnamed`: a copy may be made as an unnamed file first (not again when
// this file already is that copy).
std::expected<fs::path, std::string> name_file(const SideFile& file, const fs::path& wanted, bool copy_unnamed) {
    const auto failed = [](int err) { return std::unexpected(system_error_text(err)); };
    if (file.linkable()) {
        if (const int err = sync_file(file.fd())) return failed(err);
        if (auto linked = link_to_free_name(file.fd(), wanted)) {
            if (const int err = sync_folder(folder_of(*linked))) return failed(err);
            return *linked;
        } else if (linked.error() != EXDEV && linked.error() != ENOENT && linked.error() != EPERM &&
                   linked.error() != EOPNOTSUPP) {
            return failed(linked.error());
        }
    }
    // A copy made in the target folder, named only when whole.
    if (copy_unnamed) {
        auto copy = SideFile::make(wanted);
        if (copy && copy->linkable()) {
            if (const int err = copy_descriptor(file.fd(), copy->fd())) return failed(err);
            return name_file(*copy, wanted, false);
        }
    }
    std::string temp;
    const int out = make_fresh_name((folder_of(wanted) / kMoveFilePrefix).string(), temp);
    if (out < 0) return failed(errno);
    // Locked while it is made: the start-up clean-up leaves a copy that is being made alone.
    (void)::flock(out, LOCK_EX);
    int err = copy_descriptor(file.fd(), out);
    if (!err) err = sync_file(out);
    std::expected<fs::path, int> placed = std::unexpected(err);
    if (!err) placed = rename_to_free_name(temp, wanted);
    if (!placed) unlink_if_same(temp, out);
    ::close(out);
    if (!placed) return failed(placed.error());
    if (const int e = sync_folder(folder_of(*placed))) return failed(e);
    return *placed;
}

}  // namespace

std::expected<fs::path, std::string> name_side_file(const SideFile& file, const fs::path& wanted) {
    return name_file(file, wanted, true);
}

}  // namespace ostrel
