// The action after all downloads have finished.
//
// Work is pending while a download is Connecting or Downloading, or, while some queue runs,
// while a queued download is not Complete. The first frame without pending work after a frame
// with it fires the chosen action once: "Exit the program" at once, the power actions and the
// disconnect after a 30-second countdown that the user can cancel. Either way the choice goes
// back to "Do nothing" once it has run.
//
// Only work that ended by a stop fires nothing: the last stop given while downloads were running
// (Pause, Stop or Cancel, Stop all, a queue's stop, the stop time, the quota, deleting a running
// download) reached every download then running, and no download began to run after it. The
// choice then stays, and the next work that ends by downloads finishing (Complete or Error) fires
// it, whichever downloads those are, even while the stopped ones stay stopped. A stop that left
// another download running counts for nothing; a download stopped while others ran on, or paused
// before the action was chosen and other work ran, never holds the action. Choosing an action
// never fires it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/enums.h"

namespace ostrel {

enum class WhenDoneAction : std::uint8_t {
    DoNothing = 0,
    Exit = 1,
    ShutDown = 2,
    Restart = 3,
    Sleep = 4,
    Hibernate = 5,
    Disconnect = 6,
};

// The English name shown in the countdown window.
std::string_view when_done_name(WhenDoneAction a);

struct WhenDoneCountdown {
    bool force = false;
    WhenDoneAction action = WhenDoneAction::ShutDown;
    std::chrono::steady_clock::time_point start{};
};

inline constexpr int kCountdownSeconds = 30;

// Whether the work of the downloads ended by a stop. Each stop is told here when it is given
// (queue_ops' stop_downloads, the one door every stop goes through); a start is read from the
// engine's count of starts (download_starts), which grows with every download that begins to run.
class WorkEnding {
public:
    // A stop that reached a running download: `reached_every_running` tells whether it reached
    // each download then running (one still running out an earlier stop counts as reached);
    // `starts` is the count of starts at that moment.
    void stop_given(bool reached_every_running, std::uint64_t starts);
    // The work ended by a stop: the last stop reached every running download, and the count of
    // starts is still `starts`.
    bool ended_by_stop(std::uint64_t starts) const { return holding_since_ == starts; }

private:
    std::optional<std::uint64_t> holding_since_;  // the count of starts at the last stop that reached all
};

struct AfterAllStep {
    bool exit_now = false;                       // close the program through the exit hook
    std::optional<WhenDoneCountdown> countdown;  // start this countdown
};

// The edge from pending to idle. `was_pending` is the state's flag; `finished` is false when the
// work ended by a stop (WorkEnding::ended_by_stop): then the action does not fire and stays chosen.
AfterAllStep after_all_step(bool& was_pending, bool pending, bool finished, WhenDoneAction action, bool force,
                            std::chrono::steady_clock::time_point now);

// Seconds left of a countdown (0 once 30 whole seconds have passed).
std::uint64_t countdown_seconds_left(const WhenDoneCountdown& c, std::chrono::steady_clock::time_point now);

// Starts the action's helper program or, for Disconnect, a detached thread that disconnects;
// nothing is waited for. The caller saves the state first. When the helper or the thread could
// not be started, the answer is the text for the user ("Shut down could not be started: ...");
// the disconnect thread, which no window waits for, writes its own failure to standard error.
std::optional<std::string> run_when_done_action(const WhenDoneCountdown& c);

}  // namespace ostrel
