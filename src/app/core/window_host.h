// What the application logic asks of the native window and its toolkit.
//
// The frame logic and the frame callback talk to the window only through this interface: the
// clipboard, the theme's look on the toolkit, closing, showing, keeping on top, hiding to the tray, the next repaint deadline,
// the screenshot, and the two small windows that the frame logic draws itself. The program
// implements it with GLFW and Dear ImGui; tests implement it with plain records.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/enums.h"

namespace ostrel {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4, top row first
};

// A window that gets a native window of its own, so that it can come to the front over other
// programs ("Download File Info", "Download complete").
struct NativeWindowSpec {
    std::string id;                       // fixed identifier: the same native window is reused from frame to frame
    std::string title;                    // the system window's title
    std::string fallback_title;           // title of the floating window drawn instead (empty: `title`)
    float width = 0, height = 0;          // inner size when it is created
    float min_width = 0, min_height = 0;  // the user may resize it down to this
    std::optional<std::pair<float, float>> position;  // top-left corner; none = the system's place
    bool focus = false;                               // bring it to the front in this frame
    // It takes the keyboard as it appears or comes to the front: only a window the user opened
    // by his own action, and the shut-down countdown. Any other comes to the front without it.
    bool takes_keyboard = false;
    int cascade = 0;  // the drawn-inside fallback opens this many steps of 30 down and right of the centre
};

// A rectangle on the screen, in the window system's coordinates.
struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ScreenRect&) const = default;
};

// Where the main window stands and the work area of the monitor that shows it.
struct MainWindowPlace {
    ScreenRect window;
    ScreenRect monitor;
};

// Keys the frame callback reacts to, as pressed in this frame.
struct FrameKeys {
    bool ctrl = false;
    bool m_pressed = false;
    bool a_pressed = false;
    bool delete_pressed = false;
    bool text_input_active = false;  // a text field has the keyboard focus
    bool window_focused = false;     // a floating window (Options, a dialog) has the keyboard focus
    bool acted = false;              // a mouse button went down or up, or a key was pressed
};

class WindowHost {
public:
    virtual ~WindowHost() = default;

    // The clipboard's text; nullopt when it cannot be read.
    virtual std::optional<std::string> clipboard_text() = 0;
    // Puts the text on the clipboard.
    virtual void set_clipboard_text(const std::string& text) = 0;

    // Installs the theme's look (colours, frames) on the toolkit, from the next frame drawn on.
    virtual void apply_theme(Theme theme) = 0;

    // Close requests: the window's close button this frame, cancelling it, asking to close.
    virtual bool close_requested() = 0;
    virtual void cancel_close() = 0;
    virtual void request_close() = 0;

    virtual void show_and_focus() = 0;
    virtual void set_always_on_top(bool on) = 0;
    virtual void hide_to_tray() = 0;

    // Asks for the next frame no later than after `delay` (the earliest request wins).
    virtual void request_repaint_after(std::chrono::milliseconds delay) = 0;

    // Screenshot: asked for in one frame, delivered to a later one.
    virtual void request_screenshot() = 0;
    virtual std::optional<RgbaImage> take_screenshot() = 0;

    virtual FrameKeys keys() = 0;

    // The two windows of the frame logic; each returns whether its button was clicked.
    virtual bool quota_window(std::uint64_t megabytes, std::uint64_t hours) = 0;
    virtual bool countdown_window(std::string_view action_name, std::uint64_t seconds_left) = 0;

    // Draws `contents` in the native window `spec.id`, created on first use and closed once a
    // frame no longer asks for it. True when the user pressed its close button in this frame.
    // Where no native window can be opened (tests, screenshot mode, and the program when no
    // further native window can be opened) the host draws the contents in a floating window
    // inside the main window instead (floating_native_window, app/windows/windows.h).
    virtual bool native_window(const NativeWindowSpec& spec, const std::function<void()>& contents) = 0;

    // The main window's place and its monitor's work area, when known.
    virtual std::optional<MainWindowPlace> main_window_place() { return std::nullopt; }

    // Where a native window of the program other than the main window stands on the screen while
    // it has the keyboard, when one has it (a window that opens by itself keeps clear of it).
    virtual std::optional<ScreenRect> keyboard_window_rect() { return std::nullopt; }

    // Brings the program's window with this title to the front.
    virtual void raise_window_by_title(const std::string& title) { (void)title; }
};

}  // namespace ostrel
