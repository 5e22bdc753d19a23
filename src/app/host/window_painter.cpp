#include "app/host/window_painter.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <imgui.h>

#include "app/host/font_texture.h"

namespace ostrel {

void WindowPainter::paint(ImDrawData* data, const ImVec4& background) {
    if (!looked_) {
        present_ = PartialPresent::for_current_context();
        looked_ = true;
    }
    // The framebuffer's size as the backend takes it.
    const int width = static_cast<int>(data->DisplaySize.x * data->FramebufferScale.x);
    const int height = static_cast<int>(data->DisplaySize.y * data->FramebufferScale.y);
    // A new size: the back buffer has the size the window had at the last swap. A swap now
    // (showing the last frame again) makes the driver fit it to the window before this frame
    // is drawn, and this frame, painted whole, is swapped in as well.
    const bool resized = width != width_ || height != height_;
    swap_ = !present_ || (resized && width_ != 0);
    if (present_ && swap_) present_->swap();
    width_ = width;
    height_ = height;
    glViewport(0, 0, width, height);
    glClearColor(background.x, background.y, background.z, 1.0f);
    const PixelRect whole{0, 0, width, height};
    painted_ = present_ ? tracker_.update(*data, width, height, background, font_texture_uploads) : whole;
    if (painted_.empty()) return;
    const bool part = !(painted_ == whole);
    if (part) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(painted_.x0, height - painted_.y1, painted_.x1 - painted_.x0, painted_.y1 - painted_.y0);
        clip_draw_data(*data, painted_);
    }
    glClear(GL_COLOR_BUFFER_BIT);
    if (part) glDisable(GL_SCISSOR_TEST);
    renderer_.render(data);
}

void WindowPainter::show(GLFWwindow* window) const {
    if (!swap_)
        present_->show(painted_, height_);
    else
        glfwSwapBuffers(window);
}

}  // namespace ostrel
