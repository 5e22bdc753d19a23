/*
 * Queue and selection commands from the window. Every stop goes through stop_downloads, which sets
 * each target's stop flag and tells app.work_ending whether the stop reached all running
 * downloads. held_from_queue_run maps the id of a download the user stopped out of a running queue
 * to that queue's id; a start of the download or a stop of its queue removes the entry.
 */
#include "app/core/queue_ops.h"

#include <mutex>
#include <unordered_set>

#include "app/core/add_download.h"
#include "app/core/download_files.h"
#include "app/core/list_views.h"
#include "engine/download_job.h"
#include "i18n/tr.h"
#include "net/update_check.h"

namespace ostrel {

namespace {
// Walks app.downloads rather than the selection, so the result keeps list order; an empty
// selection returns without taking any lock.
std::vector<SharedDownloadPtr> selected_in_list_order(const AppState& app) {
    std::vector<SharedDownloadPtr> out;
    if (app.selection.empty()) return out;
    for (const auto& h : app.downloads) {
        if (is_selected_download(app, h)) out.push_back(h);
    }
    return out;
}
}  // namespace

// The selection holds ids, so the id is read under the download's lock.
bool is_selected_download(const AppState& app, const SharedDownloadPtr& h) {
    if (app.selection.empty()) return false;
    std::lock_guard lk(h->download_mutex);
    return app.selection.contains(h->download.id);
}

// Only running_queues changes here; no download is started.
void start_all_queues(AppState& app) {
    for (const auto& q : app.settings.queues) app.running_queues.insert(q.id);
}

// Removes only the holds recorded for this queue.
void release_queue_holds(AppState& app, std::uint32_t queue_id) {
    std::erase_if(app.held_from_queue_run, [&](const auto& held) { return held.second == queue_id; });
}

void stop_downloads(AppState& app, const std::vector<SharedDownloadPtr>& targets) {
    const std::unordered_set<const SharedDownload*> asked = [&] {
        std::unordered_set<const SharedDownload*> out;
        for (const auto& h : targets) out.insert(h.get());
        return out;
    }();
    // A stop counts once it reaches a running download; it reaches all of them unless one runs
    // on that neither it nor an earlier stop has asked to stop.
    bool reaches_running = false;
    bool reaches_all = true;
    // Example: A and B run, only A is targeted, B has no earlier stop: reaches_running is true and
    // reaches_all is false. Had B's stop already been asked, reaches_all would stay true.
    for (const auto& h : app.downloads) {
        bool running;
        {
            std::lock_guard lk(h->download_mutex);
            running = is_running(h->download.status);
        }
        if (!running) continue;
        if (asked.contains(h.get()))
            reaches_running = true;
        else if (!h->stop_requested.load())
            reaches_all = false;
    }
    for (const auto& h : targets) h->stop_requested.store(true);
    // When no target was running, work_ending is not told at all.
    if (reaches_running) app.work_ending.stop_given(reaches_all, download_starts());
}

void stop_queue(AppState& app, std::uint32_t queue_id) {
    app.running_queues.erase(queue_id);
    release_queue_holds(app, queue_id);
    std::vector<SharedDownloadPtr> members;
    for (const auto& h : app.downloads) {
        std::lock_guard lk(h->download_mutex);
        if (in_queue_of(h->download, queue_id)) members.push_back(h);
    }
    stop_downloads(app, members);
}

// Stops every download with in_queue set, whatever its queue.
void stop_all_queues(AppState& app) {
    app.running_queues.clear();
    app.held_from_queue_run.clear();
    std::vector<SharedDownloadPtr> members;
    for (const auto& h : app.downloads) {
        std::lock_guard lk(h->download_mutex);
        if (h->download.in_queue) members.push_back(h);
    }
    stop_downloads(app, members);
}

// Membership is read before the stop, and the hold is recorded only for a download whose queue is
// running.
void stop_by_user(AppState& app, const SharedDownloadPtr& h) {
    std::optional<std::pair<std::uint64_t, std::uint32_t>> member;
    {
        std::lock_guard lk(h->download_mutex);
        const Download& d = h->download;
        if (d.in_queue && app.running_queues.contains(d.queue_id)) member = {d.id, d.queue_id};
    }
    stop_downloads(app, {h});
    if (member) app.held_from_queue_run[member->first] = member->second;
}

void stop_selected(AppState& app) {
    for (const auto& h : selected_in_list_order(app)) stop_by_user(app, h);
}

void begin_download(AppState& app, const SharedDownloadPtr& h) {
    if (refused_while_moving(app, *h)) return;
    std::uint64_t id;
    bool ending;
    {
        std::lock_guard lk(h->download_mutex);
        id = h->download.id;
        // Still running out a stop: the engine refuses the start, and the stop stands.
        ending = is_running(h->download.status) && h->stop_requested.load();
    }
    start_download(h);
    // While a stop is still running out, the start is refused and the hold stays; otherwise the
    // start lifts it.
    if (!ending) app.held_from_queue_run.erase(id);
}

void resume_selected(AppState& app) {
    for (const auto& h : selected_in_list_order(app)) begin_download(app, h);
}

void open_move_rename(AppState& app, std::uint64_t id) {
    auto h = find_download(app, id);
    if (!h || refused_while_moving(app, *h)) return;
    std::lock_guard lk(h->download_mutex);
    // A download whose files are busy opens no dialog.
    if (files_busy(*h)) return;
    app.move_rename =
        MoveRenameState{h->download.file_name, folder_display_text(h->download.save_dir), std::nullopt, h->download.id};
}

// Joins the category lists with single spaces: lists "a b" and "c" give "a b c".
std::string default_grabber_file_types() {
    std::string out;
    for (const auto& c : category_extensions) {
        if (!out.empty()) out += ' ';
        out += c.list;
    }
    return out;
}

void open_grabber(AppState& app) {
    // A grabber already open keeps its state.
    if (app.grabber) return;
    GrabberState g;
    g.file_types = default_grabber_file_types();
    app.grabber = std::move(g);
}

void check_for_updates(AppState& app) {
    // Only one check at a time, while update_rx is set.
    if (app.update_rx) return;
    auto [tx, rx] = make_channel<UpdateCheckResult>();
    // Without its thread no answer would ever come: the window says why instead of waiting.
    if (auto started = app.start_thread([tx = std::move(tx)]() mutable { update_check_thread(std::move(tx)); });
        !started) {
        app.info_message = tr("Could not check for updates") + ": " + check_start_failure_text(started.error());
        return;
    }
    // The receiver is kept only once the thread has started.
    app.update_rx = std::move(rx);
    app.info_message = tr("Checking for updates...");
}

}  // namespace ostrel
