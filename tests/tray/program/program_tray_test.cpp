// The whole program under the test's X display and a private session bus: a second start shows
// the running window (also from the tray), the close button hides to the tray when a tray host
// exists and iconifies when none does, and the tray's Exit saves the state before the process
// ends with exit code 0.
#include "platform/child_process.h"
#include "tray/fake_watcher.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

// Xlib's macros (None, Bool, Status) must come after the test framework's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace std::chrono_literals;
using ostrel::test::call_method;
using ostrel::test::ChildProcess;
using ostrel::test::FakeWatcher;
using ostrel::test::PrivateBus;

namespace {

const std::string kProgram = std::string(OSTREL_BINARY_DIR) + "/ostrel";

// The main window of one process, found by its title and _NET_WM_PID. The root window's
// substructure is watched, so each top-level window's creation, mapping and unmapping (and each
// request sent to the root) arrives as an event.
class X11Window {
public:
    X11Window() : display_(XOpenDisplay(nullptr)) {
        if (display_) XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    }
    ~X11Window() {
        if (display_) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }
    Display* display() const { return display_; }

    Window find(pid_t pid) {
        const Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
        Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            bool titled = XFetchName(display_, children[i], &name) && name &&
                          std::string(name) == "Ostrel Download Manager";
            if (name) XFree(name);
            if (!titled) continue;
            Atom type;
            int format;
            unsigned long items, after;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display_, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &after, &data) == Success &&
                data && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid)
                found = children[i];
            if (data) XFree(data);
        }
        if (children) XFree(children);
        return found;
    }

    bool viewable(Window w) {
        XWindowAttributes a;
        return XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable;
    }

    // What the window manager's close button sends.
    void close(Window w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, w, False, NoEventMask, &e);
        XFlush(display_);
    }

    // Waits until `ready()` holds, checked again after every X event; each event is first
    // handed to `seen`.
    template <class Ready> bool wait(Ready ready, const std::function<void(const XEvent&)>& seen = {}) {
        const auto deadline = std::chrono::steady_clock::now() + ostrel::test::kEventLimit;
        for (;;) {
            while (XPending(display_)) {
                XEvent e;
                XNextEvent(display_, &e);
                if (seen) seen(e);
            }
            if (ready()) return true;
            if (XPending(display_)) continue;  // events read while `ready` asked the server
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{ConnectionNumber(display_), POLLIN, 0};
            poll(&p, 1, static_cast<int>(left.count()));
        }
    }

private:
    Display* display_;
};

class ProgramTray : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kProgram)) GTEST_SKIP() << "the program is not built: " << kProgram;
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        ASSERT_TRUE(bus_.ok());
        ASSERT_TRUE(x_.ok());
        for (const char* sub : {"/home", "/runtime", "/config", "/data"})
            std::filesystem::create_directories(dir_ + sub);
        chmod((dir_ + "/runtime").c_str(), 0700);
        setenv("HOME", (dir_ + "/home").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (dir_ + "/runtime").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
        unsetenv("APPDATA");
        setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
        client_ = bus_.connect();
        ASSERT_NE(client_, nullptr);
    }
    void TearDown() override {
        if (client_) sd_bus_flush_close_unref(client_);
    }

    Window wait_window(pid_t pid) {
        Window w = 0;
        x_.wait([&] { return (w = x_.find(pid)) != 0 && x_.viewable(w); });
        return w;
    }

    std::vector<std::string> state_files() {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir_))
            if (e.path().filename() == "downloads.json") found.push_back(e.path().string());
        return found;
    }

    PrivateBus bus_;
    X11Window x_;
    sd_bus* client_ = nullptr;
    ostrel::test::TempDir tmp_;
    std::string dir_ = tmp_.str();
};

}  // namespace

TEST_F(ProgramTray, CloseHidesToTheTrayAndTrayOrSecondStartBringsItBack) {
    FakeWatcher watcher(bus_, true);
    ASSERT_TRUE(watcher.ok());
    ChildProcess first({kProgram});
    ASSERT_TRUE(first.started());
    const Window w = wait_window(first.pid());
    ASSERT_NE(w, 0u) << "no main window";
    auto items = watcher.wait_registered();
    ASSERT_EQ(items.size(), 1u);

    x_.close(w);
    ASSERT_TRUE(x_.wait([&] { return !x_.viewable(w); })) << "the close button did not hide the window";
    EXPECT_FALSE(first.wait_exit(200ms).has_value()) << "closing ended the program";

    ASSERT_TRUE(
        call_method(client_, items[0], "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", "ii", 0, 0));
    ASSERT_TRUE(x_.wait([&] { return x_.viewable(w); })) << "the tray click did not show the window";

    x_.close(w);
    ASSERT_TRUE(x_.wait([&] { return !x_.viewable(w); }));
    ChildProcess second({kProgram});
    auto code = second.wait_exit(ostrel::test::kEventLimit);
    ASSERT_TRUE(code.has_value()) << "the second start did not end";
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(x_.wait([&] { return x_.viewable(w); })) << "the second start did not show the window";
}

TEST_F(ProgramTray, WithoutTrayHostTheCloseButtonIconifies) {
    // The iconify request arrives at the root window (there is no window manager to act on it).
    const Atom change_state = XInternAtom(x_.display(), "WM_CHANGE_STATE", False);
    ChildProcess first({kProgram});
    ASSERT_TRUE(first.started());
    const Window w = wait_window(first.pid());
    ASSERT_NE(w, 0u) << "no main window";

    x_.close(w);
    bool iconified = false;
    x_.wait([&] { return iconified; },
            [&](const XEvent& e) {
                if (e.type == ClientMessage && e.xclient.window == w && e.xclient.message_type == change_state &&
                    e.xclient.data.l[0] == IconicState)
                    iconified = true;
            });
    EXPECT_TRUE(iconified) << "the window was not iconified";
    EXPECT_TRUE(x_.viewable(w)) << "the window was hidden with no tray to get it back from";
    EXPECT_FALSE(first.wait_exit(200ms).has_value()) << "closing ended the program";
}

TEST_F(ProgramTray, TrayExitSavesTheStateThenEnds) {
    FakeWatcher watcher(bus_, true);
    ASSERT_TRUE(watcher.ok());
    ChildProcess first({kProgram});
    ASSERT_TRUE(first.started());
    ASSERT_NE(wait_window(first.pid()), 0u);
    auto items = watcher.wait_registered();
    ASSERT_EQ(items.size(), 1u);
    // Whatever an autosave wrote so far goes: the file must come from the exit.
    for (const auto& f : state_files()) std::filesystem::remove(f);

    ASSERT_TRUE(call_method(client_, items[0], "/MenuBar", "com.canonical.dbusmenu", "Event", "isvu", 101, "clicked",
                            "s", "", 0u));
    auto code = first.wait_exit(ostrel::test::kEventLimit);
    ASSERT_TRUE(code.has_value()) << "the program did not end after the tray's Exit";
    EXPECT_EQ(*code, 0);
    auto files = state_files();
    ASSERT_EQ(files.size(), 1u) << "no state file saved on exit";
    std::ifstream in(files[0]);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"settings\""), std::string::npos) << text;
}
