/*
 * Checks the download quota and the after-all action as pure step functions, driven by explicit
 * times. quota_step adds only the growth of the reported total to the period's count, asks to stop
 * everything once the count reaches the limit, and keeps the window shown until quota_acknowledge
 * starts a fresh count. after_all_step acts only when its pending flag falls.
 */
#include <gtest/gtest.h>

#include "app/core/quota.h"
#include "app/core/when_done.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using TP = std::chrono::steady_clock::time_point;
constexpr std::uint64_t MiB = 1048576;

TEST(Quota, StopsOnceTheLimitIsCountedAndKeepsCounting) {
    const TP t0{};
    QuotaCounter q{t0, 0, 0, false};
    const QuotaLimits lim{true, 200, 5};
    EXPECT_FALSE(quota_step(q, lim, 100 * MiB, t0 + 1s).stop_everything);
    // 100 MiB at one second, then 100 MiB more: the count of 200 MiB equals the limit of 200, so
    // this step stops everything.
    const auto s = quota_step(q, lim, 200 * MiB, t0 + 2s);
    EXPECT_TRUE(s.stop_everything);
    EXPECT_TRUE(s.show_window);
    // While the window shows, restarted downloads are not stopped again; bytes still count.
    const auto s2 = quota_step(q, lim, 250 * MiB, t0 + 3s);
    EXPECT_FALSE(s2.stop_everything);
    EXPECT_TRUE(s2.show_window);
    EXPECT_EQ(q.bytes, 250 * MiB);
    // OK starts a fresh period from zero.
    quota_acknowledge(q, t0 + 4s);
    EXPECT_FALSE(q.reached);
    EXPECT_EQ(q.bytes, 0u);
    // After the reset the total grows from 250 to 260 MiB, so only 10 MiB enters the fresh count.
    EXPECT_FALSE(quota_step(q, lim, 260 * MiB, t0 + 5s).show_window);
    EXPECT_EQ(q.bytes, 10 * MiB);
}

TEST(Quota, PeriodEndStartsANewCountAndShrinkingTotalsAddNothing) {
    const TP t0{};
    QuotaCounter q{t0, 0, 0, false};
    const QuotaLimits lim{true, 10, 1};
    quota_step(q, lim, 9 * MiB, t0 + 10s);
    // A removed download makes the total shrink: nothing is added, nothing goes negative.
    quota_step(q, lim, 1 * MiB, t0 + 20s);
    EXPECT_EQ(q.bytes, 9 * MiB);
    // The total fell from 9 to 1 MiB and added nothing, but growth is now measured from 1, so a
    // total of 2 adds one MiB and reaches the limit of 10.
    quota_step(q, lim, 2 * MiB, t0 + 30s);
    EXPECT_EQ(q.bytes, 10 * MiB);
    EXPECT_TRUE(q.reached);
    // After the hour, the period restarts with only the growth of this frame.
    const auto s = quota_step(q, lim, 3 * MiB, t0 + 3600s);
    // At 3600 s a new period starts at that time, and the growth from 2 to 3 MiB is its only MiB.
    EXPECT_FALSE(s.show_window);
    EXPECT_FALSE(q.reached);
    EXPECT_EQ(q.bytes, 1 * MiB);
    EXPECT_EQ(q.period_start, t0 + 3600s);
}

TEST(Quota, TurningItOffHidesTheWindow) {
    const TP t0{};
    QuotaCounter q{t0, 0, 0, false};
    quota_step(q, {true, 1, 1}, 2 * MiB, t0 + 1s);
    ASSERT_TRUE(q.reached);
    const auto s = quota_step(q, {false, 1, 1}, 3 * MiB, t0 + 2s);
    EXPECT_FALSE(s.show_window);
    EXPECT_FALSE(q.reached);
    EXPECT_EQ(q.last_total, 3 * MiB);
}

TEST(AfterAll, FiresOnceOnTheEdgeFromPendingToIdle) {
    const TP t0{};
    bool was = false;
    // Idle from the start: nothing fires.
    EXPECT_FALSE(after_all_step(was, false, true, WhenDoneAction::Exit, false, t0).exit_now);
    EXPECT_FALSE(after_all_step(was, true, true, WhenDoneAction::Exit, false, t0).exit_now);
    EXPECT_TRUE(was);
    // The step above set the flag; falling to idle exits once, and a second idle step does
    // nothing.
    EXPECT_TRUE(after_all_step(was, false, true, WhenDoneAction::Exit, false, t0).exit_now);
    EXPECT_FALSE(after_all_step(was, false, true, WhenDoneAction::Exit, false, t0).exit_now);

    after_all_step(was, true, true, WhenDoneAction::ShutDown, true, t0);
    const auto s = after_all_step(was, false, true, WhenDoneAction::ShutDown, true, t0 + 5s);
    ASSERT_TRUE(s.countdown.has_value());
    EXPECT_TRUE(s.countdown->force);
    EXPECT_EQ(s.countdown->action, WhenDoneAction::ShutDown);
    EXPECT_EQ(countdown_seconds_left(*s.countdown, t0 + 5s), 30u);
    // Thirty seconds run from t0 + 5 s: at 6.5 s, 28.5 remain and read as 29; past the end it
    // stays 0.
    EXPECT_EQ(countdown_seconds_left(*s.countdown, t0 + 6500ms), 29u);
    EXPECT_EQ(countdown_seconds_left(*s.countdown, t0 + 35s), 0u);
    EXPECT_EQ(countdown_seconds_left(*s.countdown, t0 + 99s), 0u);

    after_all_step(was, true, true, WhenDoneAction::DoNothing, false, t0);
    const auto n = after_all_step(was, false, true, WhenDoneAction::DoNothing, false, t0);
    EXPECT_FALSE(n.exit_now);
    EXPECT_FALSE(n.countdown.has_value());
}

TEST(AfterAll, ActionNames) {
    EXPECT_EQ(when_done_name(WhenDoneAction::Disconnect), "Disconnect from the internet");
    EXPECT_EQ(when_done_name(WhenDoneAction::ShutDown), "Shut down");
}

}  // namespace
}  // namespace ostrel
