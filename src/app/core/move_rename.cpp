#include "app/core/move_rename.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include "app/core/download_files.h"
#include "app/core/text_util.h"
#include "engine/finish.h"
#include "engine/partial_file.h"
#include "media/side_file.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

constexpr const char* kExists = "A file with this name already exists";

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

std::string error_text(int err) {
    if (err == EEXIST) return kExists;
    return system_error_text(err);
}

bool has_invalid_characters(std::string_view name) {
    if (name == "." || name == "..") return true;  // names of folders, never of a file
    return name.find_first_of("<>:\"/\\|?*") != std::string_view::npos;
}

}  // namespace

namespace {

// The marks a copy on its way carries, so that a copy found after a crash can be told apart:
// the path it was copied from, and the name it was to take.
constexpr const char* kMovedFrom = kMoveCopyFromMark;
constexpr const char* kMovedTo = kMoveCopyToMark;

std::function<int(const fs::path&)>& folder_sync_hook() {
    static std::function<int(const fs::path&)> hook;
    return hook;
}

// Syncs a folder so that the names in it survive a power cut: 0, or the errno (0 where the file
// system has no such sync).
int sync_folder(const fs::path& folder) {
    if (const auto& hook = folder_sync_hook()) return hook(folder);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (err == EINVAL || err == ENOTSUP || err == EOPNOTSUPP || err == EROFS) err = 0;
    return err;
}

fs::path folder_of(const fs::path& p) { return p.has_parent_path() ? p.parent_path() : fs::path("."); }

std::optional<std::string> mark_of(int fd, const char* name) {
    char buf[4096];
    const ssize_t n = ::fgetxattr(fd, name, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

void drop_marks(int fd) {
    (void)::fremovexattr(fd, kMovedFrom);
    (void)::fremovexattr(fd, kMovedTo);
}

bool is_copy_name(std::string_view name) {
    return name.starts_with(kMoveCopyPrefix) && name.size() == std::string_view(kMoveCopyPrefix).size() + 6;
}

}  // namespace

void set_move_folder_sync_for_tests(std::function<int(const fs::path&)> sync) { folder_sync_hook() = std::move(sync); }

std::expected<void, std::string> move_file_no_replace(const fs::path& from, const fs::path& to) {
    const int err = rename_noreplace(from, to);
    if (err == 0) return {};
    if (err == EEXIST) return std::unexpected(error_text(err));

    // Another file system (or a rename refused for another reason): a full copy under a temporary
    // name beside the target, then its rename (never over a file), the target folder synced, and
    // only then the removal of the original. When only that removal fails, both files stay.
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (in < 0) return std::unexpected(error_text(errno));
    struct CloseIn {
        int fd;
        ~CloseIn() { ::close(fd); }
    } close_in{in};
    struct stat st {};
    if (::fstat(in, &st) != 0) return std::unexpected(error_text(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(error_text(EINVAL));

    std::string tmpl = (folder_of(to) / (std::string(kMoveCopyPrefix) + "XXXXXX")).string();
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int out = ::mkostemp(name.data(), O_CLOEXEC);
    if (out < 0) return std::unexpected(error_text(errno));
    const fs::path temp(name.data());
    struct CloseOut {
        int fd;
        ~CloseOut() { ::close(fd); }
    } close_out{out};
    // Locked while the move runs: a clean-up elsewhere leaves it alone. The marks let a clean-up
    // after a crash tell a copy that may be the only one from a half-made one.
    (void)::flock(out, LOCK_EX);
    const std::string source = fs::absolute(from).string();
    const std::string target = to.filename().string();
    (void)::fsetxattr(out, kMovedFrom, source.data(), source.size(), 0);
    (void)::fsetxattr(out, kMovedTo, target.data(), target.size(), 0);
    (void)::fchmod(out, st.st_mode & 0777);
    int copied = copy_descriptor(in, out);
    if (copied == 0 && ::fsync(out) != 0) copied = errno;
    if (copied != 0) {
        ::unlink(temp.c_str());
        return std::unexpected(error_text(copied));
    }
    if (const int placed = rename_noreplace(temp, to); placed != 0) {
        ::unlink(temp.c_str());
        return std::unexpected(error_text(placed));
    }
    // The new name is on the disk before the old one goes: a power cut in between leaves two
    // files, never none.
    if (const int synced = sync_folder(folder_of(to)); synced != 0) return std::unexpected(error_text(synced));
    if (::unlink(from.c_str()) != 0) return std::unexpected(error_text(errno));
    // The file is the user's now, without our marks.
    (void)::lremovexattr(to.c_str(), kMovedFrom);
    (void)::lremovexattr(to.c_str(), kMovedTo);
    return {};
}

std::size_t recover_move_copies(const fs::path& folder) {
    std::size_t handled = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path copy = it->path();
        if (!is_copy_name(copy.filename().native())) continue;
        const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct CloseFd {
            int fd;
            ~CloseFd() { ::close(fd); }
        } close_fd{fd};
        struct stat st {};
        // Only our own plain files that no running move holds.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() ||
            ::flock(fd, LOCK_EX | LOCK_NB) != 0)
            continue;
        const auto from = mark_of(fd, kMovedFrom);
        const auto to = mark_of(fd, kMovedTo);
        // The original is still there, at least as long: the move never got as far as removing
        // it, and this copy is the spare one.
        struct stat original {};
        if (from && ::lstat(from->c_str(), &original) == 0 && S_ISREG(original.st_mode) &&
            original.st_size >= st.st_size) {
            if (::unlink(copy.c_str()) == 0) ++handled;
            continue;
        }
        // The original is gone: this copy may be the only one. It takes the name it was made
        // for (or the next free one); a copy that names none stays as it is.
        if (!to || fs::path(*to).filename() != fs::path(*to) || *to == "." || *to == "..") continue;
        if (auto placed = rename_to_free_name(copy, folder / *to)) {
            drop_marks(fd);
            (void)sync_folder(folder);
            ++handled;
        }
    }
    return handled;
}

std::expected<void, std::string> apply_move_rename(AppState& app, const MoveRenameState& state) {
    const std::string name(trim_unicode(state.file_name));
    const std::string folder(trim_unicode(state.folder));
    if (name.empty() || folder.empty()) return std::unexpected("File name and folder are required");
    if (has_invalid_characters(name)) return std::unexpected("The file name contains invalid characters");
    auto h = find_download(app, state.id);
    if (!h) return std::unexpected("Download not found");

    // An unfinished download may not take a name that another unfinished one uses in that
    // folder (its final or partial path), whether or not a file is there yet.
    Download renamed = h->snapshot();
    renamed.file_name = name;
    renamed.save_dir = fs::path(folder);
    if (renamed.status != DownloadStatus::Complete && name_used_by_another(app, renamed))
        return std::unexpected(kExists);
    forget_taken_names(app);

    fs::path old_path, new_path;
    {
        std::lock_guard lk(h->download_mutex);
        const Download& d = h->download;
        if (files_busy(*h)) return std::unexpected("Stop the download first");
        if (d.status == DownloadStatus::Complete) {
            old_path = join_path(d.save_dir, d.file_name);
            new_path = join_path(fs::path(folder), name);
        } else {
            old_path = part_file_path(d);
            Download moved = d;
            moved.file_name = name;
            moved.save_dir = fs::path(folder);
            new_path = part_file_path(moved);
        }
    }
    // The move runs unlocked (across file systems it is a copy). Only this thread starts
    // downloads or touches their files, so nothing starts this one meanwhile.

    if (old_path.lexically_normal() != new_path.lexically_normal()) {
        // A name that is taken is refused even when this download has no file yet: the download
        // would otherwise take over, and later write or delete, a file that is not its own.
        if (path_exists(new_path)) return std::unexpected(kExists);
        if (path_exists(old_path)) {
            std::error_code ec;
            const fs::path parent = new_path.parent_path();
            if (!parent.empty()) {
                fs::create_directories(parent, ec);
                if (ec) return std::unexpected(ec.message());
            }
            if (auto moved = move_file_no_replace(old_path, new_path); !moved) return moved;
        }
    }
    std::lock_guard lk(h->download_mutex);
    h->download.file_name = name;
    h->download.save_dir = fs::path(folder);
    return {};
}

}  // namespace ostrel
