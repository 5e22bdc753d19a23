// Extra native windows beside the main window ("Download File Info", "Download complete").
//
// Each is a GLFW window of its own with its own OpenGL context (sharing the main window's
// objects, so fonts of the main atlas still draw) and its own Dear ImGui context with its own
// font atlas. Its input goes through our callbacks, which make its ImGui context current for the
// call and put the previous one back, so that the main window's context never sees it. A window
// is drawn and shown within the frame that asks for it, in the middle of the main window's
// frame, and is destroyed after the first frame that no longer asks for it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/core/frame_pacer.h"
#include "app/core/window_host.h"
#include "app/host/drawable_limit.h"

struct GLFWwindow;
struct ImGuiContext;

namespace ostrel {

// Resets GLFW's window hints to what every window of the program asks for: an OpenGL 3.0
// context and no depth or stencil buffer (the interface is drawn flat, and such a buffer of
// window size takes several MiB with a software renderer).
void interface_window_hints();

// The keyboard where no window manager runs (platform/keyboard_focus.h): when one of these
// windows closes and the focus is left to the pointer, it goes back to the window of the program
// that had it last (the main window or one of these); a press in the main window or in one of
// these gives it the keyboard. A window that opens by itself so gets keys only once clicked.
class NativeWindows {
public:
    // `main` is the program's main window, whose GL context the new windows share (and is current).
    // Its focus and button callbacks are wrapped (and put back when this goes): one at a time.
    explicit NativeWindows(GLFWwindow* main);
    ~NativeWindows();
    NativeWindows(const NativeWindows&) = delete;
    NativeWindows& operator=(const NativeWindows&) = delete;

    // Draws `contents` in the window `spec.id` this frame, creating it first when needed. None when
    // it cannot be created (the caller then draws the fallback); else whether its close button was
    // pressed since the last frame. A window takes the keyboard focus as it appears, or as `spec.focus`
    // brings it forward, only when `spec.takes_keyboard` says so; any other comes to the front
    // without it (the window manager is told that nobody asked for it), and asks for attention
    // when no window of the program has the focus. A window with a `front_rank` above 0 is kept
    // above every other window while it is open; whenever another window of the program comes
    // forward, the one of highest rank is brought in front of it again.
    std::optional<bool> draw(const NativeWindowSpec& spec, const std::function<void()>& contents, int front_rank = 0);

    // After every frame: windows the frame did not ask for are destroyed; a raised window stops
    // floating over other programs after a few frames. `main_shown`: whether the main window is
    // shown (each window belongs to it then; while it is hidden in the tray they stand alone).
    // What the windows showed in this frame (any of them: a changed picture, settling, a focused
    // text field, a held button).
    FrameReport end_frame(bool main_shown = true);

    // Shows and briefly keeps on top every window with this title, without giving it the keyboard;
    // false when none has it.
    bool raise(const std::string& title);

    // Where the one of these windows that has the keyboard stands on the screen, when one has it
    // and it stays open after this frame (a window that opens by itself keeps clear of it).
    std::optional<ScreenRect> keyboard_window_rect() const;

    // For the windows' callbacks: a window of the program took or lost the keyboard; the user
    // pressed a button in one.
    static void window_focus_changed(GLFWwindow* w, bool focused);
    static void window_pressed(GLFWwindow* w);

    // The open windows' ids (for tests and checks).
    std::set<std::string> open_ids() const;
    GLFWwindow* handle(const std::string& id) const;

    struct Window;

private:
    std::unique_ptr<Window> create(const NativeWindowSpec& spec, int front_rank);
    void destroy(Window& w);
    // Shows it in front, with the keyboard when it takes it.
    void bring_forward(Window& w);
    // Whether the main window or one of these has the keyboard focus.
    bool ours_focused() const;
    void ask_attention_unless_ours_focused(GLFWwindow* w);
    // After windows closed: the keyboard back to the latest window of the program that had it,
    // when the focus was left to the pointer.
    void give_back_focus();
    static void on_main_focus(GLFWwindow* w, int focused);
    static void on_main_button(GLFWwindow* w, int button, int action, int mods);

    static NativeWindows* current_;
    // The main window and these, in the order they last took the keyboard (the latest last).
    std::vector<GLFWwindow*> focus_order_;
    GLFWwindow* keyboard_ = nullptr;  // the one that has it now, as the events tell
    void (*prev_main_focus_)(GLFWwindow*, int) = nullptr;
    void (*prev_main_button_)(GLFWwindow*, int, int, int) = nullptr;

    GLFWwindow* main_;
    DrawableLimit limit_;  // of the main window's driver, which the windows share
    std::map<std::string, std::unique_ptr<Window>> windows_;
    std::set<std::string> failed_;
    bool main_shown_ = true;     // as the last frame found it
    bool came_forward_ = false;  // a window was opened, raised or focused in this frame
    FrameReport
        activity_;  // of every window drawn in this frame  // ids whose window could not be created: drawn inside instead
};

}  // namespace ostrel
