/*
 * Turns the program's GLFW windows into their X11 windows and sets window-manager hints on them:
 * the owner (transient-for), a zero user time, stacking order, and a WM_CLASS copied from another
 * window. Each setter goes through with_x_window. That helper does nothing when there is no X
 * display, no GLFW window or no X window yet, and afterwards flushes the display so the request is
 * sent at once. copy_window_class makes its own checks and does not flush.
 */
#include "app/host/window_stacking.h"

#include <GLFW/glfw3.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// GLFW's native access on X11 (glfw3native.h would also want the headers of every X extension
// GLFW uses).
extern "C" Display* glfwGetX11Display(void);
extern "C" Window glfwGetX11Window(GLFWwindow* window);

namespace ostrel {

namespace {

// Does `f(display, window)` for the X window of `w`, when there is one; then flushes.
template <class F> void with_x_window(GLFWwindow* w, F&& f) {
    Display* dpy = glfwGetX11Display();
    if (dpy == nullptr || w == nullptr) return;
    const Window win = glfwGetX11Window(w);
    if (win == None) return;
    f(dpy, win);
    XFlush(dpy);
}

}  // namespace

void set_owner_window(GLFWwindow* w, GLFWwindow* owner) {
    with_x_window(w, [&](Display* dpy, Window win) {
        // An owner without an X window counts as no owner: the hint is deleted and `w` becomes an
        // ordinary top-level window.
        const Window parent = owner != nullptr ? glfwGetX11Window(owner) : None;
        if (parent != None)
            XSetTransientForHint(dpy, win, parent);
        else
            XDeleteProperty(dpy, win, XA_WM_TRANSIENT_FOR);
    });
}

void mark_not_asked_for(GLFWwindow* w) {
    with_x_window(w, [](Display* dpy, Window win) {
        const Atom user_time = XInternAtom(dpy, "_NET_WM_USER_TIME", False);
        const long zero = 0;
        XChangeProperty(dpy, win, user_time, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&zero), 1);
    });
}

void raise_without_focus(GLFWwindow* w) {
    with_x_window(w, [](Display* dpy, Window win) { XRaiseWindow(dpy, win); });
}

void* x_display() { return glfwGetX11Display(); }

std::uint64_t x_window(GLFWwindow* w) {
    if (w == nullptr || glfwGetX11Display() == nullptr) return 0;
    return glfwGetX11Window(w);
}

void copy_window_class(GLFWwindow* from, GLFWwindow* w) {
    Display* dpy = glfwGetX11Display();
    if (dpy == nullptr || from == nullptr || w == nullptr) return;
    XClassHint hint{};
    // XGetClassHint returns 0 when `from` has no class, and then `w` is left as it is.
    if (XGetClassHint(dpy, glfwGetX11Window(from), &hint) == 0) return;
    XSetClassHint(dpy, glfwGetX11Window(w), &hint);
    XFree(hint.res_name);
    XFree(hint.res_class);
}

}  // namespace ostrel
