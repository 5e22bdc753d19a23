#include "app/core/delete_downloads.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/core/add_download.h"
#include "app/core/download_files.h"
#include "app/core/move_rename.h"
#include "app/core/queue_ops.h"
#include "i18n/tr.h"

namespace ostrel {

namespace fs = std::filesystem;

void delete_all_completed(AppState& app) {
    std::vector<std::uint64_t> removed;
    std::vector<std::string> removed_urls;
    std::vector<SharedDownloadPtr> kept;
    kept.reserve(app.downloads.size());
    FileRemovals removals;
    bool any_moving = false;
    for (const auto& h : app.downloads) {
        bool complete = false;
        {
            std::lock_guard lk(h->download_mutex);
            complete = h->download.status == DownloadStatus::Complete;
            // A finished file being moved stays in the list until its move has ended.
            if (complete && h->moving.load()) {
                any_moving = true;
                complete = false;
            }
            if (complete) {
                removed.push_back(h->download.id);
                removed_urls.push_back(h->download.url);
                // A partial name still kept as a second name of the finished file waits for a
                // list that says Complete; this download will not be in any list again, so the
                // name goes now (a later download of the same name must not write into it).
                if (h->partial_left) removals.finished_partials.emplace_back(h->download, *h->partial_left);
                h->partial_left.reset();
            }
        }
        if (complete) {
            // The handle lives on in any thread that still holds it; the file stays on disk.
            h->stop_requested.store(true);
        } else {
            kept.push_back(h);
        }
    }
    removals.run({});
    if (any_moving) app.info_message = tr(kBeingMoved);
    if (removed.empty()) return;
    app.downloads = std::move(kept);
    ++app.list_generation;
    forget_browser_headers_of(app, removed_urls);
    for (std::uint64_t id : removed) app.selection.erase(id);
    std::erase_if(app.progress_windows,
                  [&](std::uint64_t id) { return std::find(removed.begin(), removed.end(), id) != removed.end(); });
}

void apply_delete_confirm(AppState& app, const DeleteConfirm& confirm) {
    std::set<std::uint64_t> ids(confirm.ids.begin(), confirm.ids.end());
    // A download whose finish step is moving its file stays: nothing may touch its files now.
    // So does one whose file "Move / Rename" is copying, and the user is told why.
    for (const auto& h : app.downloads) {
        std::lock_guard lk(h->download_mutex);
        if (!ids.contains(h->download.id)) continue;
        if (h->moving.load()) app.info_message = tr(kBeingMoved);
        if (h->finishing.load() || h->moving.load()) ids.erase(h->download.id);
    }

    // The files of the downloads that stay, so that none of them is removed with another one.
    const std::set<fs::path> kept_files = files_of_other_downloads(app, ids);

    // Removing a running download stops it (its job may still hold the handle).
    std::vector<SharedDownloadPtr> going;
    for (const auto& h : app.downloads) {
        std::lock_guard lk(h->download_mutex);
        if (ids.contains(h->download.id)) going.push_back(h);
    }
    stop_downloads(app, going);

    std::vector<SharedDownloadPtr> staying;
    staying.reserve(app.downloads.size());
    std::vector<std::string> gone_urls;
    FileRemovals removals;
    for (auto& h : app.downloads) {
        std::lock_guard lk(h->download_mutex);
        const Download& d = h->download;
        if (!ids.contains(d.id)) {
            staying.push_back(h);
            continue;
        }
        gone_urls.push_back(d.url);
        if (d.status != DownloadStatus::Complete) {
            removals.files.push_back(part_file_path(d));
        } else {
            // A partial name still linked to the finished file goes in any case: it is the same
            // file under its old name.
            if (h->partial_left && !kept_files.contains(h->partial_left->lexically_normal()))
                removals.finished_partials.emplace_back(d, *h->partial_left);
            if (confirm.delete_files) removals.files.push_back(join_path(d.save_dir, d.file_name));
        }
    }
    removals.run(kept_files);
    app.downloads = std::move(staying);
    ++app.list_generation;
    forget_browser_headers_of(app, gone_urls);
    for (std::uint64_t id : ids) app.selection.erase(id);
    std::erase_if(app.progress_windows, [&](std::uint64_t id) { return ids.contains(id); });
}

}  // namespace ostrel
