/*
 * Checks the queue scheduler's time checks and its per-minute step. is_valid_hhmm accepts only
 * two-digit HH:MM from 00:00 to 23:59. scheduler_tick compares the current minute with the last
 * one it stored, and emits Start and Stop events for queues whose enabled times equal the new
 * minute.
 */
#include "app/core/scheduler.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using K = SchedulerEvent::Kind;

TEST(SchedulerTime, AcceptsOnlyExactTwentyFourHourTimes) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"00:00", true},  {"08:00", true},     {"23:59", true},   {"2:00", false},  {"08:0", false},
        {"24:00", false}, {"12:60", false},    {" 08:00", false}, {"08-00", false}, {"", false},
        {"0800", false},  {"08:00:00", false}, {"٠٨:٠٠", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_hhmm(c.text), c.ok) << c.text;
    // Blanks around a valid time are trimmed before comparing.
    EXPECT_TRUE(schedule_time_matches(" 08:00 ", "08:00"));
    EXPECT_FALSE(schedule_time_matches("8:00", "08:00"));
}

TEST(Scheduler, NeverActsInTheStartMinute) {
    const std::vector<ScheduleTimes> qs = {{0, true, "08:00", false, ""}};
    std::string last;
    // Started at 08:00:30: the first step only remembers the minute.
    EXPECT_TRUE(scheduler_tick(last, "08:00", qs).empty());
    EXPECT_EQ(last, "08:00");
    EXPECT_TRUE(scheduler_tick(last, "08:00", qs).empty());
    EXPECT_TRUE(scheduler_tick(last, "08:01", qs).empty());
}

TEST(Scheduler, StartsAtTheMinuteWhenRunningBefore) {
    const std::vector<ScheduleTimes> qs = {{0, true, "08:00", false, ""}, {3, true, "08:01", true, "08:00"}};
    std::string last;
    scheduler_tick(last, "07:59", qs);
    // From 07:59 to 08:00, queue 0 starts and queue 3 stops; queue 3's start at 08:01 waits for
    // the next minute.
    const auto ev = scheduler_tick(last, "08:00", qs);
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0], (SchedulerEvent{K::Start, 0}));
    EXPECT_EQ(ev[1], (SchedulerEvent{K::Stop, 3}));
    // The same minute again (several frames) acts once only.
    EXPECT_TRUE(scheduler_tick(last, "08:00", qs).empty());
    EXPECT_EQ(scheduler_tick(last, "08:01", qs), (std::vector<SchedulerEvent>{{K::Start, 3}}));
}

TEST(Scheduler, EqualTimesStartBeforeStopAndDisabledTimesNeverFire) {
    const std::vector<ScheduleTimes> qs = {{1, true, "10:30", true, "10:30"}, {2, false, "10:30", false, "10:30"}};
    std::string last = "10:29";
    // Queue 1's equal times give Start, then Stop, in that order; queue 2's times are switched off
    // and give nothing.
    EXPECT_EQ(scheduler_tick(last, "10:30", qs), (std::vector<SchedulerEvent>{{K::Start, 1}, {K::Stop, 1}}));
}

}  // namespace
}  // namespace ostrel
