/*
 * Decides which queues to start or stop in each new minute. scheduler_tick compares every queue's
 * enabled start and stop times with the current HH:MM, in list order, and stores that minute in
 * last_minute; is_valid_hhmm decides which time texts can match at all.
 */
#include "app/core/scheduler.h"
#include "util/utf8.h"

#include <cctype>

namespace ostrel {

namespace {
bool digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

bool is_valid_hhmm(std::string_view t) {
    if (t.size() != 5 || t[2] != ':' || !digit(t[0]) || !digit(t[1]) || !digit(t[3]) || !digit(t[4])) return false;
    const int h = (t[0] - '0') * 10 + (t[1] - '0');
    const int m = (t[3] - '0') * 10 + (t[4] - '0');
    return h < 24 && m < 60;
}

bool schedule_time_matches(std::string_view time_text, std::string_view now_hhmm) {
    const auto t = trim_ascii_blanks(time_text, kAsciiWhiteSpace);
    // A time such as " 7:05" trims to "7:05", which fails the five-character check and so never
    // matches.
    return is_valid_hhmm(t) && t == now_hhmm;
}

std::vector<SchedulerEvent> scheduler_tick(std::string& last_minute, const std::string& now_hhmm,
                                           const std::vector<ScheduleTimes>& queues) {
    std::vector<SchedulerEvent> events;
    // Calling again within the same minute returns nothing, so each time fires at most once even
    // when frames run many times a minute.
    if (now_hhmm == last_minute) return events;
    if (!last_minute.empty()) {
        for (const auto& q : queues) {
            if (q.start_enabled && schedule_time_matches(q.start_at, now_hhmm))
                events.push_back({SchedulerEvent::Kind::Start, q.queue_id});
            if (q.stop_enabled && schedule_time_matches(q.stop_at, now_hhmm))
                events.push_back({SchedulerEvent::Kind::Stop, q.queue_id});
        }
    }
    last_minute = now_hhmm;
    return events;
}

}  // namespace ostrel
