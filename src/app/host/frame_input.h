// What a frame needs to know of the main window (its size, the pointer, the focus), kept from
// GLFW's callbacks as the events arrive.
//
// Dear ImGui's GLFW backend asks for them at the start of every frame, and on X each of those
// questions (the window's size, its framebuffer's size, the focus, the pointer) is a round trip
// to the X server: four waits a frame on another process. This starts a frame the same way from
// what the events already said. The backend's own callbacks (keys, characters, the wheel) stay
// installed and are called from these.
#pragma once

#include <imgui.h>

struct GLFWwindow;
struct GLFWcursor;

namespace ostrel {

class FrameInput {
public:
    // For the main window, after ImGui_ImplGlfw_InitForOpenGL(window, true). One at a time.
    explicit FrameInput(GLFWwindow* window);
    ~FrameInput();
    FrameInput(const FrameInput&) = delete;
    FrameInput& operator=(const FrameInput&) = delete;

    // Instead of ImGui_ImplGlfw_NewFrame: the display size, the time step, the pointer and its
    // buttons, and the pointer's shape.
    void new_frame();

    // The window's framebuffer in pixels, as the last events gave it.
    int framebuffer_width() const { return fb_width_; }
    int framebuffer_height() const { return fb_height_; }

private:
    // Asks the server where the pointer is (one round trip), for when no move told of it.
    void take_pointer_place();

    static FrameInput* current_;
    static void on_size(GLFWwindow* w, int width, int height);
    static void on_framebuffer_size(GLFWwindow* w, int width, int height);
    static void on_focus(GLFWwindow* w, int focused);
    static void on_enter(GLFWwindow* w, int entered);
    static void on_cursor(GLFWwindow* w, double x, double y);
    static void on_button(GLFWwindow* w, int button, int action, int mods);
    static void on_key(GLFWwindow* w, int key, int scancode, int action, int mods);

    GLFWwindow* window_;
    int width_ = 0, height_ = 0, fb_width_ = 0, fb_height_ = 0;
    bool focused_ = false, inside_ = false;
    ImVec2 pointer_{-FLT_MAX, -FLT_MAX};
    bool just_pressed_[ImGuiMouseButton_COUNT] = {};
    bool key_just_pressed_[512] = {};  // by the toolkit's key number
    bool key_held_for_a_frame_[512] = {};
    double time_ = 0.0;
    GLFWcursor* cursors_[ImGuiMouseCursor_COUNT] = {};
    GLFWcursor* shown_cursor_ = nullptr;
    // The callbacks installed before these (the backend's), called first.
    void (*prev_size_)(GLFWwindow*, int, int) = nullptr;
    void (*prev_framebuffer_size_)(GLFWwindow*, int, int) = nullptr;
    void (*prev_focus_)(GLFWwindow*, int) = nullptr;
    void (*prev_enter_)(GLFWwindow*, int) = nullptr;
    void (*prev_cursor_)(GLFWwindow*, double, double) = nullptr;
    void (*prev_button_)(GLFWwindow*, int, int, int) = nullptr;
    void (*prev_key_)(GLFWwindow*, int, int, int, int) = nullptr;
};

}  // namespace ostrel
