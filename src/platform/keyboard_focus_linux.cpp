// The keyboard focus without a window manager (see keyboard_focus.h).
#include "platform/keyboard_focus.h"

#include <X11/Xlib.h>

#include "platform/wm_check.h"

namespace ostrel::platform {

bool give_focus_after_close(const FocusSeen& seen) {
    return !seen.window_manager && seen.holder == FocusHolder::Pointer;
}

bool give_focus_on_click(const FocusSeen& seen, std::uint64_t clicked) {
    return !seen.window_manager && !(seen.holder == FocusHolder::Window && seen.window == clicked);
}

namespace {

// Set by the handler below while it is installed: a request about a window that is gone.
bool g_focus_error = false;

int note_focus_error(Display*, XErrorEvent*) {
    g_focus_error = true;
    return 0;
}

}  // namespace

FocusSeen look_at_focus(void* display) {
    Display* dpy = static_cast<Display*>(display);
    FocusSeen seen;
    if (dpy == nullptr) return seen;
    seen.window_manager = window_manager_seen(look_at_wm_check(dpy));
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    if (focus != None && focus != PointerRoot && focus != DefaultRootWindow(dpy)) {
        seen.holder = FocusHolder::Window;
        seen.window = focus;
    }
    return seen;
}

bool give_focus(void* display, std::uint64_t window) {
    Display* dpy = static_cast<Display*>(display);
    if (dpy == nullptr || window == 0) return false;
    XSync(dpy, False);  // errors of earlier requests go to the handler they were made under
    XErrorHandler before = XSetErrorHandler(note_focus_error);
    g_focus_error = false;
    XWindowAttributes attributes{};
    const Window w = static_cast<Window>(window);
    // The server refuses the focus to a window that is not viewable.
    bool given = XGetWindowAttributes(dpy, w, &attributes) != 0 && !g_focus_error && attributes.map_state == IsViewable;
    if (given) {
        XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
        XSync(dpy, False);
        given = !g_focus_error;
    }
    XSetErrorHandler(before);
    return given;
}

}  // namespace ostrel::platform
