// How the program's extra native windows stand towards the main window in the window manager
// (X11): while the main window is shown each one belongs to it (transient for it), so the window
// manager keeps it above the main window and groups it with the program; while the main window
// is hidden in the tray it is an ordinary top-level window, so that it still appears. Every
// window carries the main window's class, so it is taken for part of the same program.
#pragma once

#include <cstdint>

struct GLFWwindow;

namespace ostrel {

// Marks `w` as belonging to `owner`, or as an ordinary top-level window when `owner` is null.
void set_owner_window(GLFWwindow* w, GLFWwindow* owner);

// Tells the window manager that `w` was not opened by the user's own action (a user time of 0),
// so that it does not give `w` the keyboard focus when it maps it. Before `w` is first shown.
void mark_not_asked_for(GLFWwindow* w);

// Puts `w` above its siblings without giving it the keyboard focus.
void raise_without_focus(GLFWwindow* w);

// The toolkit's connection to the X display (an X Display*), and the X window of `w` (0 without
// one), for the platform layer's window calls.
void* x_display();
std::uint64_t x_window(GLFWwindow* w);

// Gives `w` the class (WM_CLASS) of `from`. Before `w` is first shown, so the window manager
// reads it when it takes the window in.
void copy_window_class(GLFWwindow* from, GLFWwindow* w);

}  // namespace ostrel
