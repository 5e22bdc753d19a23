#include "app/panels/row_actions.h"

#include <imgui.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/core/list_views.h"
#include "app/core/queue_ops.h"
#include "engine/download_job.h"
#include "engine/finish.h"
#include "platform/open_with.h"
#include "platform/shell.h"

namespace ostrel {

namespace {

std::string final_path(const Download& d) { return join_path(d.save_dir, d.file_name).string(); }

std::string final_path_of(const SharedDownloadPtr& h) {
    std::lock_guard lk(h->download_mutex);
    return final_path(h->download);
}

void remove_quietly(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::remove(p, ec);
}

// Starts the download again from nothing. A running download is left alone. The finished file
// is deleted only when the download is Complete: a name that an unfinished download would get
// may belong to another file of the user's.
bool reset_for_redownload(const SharedDownloadPtr& h) {
    std::lock_guard lk(h->download_mutex);
    Download& d = h->download;
    if (is_running(d.status)) return false;
    remove_quietly(part_file_path(d));
    if (d.status == DownloadStatus::Complete) {
        if (h->partial_left) remove_finished_partial(d, *h->partial_left);
        h->partial_left.reset();
        remove_quietly(join_path(d.save_dir, d.file_name));
    }
    d.parts.clear();
    d.size.reset();
    d.status = DownloadStatus::Stopped;
    d.message.clear();
    return true;
}

// Asking the desktop for the file's applications starts helper programs: not on this thread.
void offer_open_with(AppState& app, const std::string& path) {
    auto [tx, rx] = make_channel<std::vector<platform::OpenWithApp>>();
    try {
        std::thread([tx = std::move(tx), path] {
            try {
                tx.send(platform::open_with_apps(path));
            } catch (...) {
                tx.send({});
            }
        }).detach();
    } catch (...) {
        platform::show_in_explorer(path, false);
        return;
    }
    app.open_with = OpenWithChoice{path, std::move(rx), {}, false};
}

}  // namespace

void open_progress_window(AppState& app, std::uint64_t id) {
    if (std::find(app.progress_windows.begin(), app.progress_windows.end(), id) == app.progress_windows.end())
        app.progress_windows.push_back(id);
}

void open_download(AppState& app, std::uint64_t id) {
    auto h = find_download(app, id);
    if (!h) return;
    std::string path;
    bool complete;
    {
        std::lock_guard lk(h->download_mutex);
        path = final_path(h->download);
        complete = h->download.status == DownloadStatus::Complete;
    }
    if (complete)
        platform::show_in_explorer(path, false);
    else
        open_progress_window(app, id);
}

void apply_row_action(AppState& app, const RowAction& action) {
    auto h = find_download(app, action.id);
    if (!h) return;
    const std::string& k = action.key;
    if (k == "Open") {
        platform::show_in_explorer(final_path_of(h), false);
    } else if (k == "Open folder") {
        platform::show_in_explorer(final_path_of(h), true);
    } else if (k == "Open with") {
        offer_open_with(app, final_path_of(h));
    } else if (k == "Rename") {
        open_move_rename(app, action.id);
    } else if (k == "Redownload") {
        if (!reset_for_redownload(h)) return;
        start_download(h);
        open_progress_window(app, action.id);
    } else if (k == "Resume") {
        start_download(h);
        open_progress_window(app, action.id);
    } else if (k == "Stop") {
        h->stop_requested.store(true);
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
        if (app.clipboard_usable && ImGui::GetCurrentContext() != nullptr) ImGui::SetClipboardText(url.c_str());
        app.last_clipboard = url;
    } else if (k == "Properties") {
        app.properties_id = action.id;
    }
}

void poll_open_with(AppState& app) {
    if (!app.open_with || !app.open_with->apps_rx) return;
    auto apps = app.open_with->apps_rx->try_recv();
    if (!apps) {
        if (app.open_with->apps_rx->disconnected()) app.open_with.reset();
        return;
    }
    app.open_with->apps_rx.reset();
    if (apps->empty()) {
        platform::show_in_explorer(app.open_with->path, false);
        app.open_with.reset();
        return;
    }
    app.open_with->apps = std::move(*apps);
}

void apply_queue_move(AppState& app, const QueueMove& move) {
    auto h = find_download(app, move.id);
    if (!h) return;
    std::lock_guard lk(h->download_mutex);
    h->download.in_queue = true;
    h->download.queue_id = move.queue_id;
}

}  // namespace ostrel
