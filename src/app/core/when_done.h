// The action after all downloads have finished.
//
// Work is pending while a download is Connecting or Downloading, or, while some queue runs,
// while a queued download is not Complete. The first frame without pending work after a frame
// with it fires the chosen action once: "Exit the program" at once, the power actions and the
// disconnect after a 30-second countdown that the user can cancel. Either way the choice goes
// back to "Do nothing" once it has run.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

struct AfterAllStep {
    bool exit_now = false;                       // close the program through the exit hook
    std::optional<WhenDoneCountdown> countdown;  // start this countdown
};

// The edge from pending to idle. `was_pending` is the state's flag.
AfterAllStep after_all_step(bool& was_pending, bool pending, WhenDoneAction action, bool force,
                            std::chrono::steady_clock::time_point now);

// Seconds left of a countdown (0 once 30 whole seconds have passed).
std::uint64_t countdown_seconds_left(const WhenDoneCountdown& c, std::chrono::steady_clock::time_point now);

// Starts the action's helper program or, for Disconnect, a detached thread that disconnects;
// nothing is waited for. The caller saves the state first. When the helper or the thread could
// not be started, the answer is the text for the user ("Shut down could not be started: ...");
// the disconnect thread, which no window waits for, writes its own failure to standard error.
std::optional<std::string> run_when_done_action(const WhenDoneCountdown& c);

}  // namespace ostrel
