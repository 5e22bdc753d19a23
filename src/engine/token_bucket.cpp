// Token-bucket speed limiters, global and per download.
#include "engine/token_bucket.h"

#include <algorithm>
#include <thread>

namespace ostrel {

std::atomic<std::uint64_t> global_speed_limit_kbps{0};

const LimiterClock& real_limiter_clock() {
    // Never destroyed: download jobs on threads of their own may use it while the process ends.
    static const LimiterClock& clock =
        *new LimiterClock{[] { return std::chrono::steady_clock::now(); },
                          [](std::chrono::steady_clock::duration d) { std::this_thread::sleep_for(d); }};
    return clock;
}

namespace {
TokenBucket g_global_limiter;
std::mutex g_global_mutex;
}  // namespace

double charge_bucket(TokenBucket& bucket, std::mutex& mutex, std::uint64_t n, double rate,
                     std::chrono::steady_clock::time_point now) {
    // A rate of 0 or less is no limit: nothing is charged and the lock is not taken.
    if (rate <= 0.0) return 0.0;
    std::lock_guard lk(mutex);
    double elapsed = 0.0;
    if (bucket.last_refill) elapsed = std::chrono::duration<double>(now - *bucket.last_refill).count();
    // `now` is read by the caller before the lock, so a thread may refill after a later one; a
    // negative gap adds nothing.
    if (elapsed < 0.0) elapsed = 0.0;
    // Refill is capped at one second's worth. Example: rate 1024, budget 0, 0.5 s since the last
    // refill, n 2048: min(512, 1024) - 2048 = -1536, so the caller waits 1536 / 1024 = 1.5 s.
    bucket.budget = std::min(bucket.budget + elapsed * rate, rate) - static_cast<double>(n);
    bucket.last_refill = now;
    return bucket.budget < 0.0 ? -bucket.budget / rate : 0.0;
}

void sleep_off_debt(double seconds, const std::atomic<bool>* stop, const LimiterClock& clock) {
    // Written negated so that NaN also returns at once.
    if (!(seconds > 0.0)) return;
    auto until = clock.now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(seconds));
    while (true) {
        if (stop && stop->load()) return;
        auto now = clock.now();
        if (now >= until) return;
        clock.sleep(std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(100)));
    }
}

void throttle_global(std::uint64_t n, const std::atomic<bool>* stop, const LimiterClock& clock) {
    std::uint64_t kbps = global_speed_limit_kbps.load();
    if (kbps == 0) return;
    // KiB to bytes: a limit of 100 gives 102400 bytes per second.
    double wait = charge_bucket(g_global_limiter, g_global_mutex, n, static_cast<double>(kbps) * 1024.0, clock.now());
    sleep_off_debt(wait, stop, clock);
}

double download_rate_limit(const Download& d) {
    if (!d.speed_limit_kbps) return 0.0;
    // Example: a limit of 0 becomes 1, so 1024 bytes per second; 5 gives 5120.
    return static_cast<double>(std::max<std::uint32_t>(*d.speed_limit_kbps, 1)) * 1024.0;
}

void account_chunk(const SharedDownloadPtr& handle, std::uint64_t n, const LimiterClock& clock) {
    throttle_global(n, &handle->stop_requested, clock);
    double rate;
    {
        std::lock_guard lk(handle->download_mutex);
        // The lock is let go before limiter_mutex is taken, so no thread holds both.
        rate = download_rate_limit(handle->download);
    }
    if (rate <= 0.0) return;
    double wait = charge_bucket(handle->limiter, handle->limiter_mutex, n, rate, clock.now());
    sleep_off_debt(wait, &handle->stop_requested, clock);
}

}  // namespace ostrel
