#include "app/core/frame_logic.h"

#include <algorithm>
#include <mutex>

#include "app/core/add_download.h"
#include "app/core/display_format.h"
#include "app/core/download_files.h"
#include "app/core/helper_starter.h"
#include "app/core/media_name.h"
#include "app/core/move_rename.h"
#include "app/core/persistence.h"
#include "app/core/queue_ops.h"
#include "app/core/scan_command.h"
#include "app/core/text_util.h"
#include "engine/download_job.h"
#include "i18n/tr.h"
#include "net/update_check.h"
#include "net/url.h"
#include "platform/shell.h"
#include "util/utf8.h"

namespace ostrel {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

namespace {
// The start of a sound, or nothing when the sound is off.
std::function<void()> sound_start(const SoundSetting& s) {
    if (!s.enabled) return {};
    return [path = s.path] { platform::play_event_sound(path); };
}
// Played by the helper starter, never on the window thread.
void play_if_enabled(const SoundSetting& s) {
    if (auto start = sound_start(s)) start_helper(std::move(start));
}
}  // namespace

void download_pass(AppState& app, SteadyTime now, bool& any_active) {
    // A download that has just ended (its file renamed, or its last error recorded) is saved at
    // once rather than at the next autosave, so that a crash right after the finish step does
    // not fetch the whole file again.
    bool ended_now = false;
    // Sounds and scans are decided with the download locked and handed over once it is let go.
    std::vector<std::function<void()>> helpers;
    auto sound = [&](const SoundSetting& s) {
        if (auto start = sound_start(s)) helpers.push_back(std::move(start));
    };
    // Every status change is seen here: only running downloads change on their own, and the
    // index reads every download whenever anything else may have changed.
    update_list_index(app, [&](Download& d, WindowMarks& marks) {
        const std::uint64_t downloaded = downloaded_bytes(d);
        if (!marks.sampled) {
            marks.sampled = true;
            marks.sample_time = now;
            marks.sample_bytes = downloaded;
        }
        const double elapsed = std::chrono::duration<double>(now - marks.sample_time).count();
        if (elapsed >= 1.0) {
            const std::uint64_t delta = downloaded > marks.sample_bytes ? downloaded - marks.sample_bytes : 0;
            if (is_running(d.status)) {
                const double s = static_cast<double>(delta) / elapsed;
                d.speed = d.speed > 0.0 ? 0.6 * s + 0.4 * d.speed : s;
            }
            marks.sample_time = now;
            marks.sample_bytes = downloaded;
        }
        // A download that is not running has no speed (and the index no longer watches it).
        if (!is_running(d.status) && d.speed != 0.0) d.speed = 0.0;
        const std::optional<DownloadStatus> previous = marks.last_status;
        marks.last_status = d.status;
        if (is_running(d.status)) any_active = true;
        if (!previous) return;
        // Ended: also a download that was added and finished between two frames (seen Stopped,
        // then Complete).
        if (*previous != d.status && !is_running(d.status)) ended_now = true;
        if (d.status == DownloadStatus::Error && *previous != DownloadStatus::Error) sound(app.settings.sounds.failed);
        if (d.status == DownloadStatus::Complete && *previous != DownloadStatus::Complete) {
            sound(app.settings.sounds.complete);
            std::string cmd(trim_unicode(app.settings.antivirus_cmd));
            if (should_scan(app.settings, d.file_name) && !cmd.empty())
                helpers.push_back([cmd = std::move(cmd), file = join_path(d.save_dir, d.file_name).string()] {
                    start_scan_command(cmd, file);
                });
            auto& pw = app.progress_windows;
            const bool progress_open = std::find(pw.begin(), pw.end(), d.id) != pw.end();
            if (app.settings.show_complete_dialog && progress_open &&
                std::find(app.complete_windows.begin(), app.complete_windows.end(), d.id) == app.complete_windows.end())
                app.complete_windows.push_back(d.id);
            pw.erase(std::remove(pw.begin(), pw.end(), d.id), pw.end());
        }
    });
    for (auto& h : helpers) start_helper(std::move(h));
    if (ended_now) request_save(app);
}

std::vector<ScheduleTimes> schedule_times(const Settings& s) {
    std::vector<ScheduleTimes> out;
    for (const auto& q : s.queues) {
        if (q.id == 0)
            out.push_back({0, s.start_at_enabled, s.start_at, s.stop_at_enabled, s.stop_at});
        else
            out.push_back({q.id, q.schedule.start_at_enabled, q.schedule.start_at, q.schedule.stop_at_enabled,
                           q.schedule.stop_at});
    }
    return out;
}

void scheduler_step(AppState& app) {
    const auto events = scheduler_tick(app.last_schedule_minute, app.clock.local_hhmm(), schedule_times(app.settings));
    for (const auto& e : events) {
        if (e.kind == SchedulerEvent::Kind::Start) {
            play_if_enabled(app.settings.sounds.scheduler_start);
            app.running_queues.insert(e.queue_id);
        } else {
            play_if_enabled(app.settings.sounds.scheduler_stop);
            stop_queue(app, e.queue_id);
        }
    }
}

QueuePlan plan_queue(const std::vector<QueueMember>& members, std::uint32_t queue_id, std::uint32_t max_at_once) {
    QueuePlan plan;
    std::uint32_t active = 0;
    std::vector<std::size_t> waiting;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const auto& m = members[i];
        if (!m.in_queue || m.queue_id != queue_id) continue;
        if (is_running(m.status))
            ++active;
        else if (m.status == DownloadStatus::Stopped && !m.held)
            waiting.push_back(i);
    }
    if (active == 0 && waiting.empty()) {
        plan.finished = true;
        return plan;
    }
    const std::uint32_t room = max_at_once > active ? max_at_once - active : 0;
    for (std::size_t i = 0; i < waiting.size() && i < room; ++i) plan.start.push_back(waiting[i]);
    return plan;
}

void queue_runner_step(AppState& app) {
    // A queue started since the last step begins a new run: what the user stopped in an earlier
    // run of it takes part again.
    for (const auto qid : app.running_queues)
        if (!app.queues_in_run.contains(qid)) release_queue_holds(app, qid);
    struct SeenAtTheEnd {
        AppState& app;
        ~SeenAtTheEnd() { app.queues_in_run = app.running_queues; }
    } seen{app};
    if (app.running_queues.empty()) return;
    // Only downloads in a queue can be members: their places come from the list index.
    const std::vector<std::size_t> places = current_list_index(app).queued;
    const std::vector<std::uint32_t> running(app.running_queues.begin(), app.running_queues.end());
    for (const auto qid : running) {
        std::vector<QueueMember> members;
        members.reserve(places.size());
        for (const auto p : places) {
            const auto& h = app.downloads[p];
            std::lock_guard lk(h->download_mutex);
            // One the user stopped in this run is not started again in it, but counts while it
            // runs (the user may have resumed it).
            const bool held = app.held_from_queue_run.contains(h->download.id);
            members.push_back({h->download.in_queue, h->download.queue_id, h->download.status, held});
        }
        const QueuePlan plan = plan_queue(members, qid, app.settings.max_at_once);
        if (plan.finished) app.running_queues.erase(qid);
        for (const auto i : plan.start) start_download(app.downloads[places[i]]);
    }
}

void clipboard_step(AppState& app, WindowHost& host, SteadyTime now) {
    if (!app.settings.watch_clipboard || now - app.last_clipboard_check < 1s || app.add_dialog || app.add_url) return;
    app.last_clipboard_check = now;
    if (!app.clipboard_usable) return;
    auto text = host.clipboard_text();
    if (!text || *text == app.last_clipboard) return;
    app.last_clipboard = *text;
    const std::string trimmed(trim_unicode(*text));
    if (looks_like_url(*text) && is_auto_extension(app.settings, file_name_from_url(trimmed)) &&
        !is_excluded_site(app.settings, trimmed))
        open_add_dialog(app, *text);
}

void update_result_step(AppState& app) {
    if (!app.update_rx) return;
    auto got = app.update_rx->try_recv();
    if (!got) return;
    app.update_rx.reset();
    if (!*got) {
        app.info_message = tr("Could not check for updates") + ": " + got->error();
    } else if (compare_versions(**got, kProgramVersion)) {
        app.info_message = tr("A newer version is available:") + " " + **got + " (" + tr("you have") + " " +
                           std::string(kProgramVersion) + "). " + std::string(kReleasePage);
    } else {
        app.info_message = tr("You have the latest version") + " (" + std::string(kProgramVersion) + ")";
    }
}

void refresh_result_step(AppState& app) {
    if (!app.refresh_probe) return;
    auto got = app.refresh_probe->rx.try_recv();
    if (!got) return;
    const std::string address = app.refresh_probe->address;
    const std::uint64_t id = app.refresh_probe->id;
    app.refresh_probe.reset();
    auto h = find_download(app, id);
    if (!h) {
        app.info_message = tr("The download no longer exists.");
        return;
    }
    if (!*got) {
        app.info_message = tr("The new address could not be checked") + ": " + got->error();
        return;
    }
    const ProbeInfo& info = **got;
    std::lock_guard lk(h->download_mutex);
    Download& d = h->download;
    if (info.size && d.size && *info.size != *d.size) {
        app.info_message = tr("The new address points to a file of a different size") + " (" + format_size(*info.size) +
                           " / " + format_size(*d.size) + "). " + tr("The address was not changed.");
    } else if (downloaded_bytes(d) > 0 && d.resumable && !info.resumable) {
        app.info_message =
            tr("The new server does not support resume, so the parts already downloaded could not be kept. The "
               "address was not changed.");
    } else {
        d.url = address;
        // The new address names its file by its own tag and date: the old address's would make
        // every resumed range look like another file.
        d.etag = info.etag;
        d.server_date = info.last_modified;
        app.info_message = tr("The address was updated. The download can be resumed.");
    }
}

namespace {

// A hand-over added as the browser asked, neither started nor queued.
SharedDownloadPtr add_hand_over(AppState& app, const AddRequest& req) {
    const std::string address(trim_unicode(req.url));
    const std::string description = !req.description.empty() ? req.description : req.referrer;
    std::string name = !req.file_name.empty() ? req.file_name : file_name_from_url(address);
    name = media_file_name(address, name);
    const Category category = category_from_name(name);
    return add_download(app, address, name, category, category_dir(app.settings, category), description, std::nullopt,
                        BrowserHeaders{req.referrer, req.cookies, req.user_agent});
}

}  // namespace

void bridge_requests_step(AppState& app) {
    while (auto r = app.bridge_rx.try_recv()) app.waiting_bridge_requests.push_back(std::move(*r));
    // The bridge's thread holds the channel's only sending end for as long as it serves: once
    // that is gone (it could not listen, or it ended on an error) no hand-over arrives any more.
    if (app.bridge_rx.valid() && app.bridge_rx.disconnected()) app.bridge_stopped = true;
    while (!app.waiting_bridge_requests.empty()) {
        AddRequest& r = app.waiting_bridge_requests.front();
        if (!looks_like_url(r.url)) {
            app.waiting_bridge_requests.pop_front();
            continue;
        }
        if (app.settings.show_start_dialog) {
            // One request at a time: the next waits until this window has closed.
            if (app.add_dialog) break;
            const AddRequest req = std::move(r);
            app.waiting_bridge_requests.pop_front();
            open_add_dialog(app, req.url);
            if (app.add_dialog) {
                const std::string& desc = !req.description.empty() ? req.description : req.referrer;
                if (!desc.empty()) app.add_dialog->description = desc;
                if (!req.file_name.empty())
                    app.add_dialog->file_name = media_file_name(app.add_dialog->url, req.file_name);
                app.add_dialog->hand_over = BrowserHeaders{req.referrer, req.cookies, req.user_agent};
            }
            continue;
        }
        const AddRequest req = std::move(r);
        app.waiting_bridge_requests.pop_front();
        auto h = add_hand_over(app, req);
        if (app.settings.add_to_queue_only) {
            std::lock_guard lk(h->download_mutex);
            h->download.in_queue = true;
        } else {
            start_download(h);
        }
    }
}

void keep_hand_overs_at_exit(AppState& app) {
    // From here on a hand-over is refused; each one answered "ok" before is in `rest`.
    for (auto& r : app.bridge_rx.close_and_take()) app.waiting_bridge_requests.push_back(std::move(r));
    if (app.add_dialog && app.add_dialog->hand_over) {
        // The window's own fields: the user may have edited the name or folder already.
        AddDialogState st = std::move(*app.add_dialog);
        app.add_dialog.reset();
        std::string folder(trim_unicode(st.folder));
        const std::filesystem::path dir = folder.empty() ? category_dir(app.settings, st.category)
                                                         : std::filesystem::path(folder);
        std::string name(trim_unicode(st.file_name));
        if (name.empty()) name = file_name_from_url(st.url);
        add_download(app, st.url, name, st.category, dir, st.description, st.info, st.hand_over);
    }
    while (!app.waiting_bridge_requests.empty()) {
        const AddRequest req = std::move(app.waiting_bridge_requests.front());
        app.waiting_bridge_requests.pop_front();
        if (!looks_like_url(req.url)) continue;
        auto h = add_hand_over(app, req);
        // As the frame would have put it: a queue member when hand-overs only queue.
        if (!app.settings.show_start_dialog && app.settings.add_to_queue_only) {
            std::lock_guard lk(h->download_mutex);
            h->download.in_queue = true;
        }
    }
}

namespace {
// The downloaded bytes of every download: what the quota counts the growth of.
std::uint64_t list_downloaded_total(AppState& app) { return list_figures(current_list_index(app)).downloaded; }
}  // namespace

void quota_counts_from_now(AppState& app) { app.quota.last_total = list_downloaded_total(app); }

void quota_frame_step(AppState& app, WindowHost& host, SteadyTime now) {
    const std::uint64_t total = list_downloaded_total(app);
    const auto& q = app.settings.quota;
    const auto step = quota_step(app.quota, QuotaLimits{q.enabled, q.megabytes, q.hours}, total, now);
    if (step.stop_everything) {
        stop_downloads(app, app.downloads);
        stop_all_queues(app);
    }
    if (step.show_window && host.quota_window(q.megabytes, q.hours)) quota_acknowledge(app.quota, now);
    app.quota_reached = app.quota.reached;
}

void after_all_frame_step(AppState& app, WindowHost& host, bool any_active, SteadyTime now) {
    bool pending = any_active;
    if (!pending && !app.running_queues.empty()) {
        for (const auto p : current_list_index(app).queued) {
            const auto& h = app.downloads[p];
            std::lock_guard lk(h->download_mutex);
            if (h->download.in_queue && h->download.status != DownloadStatus::Complete) {
                pending = true;
                break;
            }
        }
    }
    const bool finished = !app.work_ending.ended_by_stop(download_starts());
    const auto step = after_all_step(app.was_pending, pending, finished, app.when_done_action, app.force_close, now);
    if (step.exit_now) {
        app.exiting = true;
        host.request_close();
    }
    if (step.countdown) app.countdown = step.countdown;
    if (!app.countdown) return;
    const auto left = countdown_seconds_left(*app.countdown, now);
    host.request_repaint_after(500ms);
    if (host.countdown_window(when_done_name(app.countdown->action), left)) {
        app.countdown.reset();
        app.when_done_action = WhenDoneAction::DoNothing;
    } else if (left == 0) {
        const WhenDoneCountdown c = *app.countdown;
        app.countdown.reset();
        app.when_done_action = WhenDoneAction::DoNothing;
        // The computer may go down in a moment: the list must be on disk first.
        save_state(app);
        if (auto failed = run_when_done_action(c)) app.info_message = std::move(*failed);
    }
}

void frame_logic(AppState& app, WindowHost& host) {
    const SteadyTime now = app.clock.now();
    // Names in use are looked at afresh each frame: downloads finish, and windows rename them.
    forget_taken_names(app);
    bool any_active = false;
    download_pass(app, now, any_active);
    scheduler_step(app);
    queue_runner_step(app);
    clipboard_step(app, host, now);
    take_save_outcome(app);
    if (now - app.last_autosave >= 3s) {
        app.last_autosave = now;
        request_save(app);
    }
    update_result_step(app);
    refresh_result_step(app);
    take_ended_moves(app);
    // A file or folder the user has chosen meanwhile.
    poll_path_choice(app);
    apply_chosen_list_paths(app);
    bridge_requests_step(app);
    quota_frame_step(app, host, now);
    after_all_frame_step(app, host, any_active, now);
    host.request_repaint_after(any_active ? 250ms : 1000ms);
}

}  // namespace ostrel
