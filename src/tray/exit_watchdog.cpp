// The exit watchdog (see exit_watchdog.h).
#include "tray/exit_watchdog.h"

#include <thread>

namespace ostrel {

// The flag is set under the mutex before the notify, so a waiter cannot test the predicate, miss
// the store and then sleep through the wakeup.
void StateSavedSignal::notify() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        saved_ = true;
    }
    cv_.notify_all();
}

bool StateSavedSignal::wait_for(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Yields the predicate's final value: true if notify() ran before or during the wait (saved_
    // never resets), false once `limit` passes first.
    return cv_.wait_for(lock, limit, [this] { return saved_; });
}

void run_exit_watchdog(std::shared_ptr<std::atomic<bool>> exit_flag, StateSavedSignal& saved, WatchdogTiming timing,
                       const std::function<void()>& end_process, const std::atomic<bool>* stop,
                       const WatchdogWaits& waits) {
    // With `stop`, the loop wakes every `poll` to check `stop` before the exit flag; without it,
    // it sleeps until the flag changes.
    for (;;) {
        if (stop) {
            if (waits.sleep)
                waits.sleep(timing.poll);
            else
                std::this_thread::sleep_for(timing.poll);
            if (stop->load()) return;
        } else {
            // Sleeps without waking up until the flag is set and notified.
            exit_flag->wait(false);
        }
        if (exit_flag->load()) break;
    }
    // The wait's result is ignored: the process is ended whether the save was signalled or
    // `save_wait` ran out.
    if (waits.wait_saved)
        waits.wait_saved(saved, timing.save_wait);
    else
        saved.wait_for(timing.save_wait);
    // Checked again so a test can set `stop` during the save wait.
    if (stop && stop->load()) return;
    end_process();
}

}  // namespace ostrel
