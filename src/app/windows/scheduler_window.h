// The "Scheduler" window: the queues on the left; for the chosen queue either its daily start
// and stop times with the number of files downloaded at once and buttons to start or stop it
// now ("Scheduling"), or its downloads in the order they will be started, with buttons to move
// one up or down or take it out of the queue ("Files in queue").
//
// Times are edited straight in the settings (the main queue's four fields, or a named queue's
// schedule); a text that is not exactly HH:MM is kept as typed, with a red hint beside it, and
// the scheduler never fires on it. Moving a file swaps it with the previous or next member of
// its queue in the whole download list, which is the order the queue runner starts them in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/app_state.h"

namespace ostrel {

// One row of the "Files in queue" list.
struct QueueFileRow {
    std::string file_name;
    std::string size;    // format_size of a known size, else empty
    std::string status;  // the list's status text
    std::uint64_t id = 0;
};

// The row of a download when it is in the queue (in_queue set and queue_id equal), read under
// its lock.
std::optional<QueueFileRow> queue_file_row(const SharedDownload& h, std::uint32_t queue_id);
// Whether the download at `index` of the list is in the queue.
bool index_in_queue(const std::vector<SharedDownloadPtr>& downloads, std::uint32_t queue_id, std::size_t index);

// The schedule fields shown for a queue: the settings' own for the main queue and for an id
// that no queue has any more, else the queue's schedule.
struct ScheduleFields {
    bool* start_enabled;
    std::string* start_at;
    bool* stop_enabled;
    std::string* stop_at;
};
ScheduleFields schedule_fields(Settings& settings, std::uint32_t queue_id);

// Whether a time field shows the "use HH:MM" hint: its text, trimmed, is not exactly HH:MM.
bool time_needs_hint(std::string_view text);

struct SchedulerResult {
    enum class FilesAction : std::uint8_t { None, MoveUp, MoveDown, Remove };
    bool open = true;  // cleared by the title bar's close button
    bool start_now = false;
    bool stop = false;
    FilesAction files_action = FilesAction::None;
    std::uint64_t files_id = 0;
};

// Draws the window's body for `queue_id` and `tab` (both changed by clicks in it).
void scheduler_content(AppState& app, std::uint32_t& queue_id, std::uint8_t& tab, const std::vector<QueueDef>& queues,
                       const std::vector<QueueFileRow>& rows, SchedulerResult& result);

// Applies a frame's results for the queue `queue_id` that was shown, then keeps the window open
// on (`chosen_queue`, `chosen_tab`) or closes it, which saves the state.
void apply_scheduler_result(AppState& app, std::uint32_t queue_id, const SchedulerResult& result,
                            std::uint32_t chosen_queue, std::uint8_t chosen_tab);

}  // namespace ostrel
