// The traffic quota.
//
// Bytes are counted per period of `hours` hours from the growth of the total downloaded bytes
// of all downloads (a total that shrinks, e.g. after a removal, counts as 0). When the count
// reaches `megabytes` MiB every download is stopped and the "Download limit reached" window
// shows until OK (which starts a fresh period at that moment) or the period ends. Pure state
// and a step function, so the period can be tested with any clock.
#pragma once

#include <chrono>
#include <cstdint>

namespace ostrel {

struct QuotaCounter {
    std::chrono::steady_clock::time_point period_start{};
    std::uint64_t bytes = 0;
    std::uint64_t last_total = 0;
    bool reached = false;
};

struct QuotaLimits {
    bool enabled = false;
    std::uint64_t megabytes = 0;
    std::uint64_t hours = 0;
};

struct QuotaStep {
    bool stop_everything = false;  // the limit was reached in this step
    bool show_window = false;      // draw the window this frame
};

QuotaStep quota_step(QuotaCounter& q, const QuotaLimits& limits, std::uint64_t total,
                     std::chrono::steady_clock::time_point now);

// The window's OK: a fresh period starts now.
void quota_acknowledge(QuotaCounter& q, std::chrono::steady_clock::time_point now);

}  // namespace ostrel
