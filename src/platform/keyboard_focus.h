// The keyboard focus on a display that no window manager looks after.
//
// Without a window manager only the programs move the X keyboard focus. When the window that has
// it closes, the server moves it to that window's parent, the root window, or to none; keys then
// go to whatever window lies under the pointer, or nowhere, and a window that opens by itself
// under the resting pointer takes the user's typing. So on such a display the program gives the
// focus back to the window of its own that had it when one of its windows closes, and gives it
// to a window of its own that the user clicks. Where a window manager runs, it alone hands the
// focus out: the program makes no call of its own, and another program keeps the keyboard.
// Everything here runs on the window thread, with the toolkit's connection to the display.
#pragma once

#include <cstdint>

namespace ostrel::platform {

enum class FocusHolder : std::uint8_t {
    Pointer,  // none, the root window or PointerRoot: keys go under the pointer, or nowhere
    Window,   // one window (of the program or of another)
};

struct FocusSeen {
    bool window_manager = false;  // a window manager runs (wm_check.h)
    FocusHolder holder = FocusHolder::Pointer;
    std::uint64_t window = 0;  // the window that holds it, when one does
};

// After a window of the program closed: whether to give the keyboard back to the window of the
// program that had it.
bool give_focus_after_close(const FocusSeen& seen);
// The user pressed a button in `clicked`, a window of the program: whether to give it the keyboard.
bool give_focus_on_click(const FocusSeen& seen, std::uint64_t clicked);

// What holds the keyboard focus on `display` (an X Display*), and whether a window manager runs.
FocusSeen look_at_focus(void* display);

// Gives the keyboard focus to `window` on `display`, when it is on the screen; false when it is
// not (hidden or gone), and nothing changes then. The focus goes to the root window when it closes.
bool give_focus(void* display, std::uint64_t window);

}  // namespace ostrel::platform
