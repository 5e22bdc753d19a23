/*
 * Decides, frame by frame, when the after-all action fires, and starts it. WorkEnding records the
 * count of starts at the last stop that reached every running download. after_all_step turns the
 * edge from pending to idle into either an immediate exit or a countdown, with that record feeding
 * its `finished` argument. countdown_seconds_left drives the countdown window, and
 * run_when_done_action starts the power command or a detached disconnect thread, turning a start
 * failure into one line of text for the user.
 */
#include "app/core/when_done.h"

#include <exception>
#include <iostream>

#include "i18n/shaping.h"
#include "i18n/tr.h"
#include "platform/power.h"
#include "platform/shell.h"
#include "util/thread_start.h"

namespace ostrel {

std::string_view when_done_name(WhenDoneAction a) {
    switch (a) {
        // These English names also build the untranslated failure text for DoNothing and Exit, and
        // the disconnect thread's message on standard error.
        case WhenDoneAction::DoNothing: return "Do nothing";
        case WhenDoneAction::Exit: return "Exit the program";
        case WhenDoneAction::ShutDown: return "Shut down";
        case WhenDoneAction::Restart: return "Restart";
        case WhenDoneAction::Sleep: return "Sleep";
        case WhenDoneAction::Hibernate: return "Hibernate";
        case WhenDoneAction::Disconnect: return "Disconnect from the internet";
    }
    // Reached only for a value outside the enum, such as one cast from a stored number.
    return "Do nothing";
}

void WorkEnding::stop_given(bool reached_every_running, std::uint64_t starts) {
    // A stop that missed a running download clears the record, so that work counts as finished. A
    // stop that reached all at 7 starts stores 7: ended_by_stop(7) is true, but after one more
    // start 8 no longer matches.
    if (reached_every_running)
        holding_since_ = starts;
    else
        holding_since_.reset();
}

AfterAllStep after_all_step(bool& was_pending, bool pending, bool finished, WhenDoneAction action, bool force,
                            std::chrono::steady_clock::time_point now) {
    AfterAllStep out;
    // While work is pending only the flag is set; nothing fires until a later frame sees no
    // pending work.
    if (pending) {
        was_pending = true;
        return out;
    }
    // Idle frames that follow idle frames do nothing, so the action fires at most once for each
    // edge.
    if (!was_pending) return out;
    was_pending = false;
    // Ended by a stop: the choice stays for the next work that ends by finishing.
    if (!finished) return out;
    switch (action) {
        case WhenDoneAction::DoNothing: break;
        case WhenDoneAction::Exit: out.exit_now = true; break;
        case WhenDoneAction::ShutDown:
        case WhenDoneAction::Restart:
        case WhenDoneAction::Sleep:
        case WhenDoneAction::Hibernate:
        // Every action but Exit waits for a countdown. force is recorded for all of them, but only
        // shut down and restart pass it on.
        case WhenDoneAction::Disconnect: out.countdown = WhenDoneCountdown{force, action, now}; break;
    }
    return out;
}

std::uint64_t countdown_seconds_left(const WhenDoneCountdown& c, std::chrono::steady_clock::time_point now) {
    // Whole seconds, rounded down: after 12.9 s, passed is 12 and 18 seconds are left.
    const auto passed = std::chrono::duration_cast<std::chrono::seconds>(now - c.start).count();
    // A start later than now counts as no time passed, so the full countdown is shown.
    if (passed < 0) return kCountdownSeconds;
    if (passed >= kCountdownSeconds) return 0;
    return static_cast<std::uint64_t>(kCountdownSeconds - passed);
}

namespace {

// The failure told to the user: the first words in the interface's language, then what went
// wrong, laid out as one line.
std::string failure_for_user(WhenDoneAction a, std::string_view detail) {
    std::string first;
    switch (a) {
        // Each case hands tr_text a whole sentence, so each one is translated as a full phrase.
        case WhenDoneAction::ShutDown: first = tr_text("Shut down could not be started"); break;
        case WhenDoneAction::Restart: first = tr_text("Restart could not be started"); break;
        case WhenDoneAction::Sleep: first = tr_text("Sleep could not be started"); break;
        case WhenDoneAction::Hibernate: first = tr_text("Hibernate could not be started"); break;
        case WhenDoneAction::Disconnect: first = tr_text("Disconnect from the internet could not be started"); break;
        case WhenDoneAction::DoNothing:
        // DoNothing and Exit start no helper; their text is built from the English name and is not
        // translated.
        case WhenDoneAction::Exit: first = std::string(when_done_name(a)) + " could not be started"; break;
    }
    return drawn_text(first + ": " + std::string(detail));
}

}  // namespace

std::optional<std::string> run_when_done_action(const WhenDoneCountdown& c) {
    using platform::PowerAction;
    platform::Spawned started;
    switch (c.action) {
        case WhenDoneAction::ShutDown: started = platform::run_power_action(PowerAction::PowerOff, c.force); break;
        case WhenDoneAction::Restart: started = platform::run_power_action(PowerAction::Reboot, c.force); break;
        case WhenDoneAction::Sleep: started = platform::run_power_action(PowerAction::Suspend, false); break;
        case WhenDoneAction::Hibernate: started = platform::run_power_action(PowerAction::Hibernate, false); break;
        case WhenDoneAction::Disconnect: {
            const std::string failed = std::string(when_done_name(c.action)) + " could not be started";
            // The message is built before the thread starts and captured by copy, so the thread
            // needs nothing from this call once it returns.
            auto thread = start_detached_thread([failed] {
                try {
                    platform::disconnect_internet();
                } catch (const std::exception& e) {
                    std::cerr << "[after-all] " << failed << ": " << e.what() << "\n";
                } catch (...) {
                    std::cerr << "[after-all] " << failed << "\n";
                }
            });
            // Only a failure to start the thread reaches the user; a failure inside the thread
            // goes to standard error.
            if (!thread) return failure_for_user(c.action, thread.error());
            break;
        }
        case WhenDoneAction::DoNothing:
        case WhenDoneAction::Exit: break;
    }
    if (started) return std::nullopt;
    // A systemctl that is not there, or that the system could not start.
    return failure_for_user(c.action,
                            started.error().missing ? tr_text("systemctl could not be run.") : started.error().text);
}

}  // namespace ostrel
