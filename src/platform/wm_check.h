// The window manager's check window, made safe for the toolkit's start.
//
// A window manager that follows the desktop's conventions names a check window of its own in the
// root window's _NET_SUPPORTING_WM_CHECK, and that window names itself in the same property.
// GLFW 3.3.8 (Debian 12's) reads both in glfwInit and, when the named window is gone or does not
// carry the property yet, keeps its X error handler installed, so that the first window it
// creates ends the program on an assertion. That is what a window manager leaves behind when it
// ends (crashed, or replaced by another), and what a starting one shows for a moment. So before
// the toolkit starts the program looks first: while the named window exists without the
// property it waits for it (within a bound), and a property that names a window that is gone,
// or one that never gets the property, is removed from the root window.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace ostrel::platform {

// What the root window's property and the window it names hold, as XA_WINDOW values (the type
// the toolkit asks for).
struct WmCheckSeen {
    std::optional<std::uint64_t> named;    // the window the root names; none without the property
    bool named_exists = false;             // that window exists
    std::optional<std::uint64_t> its_own;  // what that window's own property names; none without it

    bool operator==(const WmCheckSeen&) const = default;
};

enum class WmCheckStep : std::uint8_t {
    Go,                  // the toolkit reads what is there safely
    Wait,                // a window manager is setting its check window up: look again
    RemoveRootProperty,  // stale: the named window is gone, or never got the property
};

// The decision; `out_of_time` once the wait has lasted its bound.
WmCheckStep wm_check_step(const WmCheckSeen& seen, bool out_of_time);

// Whether a window manager runs: the root names a check window that exists and names itself.
bool window_manager_seen(const WmCheckSeen& seen);

// What the root window and its check window hold now, read on `display` (an X Display*, on the
// thread that uses it) with an X error handler of its own for the look.
WmCheckSeen look_at_wm_check(void* display);

// How long to wait for a check window's property, and the pause between two looks (empty:
// 50 ms).
struct WmCheckWait {
    std::chrono::milliseconds bound{2000};
    std::function<void()> pause;
};

// The connection the look was made on, open until the object goes. Keep it until the toolkit has
// connected: an X server that its last client leaves resets, and a client that connects during
// the reset (the toolkit, right after the look) is refused.
class WmCheckConnection {
public:
    WmCheckConnection() = default;
    explicit WmCheckConnection(void* display) : display_(display) {}
    WmCheckConnection(WmCheckConnection&& other) noexcept : display_(std::exchange(other.display_, nullptr)) {}
    WmCheckConnection& operator=(WmCheckConnection&&) = delete;
    WmCheckConnection(const WmCheckConnection&) = delete;
    WmCheckConnection& operator=(const WmCheckConnection&) = delete;
    ~WmCheckConnection();

private:
    void* display_ = nullptr;
};

// Looks at the display DISPLAY names and acts on the decision until the toolkit can read the
// property safely; the removal happens with the server grabbed, only while everything is still
// as it was seen. Nothing without a display. Before the toolkit starts, on the thread that will
// run it: it installs an X error handler of its own meanwhile.
[[nodiscard]] WmCheckConnection prepare_wm_check(const WmCheckWait& wait = {});

}  // namespace ostrel::platform
