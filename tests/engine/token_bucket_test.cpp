// Token-bucket arithmetic and the sliced sleep, on a fake clock.
#include <gtest/gtest.h>

#include <vector>

#include "engine/token_bucket.h"

namespace ostrel {
namespace {

using namespace std::chrono;

TEST(TokenBucket, ChargeArithmetic) {
    TokenBucket b;
    std::mutex m;
    auto t0 = steady_clock::now();
    // A fresh bucket has no budget: a 64 KiB chunk at 100 KiB/s waits 0.64 s.
    EXPECT_NEAR(charge_bucket(b, m, 65536, 102400.0, t0), 0.64, 1e-9);
    // Half a second later the debt is smaller by half a second's worth.
    EXPECT_NEAR(charge_bucket(b, m, 0, 102400.0, t0 + milliseconds(500)), 0.14, 1e-9);
    // After an idle minute the bucket holds one second's worth, not sixty.
    EXPECT_DOUBLE_EQ(charge_bucket(b, m, 0, 102400.0, t0 + seconds(61)), 0.0);
    EXPECT_DOUBLE_EQ(b.budget, 102400.0);
    EXPECT_NEAR(charge_bucket(b, m, 2 * 102400, 102400.0, t0 + seconds(61)), 1.0, 1e-9);
    // Concurrent chargers see each other's debt.
    TokenBucket c;
    auto w1 = charge_bucket(c, m, 1000, 1000.0, t0);
    auto w2 = charge_bucket(c, m, 1000, 1000.0, t0);
    EXPECT_NEAR(w1, 1.0, 1e-9);
    EXPECT_NEAR(w2, 2.0, 1e-9);
}

// A clock on one thread: time moves only by the slices slept, which are recorded. The sleep may
// overshoot each slice (as a real sleep on a busy machine does) and may request a stop after a
// given number of slices.
struct FakeClock {
    steady_clock::time_point t = steady_clock::time_point{} + hours(1);
    std::vector<steady_clock::duration> slices;
    steady_clock::duration overshoot{0};
    std::size_t stop_after = 0;  // 0: never
    std::atomic<bool>* stop = nullptr;
    LimiterClock limiter{[this] { return t; },
                         [this](steady_clock::duration d) {
                             slices.push_back(d);
                             t += d + overshoot;
                             if (stop && slices.size() == stop_after) *stop = true;
                         }};
};

TEST(TokenBucket, LongDebtIsSleptOffWholeInSlicesUnlessStopped) {
    using S = std::vector<steady_clock::duration>;
    struct Case {
        const char* name;
        double debt;
        milliseconds overshoot;
        std::size_t stop_after;
        bool stopped_before;
        S slices;
    };
    const Case cases[] = {
        {"whole debt in slices of at most 100 ms", 0.375, 0ms, 0, false, S{100ms, 100ms, 100ms, 75ms}},
        {"a long debt is slept whole", 2.0, 0ms, 0, false, S(20, 100ms)},
        {"slept time is read from the clock, not counted", 0.375, 40ms, 0, false, S{100ms, 100ms, 95ms}},
        {"a stop during the wait ends it at the next slice", 30.0, 0ms, 3, false, S{100ms, 100ms, 100ms}},
        {"a stop before the wait: no sleep", 30.0, 0ms, 0, true, S{}},
        {"no debt: no sleep", 0.0, 0ms, 0, false, S{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> stop{c.stopped_before};
        FakeClock fake;
        fake.overshoot = c.overshoot;
        fake.stop_after = c.stop_after;
        fake.stop = &stop;
        sleep_off_debt(c.debt, &stop, fake.limiter);
        EXPECT_EQ(fake.slices, c.slices);
    }
}

TEST(TokenBucket, GlobalLimitOffNeverSleeps) {
    global_speed_limit_kbps = 0;
    FakeClock fake;
    for (int i = 0; i < 100; ++i) throttle_global(1 << 20, nullptr, fake.limiter);
    // A download without its own limit is not slowed either.
    auto h = std::make_shared<SharedDownload>(Download{});
    for (int i = 0; i < 100; ++i) account_chunk(h, 1 << 20, fake.limiter);
    EXPECT_TRUE(fake.slices.empty());
    // The same chunk under a download's own limit of 1 KiB/s is slept off: 1 KiB waits one second.
    h->download.speed_limit_kbps = 1;
    account_chunk(h, 1024, fake.limiter);
    EXPECT_EQ(fake.slices, std::vector<steady_clock::duration>(10, 100ms));
}

TEST(TokenBucket, DownloadRate) {
    Download d;
    EXPECT_EQ(download_rate_limit(d), 0.0);
    d.speed_limit_kbps = 0;
    EXPECT_EQ(download_rate_limit(d), 1024.0);
    d.speed_limit_kbps = 16;
    EXPECT_EQ(download_rate_limit(d), 16384.0);
}

}  // namespace
}  // namespace ostrel
