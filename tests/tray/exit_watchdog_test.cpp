// The exit watchdog: it ends the process only once the exit flag is set and the state is saved,
// or after its bounded wait when the save never comes.
#include "tray/exit_watchdog.h"

#include "support/waits.h"

#include <gtest/gtest.h>

#include <thread>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

struct WatchdogRun {
    std::shared_ptr<std::atomic<bool>> exit = std::make_shared<std::atomic<bool>>(false);
    StateSavedSignal saved;
    std::atomic<bool> ended{false};
    ostrel::test::Bell ending;  // rung when the watchdog ends the process
    std::atomic<bool> stop{false};
    std::thread thread;

    explicit WatchdogRun(WatchdogTiming timing, WatchdogWaits waits = {}) {
        thread = std::thread([this, timing, waits] {
            run_exit_watchdog(
                exit, saved, timing,
                [this] {
                    ended = true;
                    ending.ring();
                },
                &stop, waits);
        });
    }
    bool wait_ended() {
        return ending.wait([this] { return ended.load(); });
    }
    ~WatchdogRun() {
        stop = true;
        saved.notify();
        thread.join();
    }
};

}  // namespace

// The watchdog looks at the flag between its sleeps; the test stands in for the sleeps and counts
// the looks, so "nothing happened" is said after looks that did happen, not after a time. It
// runs on the test's own thread and returns when the twentieth sleep sets the stop flag.
TEST(ExitWatchdog, NothingHappensWithoutTheExitFlag) {
    auto exit = std::make_shared<std::atomic<bool>>(false);
    StateSavedSignal saved;
    saved.notify();  // a save alone (an ordinary autosave or exit) is no reason to end
    std::atomic<bool> stop{false};
    int sleeps = 0;
    bool ended = false;
    WatchdogWaits waits;
    waits.sleep = [&](std::chrono::milliseconds) {
        if (++sleeps == 20) stop = true;
    };
    run_exit_watchdog(
        exit, saved, {10ms, 50ms}, [&] { ended = true; }, &stop, waits);
    EXPECT_EQ(sleeps, 20);
    EXPECT_FALSE(ended) << "ended without the exit flag";
}

// The save wait is the test's: the watchdog is seen waiting for the save, not having ended, and
// ends once the save is there.
TEST(ExitWatchdog, EndsOnlyAfterTheStateIsSaved) {
    ostrel::test::Bell waiting;
    std::atomic<bool> in_wait{false};
    WatchdogWaits waits;
    waits.wait_saved = [&](StateSavedSignal& saved, std::chrono::milliseconds) {
        in_wait = true;
        waiting.ring();
        return saved.wait_for(ostrel::test::kEventLimit);
    };
    WatchdogRun run({10ms, 60'000ms}, waits);
    run.exit->store(true);
    ASSERT_TRUE(waiting.wait([&] { return in_wait.load(); })) << "never waited for the save";
    EXPECT_FALSE(run.ended) << "ended before the exit hook saved";
    run.saved.notify();
    EXPECT_TRUE(run.wait_ended());
}

TEST(ExitWatchdog, EndsAnywayWhenTheSaveNeverComes) {
    WatchdogRun run({10ms, 100ms});
    run.exit->store(true);
    EXPECT_TRUE(run.wait_ended());
}

TEST(StateSaved, SignalIsKeptUntilWaitedFor) {
    StateSavedSignal s;
    EXPECT_FALSE(s.wait_for(10ms));
    s.notify();
    EXPECT_TRUE(s.wait_for(0ms));
}
