// The exit watchdog: ends the process after the tray's Exit, once the state is saved.
//
// The tray's Exit only sets the exit flag; the window thread then closes the main window and its
// exit hook stops the downloads and saves the state. The watchdog sleeps until the flag is set
// (whoever sets it notifies it; with a `stop` flag, as in tests, it polls every `poll`), so an
// idle program is not woken for it. It then waits for the exit hook's "state saved" signal and
// ends the process with exit code 0 (_exit: job threads are never joined). Should the window thread never get
// there (it draws no frames), the watchdog ends the process by itself after a bounded wait.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace ostrel {

// A one-way "the state is saved" signal.
class StateSavedSignal {
public:
    void notify();
    // True when notified (now or within `limit`).
    bool wait_for(std::chrono::milliseconds limit);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool saved_ = false;
};

struct WatchdogTiming {
    std::chrono::milliseconds poll{200};
    std::chrono::milliseconds save_wait{10'000};
};

// How the watchdog waits, for tests that stand in for the clock: `sleep` between two looks at
// the flag (with `stop`), `wait_saved` for the save with its bound (true when saved). Empty ones
// are the real waits.
struct WatchdogWaits {
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<bool(StateSavedSignal&, std::chrono::milliseconds)> wait_saved;
};

// The watchdog's body: returns after calling end_process (which normally does not return).
// Without `stop`, the exit flag must be set with notify_all() after the store.
// `stop`, when given and set, makes it return without ending anything (for tests).
void run_exit_watchdog(std::shared_ptr<std::atomic<bool>> exit_flag, StateSavedSignal& saved, WatchdogTiming timing,
                       const std::function<void()>& end_process, const std::atomic<bool>* stop = nullptr,
                       const WatchdogWaits& waits = {});

}  // namespace ostrel
