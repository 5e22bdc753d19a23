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

#include "files/disk.h"
#include "files/move.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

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

}  // namespace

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
    if (names_open_file(made, f.fd_)) (void)::unlink(made.c_str());
    return f;
}

void set_no_unnamed_files_for_tests(bool none) { g_no_unnamed.store(none); }

int SideFile::duplicate() const { return ::fcntl(fd_, F_DUPFD_CLOEXEC, 0); }

bool SideFile::clear() const { return ::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0; }

namespace {

// name_side_file; `copy_unnamed`: a copy may be made as an unnamed file first (not again when
// this file already is that copy).
std::expected<fs::path, std::string> name_file(const SideFile& file, const fs::path& wanted, bool copy_unnamed) {
    const auto failed = [](int err) { return std::unexpected(system_error_text(err)); };
    if (file.linkable()) {
        struct stat st {};
        if (::fstat(file.fd(), &st) != 0) return failed(errno);
        if (const int err = sync_file_data(file.fd())) return failed(err);
        if (auto linked = link_to_free_name(file.fd(), st, wanted)) {
            if (const int err = sync_folder_of(*linked)) return failed(err);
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
            if (const int err = copy_file_into(file.fd(), copy->fd())) return failed(err);
            return name_file(*copy, wanted, false);
        }
    }
    return copy_to_free_name(file.fd(), wanted, {});
}

}  // namespace

std::expected<fs::path, std::string> name_side_file(const SideFile& file, const fs::path& wanted) {
    return name_file(file, wanted, true);
}

}  // namespace ostrel
