// Token-bucket arithmetic and the sliced sleep.
#include <gtest/gtest.h>

#include <thread>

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

TEST(TokenBucket, LongDebtIsSleptOffWholeUnlessStopped) {
    std::atomic<bool> stop{false};
    auto t0 = steady_clock::now();
    sleep_off_debt(0.3, &stop);
    EXPECT_GE(steady_clock::now() - t0, milliseconds(290));
    std::thread stopper([&] {
        std::this_thread::sleep_for(milliseconds(150));
        stop = true;
    });
    t0 = steady_clock::now();
    sleep_off_debt(30.0, &stop);
    auto took = steady_clock::now() - t0;
    stopper.join();
    EXPECT_LT(took, milliseconds(600));
}

TEST(TokenBucket, GlobalLimitOffDoesNothing) {
    global_speed_limit_kbps = 0;
    auto t0 = steady_clock::now();
    for (int i = 0; i < 100; ++i) throttle_global(1 << 20);
    EXPECT_LT(steady_clock::now() - t0, milliseconds(100));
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
