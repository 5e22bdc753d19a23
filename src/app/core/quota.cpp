/*
 * Advances the traffic quota one frame at a time: each quota_step adds the growth of the
 * downloads' total since the last call to the current period's count, and starts a fresh count
 * once `hours` have passed. Reaching the limit asks once for a stop of everything and afterwards
 * only for the window, until quota_acknowledge or the period's end clears it.
 */
#include "app/core/quota.h"

namespace ostrel {

QuotaStep quota_step(QuotaCounter& q, const QuotaLimits& limits, std::uint64_t total,
                     std::chrono::steady_clock::time_point now) {
    QuotaStep out;
    if (!limits.enabled) {
        q.reached = false;
        // Tracking the total while the quota is off means that turning it on later counts only new
        // growth.
        q.last_total = total;
        return out;
    }
    // A total that shrinks, say from 800 to 500, adds 0 instead of wrapping around.
    const auto growth = total > q.last_total ? total - q.last_total : 0;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - q.period_start).count();
    // hours * 3600 without overflow for absurd stored values
    const bool in_period = limits.hours < (UINT64_MAX / 3600)
                               ? (elapsed < 0 || static_cast<std::uint64_t>(elapsed) < limits.hours * 3600)
                               : true;
    if (in_period) {
        q.bytes += growth;
        if (q.reached) {
            q.last_total = total;
            out.show_window = true;
            return out;
        }
    } else {
        q.period_start = now;
        q.reached = false;
        q.bytes = growth;
    }
    // For example, 100 MiB becomes 104857600 bytes, and a setting that would overflow is capped at
    // UINT64_MAX.
    const std::uint64_t limit = limits.megabytes < (UINT64_MAX >> 20) ? limits.megabytes * 1048576ull : UINT64_MAX;
    q.last_total = total;
    if (q.bytes < limit) return out;
    q.reached = true;
    out.stop_everything = true;
    out.show_window = true;
    return out;
}

void quota_acknowledge(QuotaCounter& q, std::chrono::steady_clock::time_point now) {
    q.reached = false;
    q.period_start = now;
    q.bytes = 0;
}

}  // namespace ostrel
