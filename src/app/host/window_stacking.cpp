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

void set_owner_window(GLFWwindow* w, GLFWwindow* owner) {
    Display* dpy = glfwGetX11Display();
    if (dpy == nullptr || w == nullptr) return;
    const Window win = glfwGetX11Window(w);
    if (win == None) return;
    const Window parent = owner != nullptr ? glfwGetX11Window(owner) : None;
    if (parent != None)
        XSetTransientForHint(dpy, win, parent);
    else
        XDeleteProperty(dpy, win, XA_WM_TRANSIENT_FOR);
    XFlush(dpy);
}

void mark_not_asked_for(GLFWwindow* w) {
    Display* dpy = glfwGetX11Display();
    if (dpy == nullptr || w == nullptr) return;
    const Window win = glfwGetX11Window(w);
    if (win == None) return;
    const Atom user_time = XInternAtom(dpy, "_NET_WM_USER_TIME", False);
    const long zero = 0;
    XChangeProperty(dpy, win, user_time, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&zero), 1);
    XFlush(dpy);
}

void raise_without_focus(GLFWwindow* w) {
    Display* dpy = glfwGetX11Display();
    if (dpy == nullptr || w == nullptr) return;
    const Window win = glfwGetX11Window(w);
    if (win == None) return;
    XRaiseWindow(dpy, win);
    XFlush(dpy);
}

void copy_window_class(GLFWwindow* from, GLFWwindow* w) {
    Display* dpy = glfwGetX11Display();
    if (dpy == nullptr || from == nullptr || w == nullptr) return;
    XClassHint hint{};
    if (XGetClassHint(dpy, glfwGetX11Window(from), &hint) == 0) return;
    XSetClassHint(dpy, glfwGetX11Window(w), &hint);
    XFree(hint.res_name);
    XFree(hint.res_class);
}

}  // namespace ostrel
