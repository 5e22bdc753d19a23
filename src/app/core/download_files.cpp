#include "app/core/download_files.h"

#include <unistd.h>

#include <mutex>
#include <system_error>

#include "engine/finish.h"
#include "model/rules.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

bool exists_on_disk(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

bool name_taken(const AppState& app, const Download& d, const std::string& name) {
    Download candidate = d;
    candidate.file_name = name;
    if (exists_on_disk(join_path(d.save_dir, name)) || exists_on_disk(part_file_path(candidate)) ||
        exists_on_disk(join_path(d.save_dir, name + ".part")))
        return true;
    const fs::path folder = d.save_dir.lexically_normal();
    for (const auto& h : app.downloads) {
        std::lock_guard lk(h->download_mutex);
        const Download& other = h->download;
        if (other.id == d.id || other.status == DownloadStatus::Complete) continue;
        if (other.file_name == name && other.save_dir.lexically_normal() == folder) return true;
    }
    return false;
}

}  // namespace

std::string free_download_name(const AppState& app, const Download& d) {
    if (!name_taken(app, d, d.file_name)) return d.file_name;
    for (unsigned n = 2;; ++n) {
        std::string name = numbered_name(d.file_name, n);
        if (!name_taken(app, d, name)) return name;
    }
}

std::set<fs::path> files_of_other_downloads(const AppState& app, const std::set<std::uint64_t>& leaving) {
    std::set<fs::path> in_use;
    for (const auto& h : app.downloads) {
        std::lock_guard lk(h->download_mutex);
        const Download& d = h->download;
        if (leaving.contains(d.id)) continue;
        in_use.insert(part_file_path(d).lexically_normal());
        in_use.insert(join_path(d.save_dir, d.file_name).lexically_normal());
    }
    return in_use;
}

void remove_unless_in_use(const std::set<fs::path>& in_use, const fs::path& path) {
    if (!in_use.contains(path.lexically_normal())) ::unlink(path.c_str());
}

bool files_busy(const SharedDownload& h) { return h.finishing.load() || is_running(h.download.status); }

bool reset_for_redownload(const AppState& app, const SharedDownloadPtr& h) {
    std::uint64_t id;
    {
        std::lock_guard lk(h->download_mutex);
        id = h->download.id;
    }
    const std::set<fs::path> in_use = files_of_other_downloads(app, {id});
    std::lock_guard lk(h->download_mutex);
    Download& d = h->download;
    if (files_busy(*h)) return false;
    remove_unless_in_use(in_use, part_file_path(d));
    // The final file only of a Complete download: the name an unfinished download would get may
    // belong to another file of the user's.
    if (d.status == DownloadStatus::Complete) {
        if (h->partial_left && !in_use.contains(h->partial_left->lexically_normal()))
            remove_finished_partial(d, *h->partial_left);
        h->partial_left.reset();
        remove_unless_in_use(in_use, join_path(d.save_dir, d.file_name));
    }
    d.parts.clear();
    d.size.reset();
    d.status = DownloadStatus::Stopped;
    d.message.clear();
    return true;
}

}  // namespace ostrel
