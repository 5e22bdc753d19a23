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

    explicit WatchdogRun(WatchdogTiming timing) {
        thread = std::thread([this, timing] {
            run_exit_watchdog(exit, saved, timing, [this] {
                ended = true;
                ending.ring();
            }, &stop);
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

TEST(ExitWatchdog, NothingHappensWithoutTheExitFlag) {
    WatchdogRun run({10ms, 50ms});
    run.saved.notify();  // a save alone (an ordinary autosave or exit) is no reason to end
    std::this_thread::sleep_for(150ms);
    EXPECT_FALSE(run.ended);
}

TEST(ExitWatchdog, EndsOnlyAfterTheStateIsSaved) {
    WatchdogRun run({10ms, 60'000ms});
    run.exit->store(true);
    std::this_thread::sleep_for(200ms);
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
