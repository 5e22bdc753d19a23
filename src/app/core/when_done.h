// The action after all downloads have finished.
//
// Work is pending while a download is Connecting or Downloading, or, while some queue runs,
// while a queued download is not Complete. The first frame without pending work after a frame
// with it fires the chosen action once, when the work ended by downloads finishing: "Exit the
// program" at once, the power actions and the disconnect after a 30-second countdown that the
// user can cancel. Either way the choice goes back to "Do nothing" once it has run. Work that
// ended because downloads were stopped (Stop, Pause, a queue's stop, the quota) or a running
// download was removed fires nothing: the choice stays, for when the downloads, resumed, finish.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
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

// How the work of the downloads ends, from the frame's looks at them. A download that stops
// running without finishing (Stopped: the user's Stop or Pause, a queue's or the scheduler's
// stop, the quota) waits until it runs again, finishes or leaves the list; a running download
// that leaves the list ends the work without finishing it.
class WorkEnding {
public:
    // One look at the downloads: every running download is seen in it, and so is each one that
    // ran at the previous look and is still in the list (seeing one twice changes nothing).
    void begin_look();
    void seen(std::uint64_t id, DownloadStatus status);
    void end_look();
    // Forgets the waiting downloads that are no longer in the list.
    void forget_waiting_unless(const std::function<bool(std::uint64_t)>& in_list);
    // The work ended by downloads finishing: none waits, and none left the list running at the
    // last look.
    bool finished() const { return waiting_.empty() && !left_running_; }

private:
    std::set<std::uint64_t> running_;  // running at the last look
    std::set<std::uint64_t> unseen_;   // during a look: those running at the previous one, not yet seen
    std::set<std::uint64_t> waiting_;
    bool left_running_ = false;
};

struct AfterAllStep {
    bool exit_now = false;                       // close the program through the exit hook
    std::optional<WhenDoneCountdown> countdown;  // start this countdown
};

// The edge from pending to idle. `was_pending` is the state's flag; `finished` tells whether the
// work ended by downloads finishing (WorkEnding::finished): only then does the action fire.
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
