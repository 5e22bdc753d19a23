// The window manager's check window as the program finds it before the toolkit starts: what it
// decides, and what it does on a display of the test's own.
#include "platform/wm_check.h"

#include <gtest/gtest.h>

#include "app/gui/own_display.h"

// Last: Xlib's macros (None, Status, Bool) would rename what the headers above declare.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace ostrel::platform {
namespace {

TEST(WmCheck, TheDecision) {
    using S = WmCheckStep;
    constexpr std::uint64_t kCheck = 0x200001, kOther = 0x400007;
    struct Case {
        const char* what;
        WmCheckSeen seen;
        bool out_of_time;
        S step;
    };
    const Case cases[] = {
        {"no property", {}, false, S::Go},
        {"no property, out of time", {}, true, S::Go},
        {"consistent", {kCheck, true, kCheck}, false, S::Go},
        {"names another window", {kCheck, true, kOther}, false, S::Go},
        {"a window without it: a window manager starting", {kCheck, true, std::nullopt}, false, S::Wait},
        {"a window that never gets it", {kCheck, true, std::nullopt}, true, S::RemoveRootProperty},
        {"the window gone: a window manager that ended", {kCheck, false, std::nullopt}, false, S::RemoveRootProperty},
        {"the window gone, out of time", {kCheck, false, std::nullopt}, true, S::RemoveRootProperty},
    };
    for (const Case& c : cases) EXPECT_EQ(wm_check_step(c.seen, c.out_of_time), c.step) << c.what;
}

// A root window that names a check window which is gone, which never gets the property or which
// gets it while the program waits, as a window manager that ended or is starting leaves it: the
// program leaves the root's property to a live window manager and removes what is stale.
TEST(WmCheck, OnADisplayOfItsOwn) {
    const testing_app::OwnDisplay display;
    if (!display.ready()) GTEST_SKIP() << "Xvfb did not start";
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    const Window root = DefaultRootWindow(x);
    const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
    const auto set = [&](Window on, Window value) {
        XChangeProperty(x, on, check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
        XSync(x, False);
    };
    const auto root_names = [&]() -> std::optional<Window> {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(x, root, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data);
        std::optional<Window> out;
        if (data != nullptr && count == 1) out = *reinterpret_cast<Window*>(data);
        if (data != nullptr) XFree(data);
        return out;
    };
    struct Case {
        const char* what;
        // Sets the root's property up with a check window `w` (and another window `v`).
        std::function<void(Window w, Window v)> arrange;
        std::chrono::milliseconds bound;
        // What happens while the program waits (the window manager carries on).
        std::function<void(Window w)> meanwhile;
        int pauses;  // how often the program waited
        bool kept;   // the root still names `w`
    };
    const Case cases[] = {
        {"no property", [](Window, Window) {}, std::chrono::hours(1), nullptr, 0, false},
        {"consistent", [&](Window w, Window) { set(w, w), set(root, w); }, std::chrono::hours(1), nullptr, 0, true},
        {"names another window", [&](Window w, Window v) { set(w, v), set(root, w); }, std::chrono::hours(1), nullptr,
         0, true},
        {"the window gone",
         [&](Window w, Window) {
             set(root, w);
             XDestroyWindow(x, w);
             XSync(x, False);
         },
         std::chrono::hours(1), nullptr, 0, false},
        {"a window that gets it while the program waits", [&](Window w, Window) { set(root, w); },
         std::chrono::hours(1), [&](Window w) { set(w, w); }, 1, true},
        {"a window that never gets it", [&](Window w, Window) { set(root, w); }, std::chrono::milliseconds(0), nullptr,
         0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Window w = XCreateSimpleWindow(x, root, 0, 0, 1, 1, 0, 0, 0);
        const Window v = XCreateSimpleWindow(x, root, 0, 0, 1, 1, 0, 0, 0);
        XSync(x, False);
        c.arrange(w, v);
        int pauses = 0;
        WmCheckWait wait;
        wait.bound = c.bound;
        wait.pause = [&] {
            ++pauses;
            if (c.meanwhile) c.meanwhile(w);
            ASSERT_LT(pauses, 5) << "waited on";
        };
        (void)prepare_wm_check(wait);
        EXPECT_EQ(pauses, c.pauses);
        EXPECT_EQ(root_names(), c.kept ? std::optional<Window>(w) : std::nullopt);
        XDeleteProperty(x, root, check);
        XDestroyWindow(x, v);
        XSync(x, False);
    }
    XCloseDisplay(x);
}

}  // namespace
}  // namespace ostrel::platform
