// The keyboard focus where no window manager hands it out: when the program gives it, and what it
// finds and does on a display of the test's own.
#include "platform/keyboard_focus.h"

#include <gtest/gtest.h>

#include "app/gui/own_display.h"

// Last: Xlib's macros (None, Status, Bool) would rename what the headers above declare.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace ostrel::platform {
namespace {

TEST(KeyboardFocus, TheDecision) {
    constexpr std::uint64_t kOurs = 0x200001, kOther = 0x400007;
    const FocusSeen to_pointer{false, FocusHolder::Pointer, 0}, ours{false, FocusHolder::Window, kOurs},
        other{false, FocusHolder::Window, kOther}, wm_to_pointer{true, FocusHolder::Pointer, 0},
        wm_ours{true, FocusHolder::Window, kOurs}, wm_other{true, FocusHolder::Window, kOther};
    struct Case {
        const char* what;
        FocusSeen seen;
        bool after_close;  // a window of ours closed: the keyboard goes back to ours
        bool on_click;     // `kOurs` clicked: it takes the keyboard
    };
    const Case cases[] = {
        {"no window manager, the focus left to the pointer", to_pointer, true, true},
        {"no window manager, ours has it", ours, false, false},
        {"no window manager, another program's window has it", other, false, true},
        {"a window manager, the focus on none or the root", wm_to_pointer, false, false},
        {"a window manager, ours has it", wm_ours, false, false},
        {"a window manager, another program's window has it", wm_other, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(give_focus_after_close(c.seen), c.after_close) << c.what;
        EXPECT_EQ(give_focus_on_click(c.seen, kOurs), c.on_click) << c.what;
    }
}

// On a display with no window manager: the focus of a closed window goes to the root, where the
// look finds it left to the pointer; the focus is given to a shown window only; a window manager's
// check window and another program's focused window are seen as such.
TEST(KeyboardFocus, OnADisplayOfItsOwn) {
    const testing_app::OwnDisplay display;
    if (!display.ready()) GTEST_SKIP() << "Xvfb did not start";
    Display* x = XOpenDisplay(nullptr);
    Display* another = XOpenDisplay(nullptr);  // another program
    ASSERT_NE(x, nullptr);
    ASSERT_NE(another, nullptr);
    const Window root = DefaultRootWindow(x);
    const auto window = [](Display* d, bool shown) {
        const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 100, 80, 0, 0, 0);
        if (shown) XMapWindow(d, w);
        XSync(d, False);
        return w;
    };
    const auto focused = [&] {
        Window w = 0;
        int revert = 0;
        XGetInputFocus(x, &w, &revert);
        return w;
    };

    FocusSeen seen = look_at_focus(x);
    EXPECT_FALSE(seen.window_manager);
    EXPECT_EQ(seen.holder, FocusHolder::Pointer) << "a new server's PointerRoot";

    const Window ours = window(x, true), hidden = window(x, false);
    ASSERT_TRUE(give_focus(x, ours));
    seen = look_at_focus(x);
    EXPECT_EQ(seen.holder, FocusHolder::Window);
    EXPECT_EQ(seen.window, ours);
    EXPECT_FALSE(give_focus_after_close(seen));

    // A hidden window and one that is gone are refused; nothing changes, nothing ends the program.
    EXPECT_FALSE(give_focus(x, hidden));
    const Window gone = window(x, true);
    XDestroyWindow(x, gone);
    XSync(x, False);
    EXPECT_FALSE(give_focus(x, gone));
    EXPECT_EQ(focused(), ours);

    // The window with the focus closes: the server leaves it on the root.
    XDestroyWindow(x, ours);
    XSync(x, False);
    EXPECT_EQ(focused(), root);
    seen = look_at_focus(x);
    EXPECT_EQ(seen.holder, FocusHolder::Pointer);
    EXPECT_TRUE(give_focus_after_close(seen));

    // Another program takes the focus: it keeps it when a window of ours closes.
    const Window theirs = window(another, true);
    XSetInputFocus(another, theirs, RevertToParent, CurrentTime);
    XSync(another, False);
    seen = look_at_focus(x);
    EXPECT_EQ(seen.holder, FocusHolder::Window);
    EXPECT_EQ(seen.window, theirs);
    EXPECT_FALSE(give_focus_after_close(seen));

    // A window manager's check window that names itself: the program makes no call of its own.
    const Atom check = XInternAtom(another, "_NET_SUPPORTING_WM_CHECK", False);
    const Window wm = window(another, false);
    for (const Window on : {wm, DefaultRootWindow(another)})
        XChangeProperty(another, on, check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&wm),
                        1);
    XSetInputFocus(another, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(another, False);
    seen = look_at_focus(x);
    EXPECT_TRUE(seen.window_manager);
    EXPECT_EQ(seen.holder, FocusHolder::Pointer);
    EXPECT_FALSE(give_focus_after_close(seen));
    EXPECT_FALSE(give_focus_on_click(seen, hidden));
    // Gone with its check window: none again.
    XDestroyWindow(another, wm);
    XSync(another, False);
    EXPECT_FALSE(look_at_focus(x).window_manager);

    XCloseDisplay(another);
    XCloseDisplay(x);
}

}  // namespace
}  // namespace ostrel::platform
