// partial_namesake_in and its installation (see partial_namesakes.h).
#include "app/core/partial_namesakes.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "app/core/app_state.h"
#include "app/core/download_files.h"
#include "engine/download_job.h"
#include "engine/partial_file.h"
#include "model/rules.h"
#include "util/case_fold.h"

namespace ostrel {

namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) { return same_folded(a, b); }

// Two folders are one when they are the same directory on disk; a folder that cannot be looked at
// is compared by its text.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return a.lexically_normal() == b.lexically_normal();
}

bool same_place(const std::filesystem::path& a, const std::filesystem::path& b) {
    return same_ignoring_case(a.filename().native(), b.filename().native()) &&
           same_folder(a.parent_path(), b.parent_path());
}

}  // namespace

bool partial_namesake_in(std::span<const SharedDownloadPtr> list, const SharedDownload& d) {
    std::filesystem::path partial;
    std::string name;
    {
        std::lock_guard lk(d.download_mutex);
        partial = part_file_path(d.download);
        name = d.download.file_name;
    }
    const std::string partial_name = partial.filename().native();
    for (const auto& h : list) {
        if (h.get() == &d) continue;
        std::filesystem::path other_partial, other_final;
        {
            std::lock_guard lk(h->download_mutex);
            const Download& o = h->download;
            if (o.status == DownloadStatus::Complete) continue;
            // Only names that could meet are looked at further.
            if (!same_ignoring_case(o.file_name, name) && !same_ignoring_case(o.file_name, partial_name)) continue;
            other_partial = part_file_path(o);
            other_final = join_path(o.save_dir, o.file_name);
        }
        if (same_place(other_partial, partial) || same_place(other_final, partial)) return true;
    }
    return false;
}

bool settle_partial_namesake(AppState& app, const SharedDownload& d) {
    if (!partial_namesake_in(app.downloads, d)) return false;
    SharedDownloadPtr handle;
    for (const auto& h : app.downloads)
        if (h.get() == &d) handle = h;
    if (!handle) return true;
    Download before;
    {
        std::lock_guard lk(d.download_mutex);
        before = d.download;
    }
    // Nothing there yet, or the download's own file (it says so itself): nobody else's bytes
    // are in the way.
    const std::filesystem::path partial = part_file_path(before);
    struct stat st {};
    if (::lstat(partial.c_str(), &st) != 0 && errno == ENOENT) return true;
    if (S_ISREG(st.st_mode) && partial_owner(partial) == before.id) return true;
    // Another download of the list may own what is there: it stays as it is, and this download
    // goes on under the next free name, from the beginning.
    forget_taken_names(app);
    const std::string name = free_download_name(app, before);
    forget_taken_names(app);
    if (name == before.file_name) return true;  // no free name: the engine leaves the file unread
    {
        std::lock_guard lk(handle->download_mutex);
        Download& now = handle->download;
        if (now.file_name != before.file_name || now.save_dir != before.save_dir) return true;
        if (downloaded_bytes(now) != 0) now.file_left.reset();  // it starts over from zero
        now.file_name = name;
        now.parts.clear();
        now.hls.reset();
    }
    return partial_namesake_in(app.downloads, d);
}

PartialNamesakeCheck::PartialNamesakeCheck(AppState& app) : installed_(true) {
    set_partial_namesake_check([&app](const SharedDownload& d) { return settle_partial_namesake(app, d); });
}

PartialNamesakeCheck::~PartialNamesakeCheck() {
    if (installed_) set_partial_namesake_check(nullptr);
}

}  // namespace ostrel
