// The daily queue scheduler.
//
// Once per local minute ("%H:%M"), every queue whose enabled start or stop time equals that
// minute is started or stopped, start before stop, queues in list order. The minute in which
// the program starts is never acted on: the first call only remembers the minute. A time text
// counts only when it is exactly two digits, a colon and two digits (a valid 24-hour time);
// the scheduler window refuses anything else, so no accepted time can silently never fire.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

struct ScheduleTimes {
    std::uint32_t queue_id = 0;
    bool start_enabled = false;
    std::string start_at;
    bool stop_enabled = false;
    std::string stop_at;
};

struct SchedulerEvent {
    enum class Kind { Start, Stop } kind;
    std::uint32_t queue_id;
    bool operator==(const SchedulerEvent&) const = default;
};

// Exactly "HH:MM" with hours 00-23 and minutes 00-59 (no surrounding blanks).
bool is_valid_hhmm(std::string_view text);

// A time text as the scheduler compares it: trimmed, and only when it is a valid HH:MM.
bool schedule_time_matches(std::string_view time_text, std::string_view now_hhmm);

// One scheduler step. `last_minute` is the minute of the previous step ("" before the first);
// it becomes `now_hhmm`. Returns what to do, in order.
std::vector<SchedulerEvent> scheduler_tick(std::string& last_minute, const std::string& now_hhmm,
                                           const std::vector<ScheduleTimes>& queues);

}  // namespace ostrel
