// Pointer events sent to a window as the X server would send them, for the tests that move the
// pointer over a real window.
#pragma once

// Last of the includes: Xlib's macros (None, Status, ...) would clash with other names.
#include <GL/glx.h>

namespace ostrel::testing_app {

// A button pressed or let go over the window, as the server would send it.
inline void send_button(Display* display, unsigned long window, bool press, int x, int y) {
    XEvent e{};
    e.xbutton.type = press ? ButtonPress : ButtonRelease;
    e.xbutton.display = display;
    e.xbutton.window = window;
    e.xbutton.root = DefaultRootWindow(display);
    e.xbutton.button = Button1;
    e.xbutton.same_screen = True;
    e.xbutton.x = x, e.xbutton.y = y;
    e.xbutton.state = press ? 0 : Button1Mask;
    XSendEvent(display, window, True, press ? ButtonPressMask : ButtonReleaseMask, &e);
}

// The window told that the pointer left (as a remote desktop or an automation tool may leave it
// without a word of its return).
inline void send_leave(Display* display, unsigned long window) {
    XEvent e{};
    e.xcrossing.type = LeaveNotify;
    e.xcrossing.display = display;
    e.xcrossing.window = window;
    e.xcrossing.root = DefaultRootWindow(display);
    e.xcrossing.mode = NotifyNormal;
    e.xcrossing.detail = NotifyAncestor;
    e.xcrossing.same_screen = True;
    XSendEvent(display, window, True, LeaveWindowMask, &e);
}

}  // namespace ostrel::testing_app
