// Helper programs started for the window: the event sounds and the virus scan.
//
// The frame decides what to start while it looks at a download (with the download locked) and
// hands the starts over once the lock is let go. They run on one thread of their own, in the
// order handed over (a new sound cuts the one still playing, so the order matters): a start
// that hangs (a program on a stalled file system, a stuck sound server) holds neither a
// download nor the window.
#pragma once

#include <functional>

namespace ostrel {

// Queues the start and returns at once. Where no thread can be made, it runs on the caller's.
void start_helper(std::function<void()> start);

}  // namespace ostrel
