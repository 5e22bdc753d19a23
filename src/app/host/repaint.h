// Repaint requests from any thread.
//
// The window thread sleeps in glfwWaitEventsTimeout until its next deadline. Another thread
// that has news for it (the bridge, the tray) sets the flag and wakes the wait with an empty
// event; the wake is posted only while GLFW is initialised.
#pragma once

namespace ostrel {

// Thread-safe: the next frame runs at once.
void request_repaint();

// Window thread: reads and clears the flag.
bool take_repaint_request();

// Window thread: GLFW is (not) initialised; posting empty events is safe only in between.
void set_repaint_wake_enabled(bool on);

}  // namespace ostrel
