// Speed limiters.
//
// One process-wide bucket limits all downloads together (global_speed_limit_kbps, 0 = none);
// each download has its own (Download.speed_limit_kbps, absent = none, 0 counts as 1 KiB/s).
// A charge takes the bucket's mutex only for the arithmetic: the budget refills at the rate up
// to one second's worth, the bytes are taken off, and a debt is slept off afterwards, unlocked,
// in slices of at most 100 ms so that a stop request ends the wait at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "engine/shared_download.h"

namespace ostrel {

// Where the limiters read the time and how they wait one slice of a debt. The process uses
// steady_clock and real sleep (real_limiter_clock); tests drive the limiters on a virtual clock.
struct LimiterClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::steady_clock::duration)> sleep;
};
const LimiterClock& real_limiter_clock();

// KiB per second for all downloads together; 0 means no limit.
extern std::atomic<std::uint64_t> global_speed_limit_kbps;

// Charges n bytes at rate bytes per second; returns the time the caller must wait (0 when the
// bucket is not in debt). The mutex is held only inside.
double charge_bucket(TokenBucket& bucket, std::mutex& mutex, std::uint64_t n, double rate,
                     std::chrono::steady_clock::time_point now);

// Sleeps the given seconds in slices of at most 100 ms; returns early when stop becomes true.
void sleep_off_debt(double seconds, const std::atomic<bool>* stop, const LimiterClock& clock = real_limiter_clock());

// Charges the global limiter with n bytes and sleeps off a debt. Nothing while the limit is 0.
void throttle_global(std::uint64_t n, const std::atomic<bool>* stop = nullptr,
                     const LimiterClock& clock = real_limiter_clock());

// throttle_global, then the download's own limiter when it has a limit. Call it unlocked.
void account_chunk(const SharedDownloadPtr& handle, std::uint64_t n, const LimiterClock& clock = real_limiter_clock());

// Bytes per second of the download's own limit (from speed_limit_kbps), 0 when it has none.
double download_rate_limit(const Download& d);

}  // namespace ostrel
