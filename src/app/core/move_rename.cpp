#include "app/core/move_rename.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "app/core/download_files.h"
#include "app/core/text_util.h"
#include "engine/finish.h"
#include "engine/partial_file.h"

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

std::expected<void, std::string> move_file_no_replace(const fs::path& from, const fs::path& to) {
    const int err = rename_noreplace(from, to);
    if (err == 0) return {};
    if (err == EEXIST) return std::unexpected(error_text(err));

    // Another file system (or a rename refused for another reason): a full copy under a temporary
    // name beside the target, then its rename (never over a file), then the removal of the
    // original. When only that removal fails, both files stay.
    std::string tmpl = (to.parent_path() / ".ostrel-move-XXXXXX").string();
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int out = ::mkostemp(name.data(), O_CLOEXEC);
    if (out < 0) return std::unexpected(error_text(errno));
    const fs::path temp(name.data());
    const int copied = copy_file_into(from, out);
    ::close(out);
    if (copied != 0) {
        ::unlink(temp.c_str());
        return std::unexpected(error_text(copied));
    }
    if (const int placed = rename_noreplace(temp, to); placed != 0) {
        ::unlink(temp.c_str());
        return std::unexpected(error_text(placed));
    }
    if (::unlink(from.c_str()) != 0) return std::unexpected(error_text(errno));
    return {};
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
