// The desktop's ways of asking a program to end: SIGTERM (log-out, shutdown, a session
// manager), SIGINT (Ctrl+C in a terminal) and SIGHUP (the terminal went away).
//
// Left to their default, each ends the process on the spot and the last seconds of the list are
// lost. `watch_exit_signals` blocks the three in the calling thread, so every thread started
// after it inherits the block (call it first thing, before any thread exists), and starts one
// thread that waits for them and runs the handler for each, as a normal function call (the
// handler may lock, allocate and wake other threads). Child processes start with the signals
// unblocked again (platform/spawn.h).
#pragma once

#include <functional>

namespace ostrel::platform {

// True when the watcher thread runs.
bool watch_exit_signals(std::function<void()> on_signal);

}  // namespace ostrel::platform
