#include "app/host/glfw_host.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <cstring>

#include "app/paint/frame_picture.h"
#include "app/paint/theme_visuals.h"
#include "app/panels/main_window_frame.h"
#include "app/host/repaint.h"
#include "app/windows/windows.h"
#include "i18n/tr.h"
#include "tray/tray.h"

namespace ostrel {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {
// Set when the window system asks for the contents again (exposed, resized).
bool g_refresh_needed = true;

}  // namespace

std::optional<std::string> GlfwHost::clipboard_text() {
    const char* t = glfwGetClipboardString(window_);
    if (!t) return std::nullopt;
    return std::string(t);
}

void GlfwHost::set_clipboard_text(const std::string& text) { glfwSetClipboardString(window_, text.c_str()); }

void GlfwHost::apply_theme(Theme theme) { install_theme_visuals(theme); }

void GlfwHost::cancel_close() {
    glfwSetWindowShouldClose(window_, GLFW_FALSE);
    close_requested_ = false;
}

void GlfwHost::request_close() { glfwSetWindowShouldClose(window_, GLFW_TRUE); }

MainWindowOps GlfwHost::window_ops() {
    GLFWwindow* w = window_;
    MainWindowOps ops;
    ops.position = [w] {
        int x = 0, y = 0;
        glfwGetWindowPos(w, &x, &y);
        return std::pair<int, int>(x, y);
    };
    ops.move = [w](int x, int y) { glfwSetWindowPos(w, x, y); };
    ops.hide = [w] { glfwHideWindow(w); };
    ops.show = [w] {
        glfwShowWindow(w);
        glfwRestoreWindow(w);
    };
    ops.iconify = [w] { glfwIconifyWindow(w); };
    return ops;
}

void GlfwHost::show_and_focus() {
    restore_from_tray(window_ops());
    glfwFocusWindow(window_);
}

void GlfwHost::set_always_on_top(bool on) { glfwSetWindowAttrib(window_, GLFW_FLOATING, on ? GLFW_TRUE : GLFW_FALSE); }

void GlfwHost::hide_to_tray() { ostrel::hide_to_tray(window_ops()); }

bool GlfwHost::hidden() const { return glfwGetWindowAttrib(window_, GLFW_VISIBLE) == GLFW_FALSE; }

void GlfwHost::request_repaint_after(std::chrono::milliseconds delay) { pacer_.request_by(Clock::now() + delay); }

std::optional<RgbaImage> GlfwHost::take_screenshot() {
    auto out = std::move(delivered_);
    delivered_.reset();
    return out;
}

FrameKeys GlfwHost::keys() { return read_frame_keys(); }

namespace {
// The two windows of the frame logic are never covered: each gets a native window of its own
// above every other one, the countdown above the quota window (the quota stops everything,
// which can start the countdown). Only the countdown takes the keyboard (its one button cancels);
// the quota window stands in the upper part of the main window, clear of the messages shown in
// its middle (quota_message_spec).
constexpr int kQuotaRank = 1, kCountdownRank = 2;
}  // namespace

bool GlfwHost::quota_window(std::uint64_t megabytes, std::uint64_t hours) {
    if (native_windows_enabled_) {
        const std::optional<MainWindowPlace> place = main_window_place();
        const NativeWindowSpec spec =
            quota_message_spec(megabytes, hours, place, typing_window_on_screen(*this, place));
        bool pressed = false;
        const auto closed = natives_.draw(
            spec, [&] { pressed = quota_message_contents(megabytes, hours); }, kQuotaRank);
        if (closed) return pressed || *closed;
    }
    return quota_message_window(megabytes, hours);
}

bool GlfwHost::countdown_window(std::string_view action_name, std::uint64_t seconds_left) {
    if (native_windows_enabled_) {
        const NativeWindowSpec spec = countdown_message_spec(action_name, seconds_left, main_window_place());
        bool pressed = false;
        const auto closed = natives_.draw(
            spec, [&] { pressed = countdown_message_contents(action_name, seconds_left); }, kCountdownRank);
        // Its close button cancels, as its one button does.
        if (closed) return pressed || *closed;
    }
    return countdown_message_window(action_name, seconds_left);
}

bool GlfwHost::native_window(const NativeWindowSpec& spec, const std::function<void()>& contents) {
    if (native_windows_enabled_) {
        if (auto closed = natives_.draw(spec, contents)) return *closed;
    }
    return floating_native_window(spec, contents);
}

std::optional<MainWindowPlace> GlfwHost::main_window_place() {
    int wx = 0, wy = 0, ww = 0, wh = 0;
    glfwGetWindowPos(window_, &wx, &wy);
    glfwGetWindowSize(window_, &ww, &wh);
    const int cx = wx + ww / 2, cy = wy + wh / 2;
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    GLFWmonitor* chosen = glfwGetPrimaryMonitor();
    for (int i = 0; i < count; ++i) {
        int mx = 0, my = 0;
        glfwGetMonitorPos(monitors[i], &mx, &my);
        const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
        if (mode != nullptr && cx >= mx && cx < mx + mode->width && cy >= my && cy < my + mode->height) {
            chosen = monitors[i];
            break;
        }
    }
    if (chosen == nullptr) return std::nullopt;
    MainWindowPlace place;
    place.window = {wx, wy, ww, wh};
    glfwGetMonitorWorkarea(chosen, &place.monitor.x, &place.monitor.y, &place.monitor.width, &place.monitor.height);
    if (place.monitor.width <= 0 || place.monitor.height <= 0) return std::nullopt;
    return place;
}

void GlfwHost::raise_window_by_title(const std::string& title) { natives_.raise(title); }

void GlfwHost::capture_if_wanted() {
    if (!screenshot_wanted_) return;
    screenshot_wanted_ = false;
    int w = 0, h = 0;
    glfwGetFramebufferSize(window_, &w, &h);
    if (w <= 0 || h <= 0) return;
    RgbaImage img;
    img.width = w;
    img.height = h;
    img.pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, img.pixels.data());
    // OpenGL's rows run bottom-up; pictures run top-down. Alpha is opaque.
    const std::size_t row = static_cast<std::size_t>(w) * 4;
    std::vector<std::uint8_t> tmp(row);
    for (int y = 0; y < h / 2; ++y) {
        auto* a = img.pixels.data() + static_cast<std::size_t>(y) * row;
        auto* b = img.pixels.data() + static_cast<std::size_t>(h - 1 - y) * row;
        std::memcpy(tmp.data(), a, row);
        std::memcpy(a, b, row);
        std::memcpy(b, tmp.data(), row);
    }
    for (std::size_t i = 3; i < img.pixels.size(); i += 4) img.pixels[i] = 255;
    delivered_ = std::move(img);
}

void GlfwHost::paint() { painter_.paint(ImGui::GetDrawData(), ImGui::GetStyle().Colors[ImGuiCol_WindowBg]); }

void GlfwHost::run(const std::function<void()>& frame, const std::function<void()>& on_exit) {
    glfwSetWindowRefreshCallback(window_, [](GLFWwindow*) { g_refresh_needed = true; });
    while (true) {
        // Sleep until the next frame is due; input, or a wake from another thread, ends the
        // wait at once.
        const auto now = Clock::now();
        const auto due = pacer_.next_frame();
        if (take_repaint_request() || due <= now)
            glfwPollEvents();
        else
            glfwWaitEventsTimeout(std::chrono::duration<double>(due - now).count());
        take_repaint_request();  // this frame serves it
        close_requested_ = glfwWindowShouldClose(window_) == GLFW_TRUE;

        ImGui_ImplOpenGL3_NewFrame();
        new_frame();
        ImGui::NewFrame();
        frame();
        // Asked once a frame: each answer is a round trip to the X server.
        const bool shown = !hidden();
        const FrameReport natives = natives_.end_frame(shown);
        ImGui::Render();

        if (glfwWindowShouldClose(window_)) {
            on_exit();
            return;
        }
        // An unchanged frame is not drawn again: the window keeps showing the last one.
        const std::uint64_t hash = picture_fingerprint(ImGui::GetDrawData());
        FrameReport report = interface_activity();
        report.picture_changed = (shown && hash != last_hash_) || natives.picture_changed;
        report.settling = report.settling || natives.settling;
        report.text_input = report.text_input || natives.text_input;
        report.pointer_held = report.pointer_held || natives.pointer_held;
        report.took_input = report.took_input || natives.took_input;
        const bool changed = g_refresh_needed || screenshot_wanted_ || hash != last_hash_;
        // A window larger than the driver can paint is left unpainted until it is back within.
        const bool paintable = limit_.keep_within(window_, input_.framebuffer_width(), input_.framebuffer_height());
        if (shown && changed && paintable) {
            last_hash_ = hash;
            if (g_refresh_needed) painter_.forget();  // the window lost its pixels
            g_refresh_needed = false;
            paint();
            capture_if_wanted();
            present();
        } else if (!shown && screenshot_wanted_) {
            // A hidden window has nothing to read back; the picture is never delivered.
            screenshot_wanted_ = false;
        }
        pacer_.frame_done(Clock::now(), report);
    }
}

}  // namespace ostrel
