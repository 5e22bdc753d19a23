// The window manager's check window before the toolkit starts (see wm_check.h).
#include "platform/wm_check.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <thread>

namespace ostrel::platform {

WmCheckStep wm_check_step(const WmCheckSeen& seen, bool out_of_time) {
    if (!seen.named) return WmCheckStep::Go;
    if (!seen.named_exists) return WmCheckStep::RemoveRootProperty;
    // The toolkit lets its error handler go once the named window has the property, whatever
    // window it names.
    if (seen.its_own) return WmCheckStep::Go;
    return out_of_time ? WmCheckStep::RemoveRootProperty : WmCheckStep::Wait;
}

namespace {

// Set by the error handler below while it is installed (on the one thread that uses the display
// then): a request about a window that is gone.
bool g_x_error = false;

int note_x_error(Display*, XErrorEvent*) {
    g_x_error = true;
    return 0;
}

// The window a window's property names, read as the toolkit reads it; none without it, or when
// the window is gone.
std::optional<std::uint64_t> named_window(Display* dpy, Window w, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    g_x_error = false;
    const int status =
        XGetWindowProperty(dpy, w, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data);
    XSync(dpy, False);
    std::optional<std::uint64_t> out;
    if (status == Success && !g_x_error && type == XA_WINDOW && format == 32 && count >= 1 && data != nullptr)
        out = *reinterpret_cast<unsigned long*>(data);
    if (data != nullptr) XFree(data);
    return out;
}

bool window_exists(Display* dpy, Window w) {
    XWindowAttributes attributes{};
    g_x_error = false;
    const Status ok = XGetWindowAttributes(dpy, w, &attributes);
    XSync(dpy, False);
    return ok != 0 && !g_x_error;
}

WmCheckSeen look(Display* dpy, Window root, Atom property) {
    WmCheckSeen seen;
    seen.named = named_window(dpy, root, property);
    if (!seen.named) return seen;
    const Window named = static_cast<Window>(*seen.named);
    seen.named_exists = window_exists(dpy, named);
    if (seen.named_exists) seen.its_own = named_window(dpy, named, property);
    return seen;
}

}  // namespace

bool window_manager_seen(const WmCheckSeen& seen) {
    return seen.named && seen.named_exists && seen.its_own == seen.named;
}

WmCheckSeen look_at_wm_check(void* display) {
    Display* dpy = static_cast<Display*>(display);
    if (dpy == nullptr) return {};
    XSync(dpy, False);  // errors of earlier requests go to the handler they were made under
    XErrorHandler before = XSetErrorHandler(note_x_error);
    const WmCheckSeen seen = look(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False));
    XSetErrorHandler(before);
    return seen;
}

WmCheckConnection::~WmCheckConnection() {
    if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

WmCheckConnection prepare_wm_check(const WmCheckWait& wait) {
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) return {};
    const Atom property = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
    const Window root = DefaultRootWindow(dpy);
    XErrorHandler before = XSetErrorHandler(note_x_error);
    const auto until = std::chrono::steady_clock::now() + wait.bound;
    for (;;) {
        const WmCheckSeen seen = look(dpy, root, property);
        const WmCheckStep step = wm_check_step(seen, std::chrono::steady_clock::now() >= until);
        if (step == WmCheckStep::Go) break;
        if (step == WmCheckStep::RemoveRootProperty) {
            // With the server grabbed nobody sets the property between this look and the removal;
            // what changed since the last look is decided on afresh.
            XGrabServer(dpy);
            const bool unchanged = look(dpy, root, property) == seen;
            if (unchanged) XDeleteProperty(dpy, root, property);
            XUngrabServer(dpy);
            XSync(dpy, False);
            if (unchanged) break;
            continue;
        }
        if (wait.pause)
            wait.pause();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XSetErrorHandler(before);
    return WmCheckConnection(dpy);
}

}  // namespace ostrel::platform
