/*
 * Carries out choices made on download rows. Each function looks the download up by id and does
 * nothing when it is gone. Fields are read or written under the download's download_mutex. Where a
 * desktop or queue operation follows, the needed values are copied out first and the lock is
 * released before the call.
 */
#include "app/panels/row_actions.h"

#include <imgui.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/core/desktop.h"
#include "app/core/download_files.h"
#include "app/core/list_views.h"
#include "app/core/queue_ops.h"

namespace ostrel {

namespace {

// Builds the full path from the save folder and the file name. The caller must already hold the
// download's lock.
std::string final_path(const Download& d) { return join_path(d.save_dir, d.file_name).string(); }

std::string final_path_of(const SharedDownloadPtr& h) {
    // The lock is held only while the path string is built; the caller receives a copy.
    std::lock_guard lk(h->download_mutex);
    return final_path(h->download);
}

}  // namespace

void open_progress_window(AppState& app, std::uint64_t id) {
    // The id is added only if it is absent, so opening the same download twice gives one progress
    // window.
    if (std::find(app.progress_windows.begin(), app.progress_windows.end(), id) == app.progress_windows.end())
        app.progress_windows.push_back(id);
}

void open_download(AppState& app, std::uint64_t id) {
    auto h = find_download(app, id);
    if (!h) return;
    std::string path;
    // Both values are read under one lock, so the path and the status match each other. The action
    // is taken after the lock is released.
    bool complete;
    {
        std::lock_guard lk(h->download_mutex);
        path = final_path(h->download);
        complete = h->download.status == DownloadStatus::Complete;
    }
    if (complete)
        open_with_default_app(path);
    else
        open_progress_window(app, id);
}

void apply_row_action(AppState& app, const RowAction& action) {
    auto h = find_download(app, action.id);
    if (!h) return;
    // The key is compared with fixed English strings, and a key that matches none of them does
    // nothing.
    const std::string& k = action.key;
    if (k == "Open") {
        open_with_default_app(final_path_of(h));
    } else if (k == "Open folder") {
        show_in_folder(final_path_of(h));
    } else if (k == "Open with") {
        offer_open_with(app, final_path_of(h));
    } else if (k == "Rename") {
        open_move_rename(app, action.id);
    } else if (k == "Redownload") {
        // When the reset fails, no download is started and no progress window is opened.
        if (!reset_for_redownload(app, h)) return;
        begin_download(app, h);
        open_progress_window(app, action.id);
    } else if (k == "Resume") {
        begin_download(app, h);
        open_progress_window(app, action.id);
    } else if (k == "Stop") {
        stop_by_user(app, h);
    } else if (k == "Show progress") {
        open_download(app, action.id);
    } else if (k == "Refresh address") {
        std::lock_guard lk(h->download_mutex);
        app.refresh_window = RefreshAddressState{action.id, h->download.url};
    } else if (k == "Add to queue" || k == "Remove from queue") {
        std::lock_guard lk(h->download_mutex);
        h->download.in_queue = k == "Add to queue";
    } else if (k == "Delete") {
        app.delete_confirm = DeleteConfirm{{action.id}, false};
    } else if (k == "Copy URL") {
        std::string url;
        {
            std::lock_guard lk(h->download_mutex);
            url = h->download.url;
        }
        // The system clipboard is written only when it is usable and an ImGui context exists.
        // last_clipboard records the URL in every case.
        if (app.clipboard_usable && ImGui::GetCurrentContext() != nullptr) ImGui::SetClipboardText(url.c_str());
        app.last_clipboard = url;
    } else if (k == "Properties") {
        app.properties_id = action.id;
    }
}

void apply_queue_move(AppState& app, const QueueMove& move) {
    auto h = find_download(app, move.id);
    if (!h) return;
    // The queue flag and the queue id are changed together under one lock.
    std::lock_guard lk(h->download_mutex);
    h->download.in_queue = true;
    h->download.queue_id = move.queue_id;
}

}  // namespace ostrel
