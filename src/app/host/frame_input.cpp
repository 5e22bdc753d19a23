#include "app/host/frame_input.h"

#include <GLFW/glfw3.h>

#include <cfloat>
#include <cstring>
#include <iterator>

namespace ostrel {

FrameInput* FrameInput::current_ = nullptr;

FrameInput::FrameInput(GLFWwindow* window) : window_(window) {
    current_ = this;
    // What the events will keep up to date, asked once.
    glfwGetWindowSize(window, &width_, &height_);
    glfwGetFramebufferSize(window, &fb_width_, &fb_height_);
    focused_ = glfwGetWindowAttrib(window, GLFW_FOCUSED) != 0;
    inside_ = glfwGetWindowAttrib(window, GLFW_HOVERED) != 0;
    if (focused_ || inside_) {
        double x = 0, y = 0;
        glfwGetCursorPos(window, &x, &y);
        pointer_ = ImVec2(static_cast<float>(x), static_cast<float>(y));
    }
    // The shapes the backend offers (this GLFW has no diagonal, all-way or not-allowed shapes).
    const GLFWerrorfun quiet = glfwSetErrorCallback(nullptr);
    cursors_[ImGuiMouseCursor_Arrow] = glfwCreateStandardCursor(GLFW_ARROW_CURSOR);
    cursors_[ImGuiMouseCursor_TextInput] = glfwCreateStandardCursor(GLFW_IBEAM_CURSOR);
    cursors_[ImGuiMouseCursor_ResizeNS] = glfwCreateStandardCursor(GLFW_VRESIZE_CURSOR);
    cursors_[ImGuiMouseCursor_ResizeEW] = glfwCreateStandardCursor(GLFW_HRESIZE_CURSOR);
    cursors_[ImGuiMouseCursor_Hand] = glfwCreateStandardCursor(GLFW_HAND_CURSOR);
    glfwSetErrorCallback(quiet);
    prev_size_ = glfwSetWindowSizeCallback(window, &FrameInput::on_size);
    prev_framebuffer_size_ = glfwSetFramebufferSizeCallback(window, &FrameInput::on_framebuffer_size);
    prev_focus_ = glfwSetWindowFocusCallback(window, &FrameInput::on_focus);
    prev_enter_ = glfwSetCursorEnterCallback(window, &FrameInput::on_enter);
    prev_cursor_ = glfwSetCursorPosCallback(window, &FrameInput::on_cursor);
    prev_button_ = glfwSetMouseButtonCallback(window, &FrameInput::on_button);
    prev_key_ = glfwSetKeyCallback(window, &FrameInput::on_key);
}

FrameInput::~FrameInput() {
    glfwSetWindowSizeCallback(window_, prev_size_);
    glfwSetFramebufferSizeCallback(window_, prev_framebuffer_size_);
    glfwSetWindowFocusCallback(window_, prev_focus_);
    glfwSetCursorEnterCallback(window_, prev_enter_);
    glfwSetCursorPosCallback(window_, prev_cursor_);
    glfwSetMouseButtonCallback(window_, prev_button_);
    glfwSetKeyCallback(window_, prev_key_);
    for (GLFWcursor* c : cursors_)
        if (c != nullptr) glfwDestroyCursor(c);
    if (current_ == this) current_ = nullptr;
}

void FrameInput::on_size(GLFWwindow* w, int width, int height) {
    FrameInput* self = current_;
    if (self == nullptr || w != self->window_) return;
    if (self->prev_size_) self->prev_size_(w, width, height);
    self->width_ = width, self->height_ = height;
}

void FrameInput::on_framebuffer_size(GLFWwindow* w, int width, int height) {
    FrameInput* self = current_;
    if (self == nullptr || w != self->window_) return;
    if (self->prev_framebuffer_size_) self->prev_framebuffer_size_(w, width, height);
    self->fb_width_ = width, self->fb_height_ = height;
}

void FrameInput::on_focus(GLFWwindow* w, int focused) {
    FrameInput* self = current_;
    if (self == nullptr || w != self->window_) return;
    if (self->prev_focus_) self->prev_focus_(w, focused);
    self->focused_ = focused != 0;
}

void FrameInput::on_enter(GLFWwindow* w, int entered) {
    FrameInput* self = current_;
    if (self == nullptr || w != self->window_) return;
    if (self->prev_enter_) self->prev_enter_(w, entered);
    self->inside_ = entered != 0;
    // Back over the window: where the pointer is now. GLFW passes no move on when the pointer
    // comes back to the pixel it left from, so a tap there would otherwise find it nowhere.
    if (self->inside_) self->take_pointer_place();
    // Gone without a button held (which would keep the pointer's moves coming): nowhere over
    // the window, as the server would say.
    if (!self->inside_) {
        bool held = false;
        for (int b = 0; b <= GLFW_MOUSE_BUTTON_LAST; ++b) held = held || glfwGetMouseButton(w, b) == GLFW_PRESS;
        if (!held) self->pointer_ = ImVec2(-FLT_MAX, -FLT_MAX);
    }
}

void FrameInput::on_cursor(GLFWwindow* w, double x, double y) {
    FrameInput* self = current_;
    if (self == nullptr || w != self->window_) return;
    if (self->prev_cursor_) self->prev_cursor_(w, x, y);
    self->pointer_ = ImVec2(static_cast<float>(x), static_cast<float>(y));
}

void FrameInput::on_button(GLFWwindow* w, int button, int action, int mods) {
    FrameInput* self = current_;
    if (self == nullptr || w != self->window_) return;
    if (self->prev_button_) self->prev_button_(w, button, action, mods);
    // A press is where the pointer is, whether or not a move or an entry told of it.
    if (action == GLFW_PRESS) self->take_pointer_place();
    if (action == GLFW_PRESS && button >= 0 && button < ImGuiMouseButton_COUNT) self->just_pressed_[button] = true;
}

void FrameInput::on_key(GLFWwindow* w, int key, int scancode, int action, int mods) {
    FrameInput* self = current_;
    if (self == nullptr || w != self->window_) return;
    if (self->prev_key_) self->prev_key_(w, key, scancode, action, mods);
    if (action == GLFW_PRESS && key >= 0 && key < static_cast<int>(std::size(self->key_just_pressed_)))
        self->key_just_pressed_[key] = true;
}

void FrameInput::take_pointer_place() {
    double x = 0, y = 0;
    glfwGetCursorPos(window_, &x, &y);
    pointer_ = ImVec2(static_cast<float>(x), static_cast<float>(y));
    if (x >= 0 && y >= 0 && x < width_ && y < height_) inside_ = true;
}

void FrameInput::new_frame() {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(static_cast<float>(width_), static_cast<float>(height_));
    if (width_ > 0 && height_ > 0)
        io.DisplayFramebufferScale = ImVec2(static_cast<float>(fb_width_) / static_cast<float>(width_),
                                            static_cast<float>(fb_height_) / static_cast<float>(height_));
    const double now = glfwGetTime();
    io.DeltaTime = time_ > 0.0 && now > time_ ? static_cast<float>(now - time_) : 1.0f / 60.0f;
    time_ = now;

    // A press that came and went between two frames still counts as held for one.
    const ImVec2 asked = io.MousePos;
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    for (int i = 0; i < ImGuiMouseButton_COUNT; ++i) {
        io.MouseDown[i] = just_pressed_[i] || glfwGetMouseButton(window_, i) == GLFW_PRESS;
        just_pressed_[i] = false;
    }
    // So does a key tapped between two frames (Escape, Enter: press and release in one batch).
    // It is let go in the frame after, unless it is still held.
    for (std::size_t k = 0; k < std::size(key_just_pressed_) && k < std::size(io.KeysDown); ++k) {
        if (key_held_for_a_frame_[k]) {
            if (glfwGetKey(window_, static_cast<int>(k)) != GLFW_PRESS) io.KeysDown[k] = false;
            key_held_for_a_frame_[k] = false;
        }
        if (key_just_pressed_[k] && !io.KeysDown[k]) io.KeysDown[k] = key_held_for_a_frame_[k] = true;
        key_just_pressed_[k] = false;
    }
    if (io.WantSetMousePos && focused_) {
        glfwSetCursorPos(window_, static_cast<double>(asked.x), static_cast<double>(asked.y));
        pointer_ = asked;
    }
    if (inside_ || focused_) io.MousePos = pointer_;

    // The pointer's shape, changed only when it changes.
    if ((io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange) == 0 &&
        glfwGetInputMode(window_, GLFW_CURSOR) != GLFW_CURSOR_DISABLED) {
        const ImGuiMouseCursor shape = ImGui::GetMouseCursor();
        if (shape == ImGuiMouseCursor_None || io.MouseDrawCursor) {
            glfwSetInputMode(window_, GLFW_CURSOR, GLFW_CURSOR_HIDDEN);
        } else {
            GLFWcursor* c = shape >= 0 && shape < ImGuiMouseCursor_COUNT && cursors_[shape] != nullptr
                                ? cursors_[shape]
                                : cursors_[ImGuiMouseCursor_Arrow];
            if (c != shown_cursor_) glfwSetCursor(window_, c);
            shown_cursor_ = c;
            glfwSetInputMode(window_, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
        }
    }
    // No gamepad: the navigation inputs stay empty, as the backend leaves them.
    std::memset(io.NavInputs, 0, sizeof(io.NavInputs));
}

}  // namespace ostrel
