// The main window on GLFW + Dear ImGui + OpenGL 3.
//
// Implements WindowHost for the real window and runs our own frame loop: wait for events until
// the next frame is due (FramePacer: the frame logic's deadline, or at once while the picture
// still changes or the interface settles), then one frame. Input and repaint requests from other
// threads end the wait at once. The screenshot is read back with
// glReadPixels after rendering and delivered to the next frame. The extra native windows are
// drawn inside the frame that asks for them (see native_windows.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/core/frame_pacer.h"
#include "app/core/window_host.h"
#include "app/host/drawable_limit.h"
#include "app/host/frame_input.h"
#include "app/host/native_windows.h"
#include "app/host/window_painter.h"
#include "tray/tray.h"

struct GLFWwindow;

namespace ostrel {

class GlfwHost final : public WindowHost {
public:
    // `native_windows` false (screenshot mode): the extra windows are drawn inside the main one.
    // The window's GL context is current.
    explicit GlfwHost(GLFWwindow* window, bool native_windows = true)
        : window_(window),
          input_(window),
          limit_(DrawableLimit::of_current_context()),
          native_windows_enabled_(native_windows),
          natives_(window) {}

    std::optional<std::string> clipboard_text() override;
    void set_clipboard_text(const std::string& text) override;
    void apply_theme(Theme theme) override;
    bool close_requested() override { return close_requested_; }
    void cancel_close() override;
    void request_close() override;
    void show_and_focus() override;
    void set_always_on_top(bool on) override;
    void hide_to_tray() override;
    void request_repaint_after(std::chrono::milliseconds delay) override;
    void request_screenshot() override { screenshot_wanted_ = true; }
    std::optional<RgbaImage> take_screenshot() override;
    FrameKeys keys() override;
    bool quota_window(std::uint64_t megabytes, std::uint64_t hours) override;
    bool countdown_window(std::string_view action_name, std::uint64_t seconds_left) override;
    bool native_window(const NativeWindowSpec& spec, const std::function<void()>& contents) override;
    std::optional<MainWindowPlace> main_window_place() override;
    std::optional<ScreenRect> keyboard_window_rect() override { return natives_.keyboard_window_rect(); }
    void raise_window_by_title(const std::string& title) override;

    // Runs frames until the window closes for good; `frame` draws one frame's content and
    // returns; `on_exit` runs once when the close goes ahead.
    void run(const std::function<void()>& frame, const std::function<void()>& on_exit);

    // Starts the platform side of an ImGui frame (instead of ImGui_ImplGlfw_NewFrame), from what
    // the window's events said.
    void new_frame() { input_.new_frame(); }
    // Paints the finished ImGui frame into the window's back buffer: the background colour,
    // then the draw data (where the window keeps its last frame, only what changed). The
    // window's GL context is current.
    void paint();
    // Shows the painted frame in the window.
    void present() { painter_.show(window_); }

private:
    MainWindowOps window_ops();
    void capture_if_wanted();
    bool hidden() const;

    GLFWwindow* window_;
    FrameInput input_;
    DrawableLimit limit_;
    bool close_requested_ = false;
    bool screenshot_wanted_ = false;
    std::optional<RgbaImage> delivered_;
    FramePacer pacer_;
    std::uint64_t last_hash_ = 0;
    WindowPainter painter_;
    bool native_windows_enabled_;
    NativeWindows natives_;
};

}  // namespace ostrel
