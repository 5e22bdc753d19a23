// The per-frame work of the application that is not drawing.
//
// In order, with one "now" for every step: speed sampling and status changes (sounds, the
// scan command, the "Download complete" window), the scheduler, the queue runner, clipboard
// watching, the autosave every 3 s, the update-check, refresh-address and bridge channels,
// the quota, the action after all downloads, and the request for the next frame (250 ms while
// a download is active, else 1 s). Browser requests that the bridge answered "ok" are never
// lost: while the "Download File Info" window is open they wait in arrival order.
#pragma once

#include <vector>

#include "app/core/app_state.h"
#include "app/core/scheduler.h"

namespace ostrel {

void frame_logic(AppState& app, WindowHost& host);

// The pieces, for tests and for callers that need only one.
// download_pass reads the running downloads, or every download when the list index says that
// something may have changed elsewhere (list_index.h); a download that is not running has speed 0.
void download_pass(AppState& app, std::chrono::steady_clock::time_point now, bool& any_active);
void scheduler_step(AppState& app);
void queue_runner_step(AppState& app);
void clipboard_step(AppState& app, WindowHost& host, std::chrono::steady_clock::time_point now);
void update_result_step(AppState& app);
void refresh_result_step(AppState& app);
void bridge_requests_step(AppState& app);
// At exit, before the last save: ends the bridge's channel (the bridge answers no more "ok"s)
// and keeps every hand-over already answered as a download that has not started: those still
// in the channel, those waiting behind the "Download File Info" window and the one it shows.
void keep_hand_overs_at_exit(AppState& app);
void quota_frame_step(AppState& app, WindowHost& host, std::chrono::steady_clock::time_point now);
// The quota counts only what is downloaded from now on, not the bytes the list already holds:
// called once the list read at start is in place and after an import.
void quota_counts_from_now(AppState& app);
void after_all_frame_step(AppState& app, WindowHost& host, bool any_active, std::chrono::steady_clock::time_point now);

// The queue runner's decision for one running queue, from the queue members in list order:
// which of them to start (indexes into `members`) and whether the queue has finished. Every
// member that is Connecting or Downloading counts against max_at_once, whoever started it; the
// runner starts Stopped members only while fewer run, and never stops one. A held member (the
// user stopped it in this run) is counted while it runs but never started.
struct QueueMember {
    bool in_queue = false;
    std::uint32_t queue_id = 0;
    DownloadStatus status = DownloadStatus::Stopped;
    bool held = false;
};
struct QueuePlan {
    std::vector<std::size_t> start;
    bool finished = false;
};
QueuePlan plan_queue(const std::vector<QueueMember>& members, std::uint32_t queue_id, std::uint32_t max_at_once);

// The schedules of every queue (the main queue's from the four settings fields).
std::vector<ScheduleTimes> schedule_times(const Settings& s);

// The release page shown with a newer version.
inline constexpr std::string_view kReleasePage = "https://github.com/ostrel-dm/OstrelDownloadManager/releases";

}  // namespace ostrel
