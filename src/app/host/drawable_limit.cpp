/*
 * Reads the driver's viewport and renderbuffer limits, caps the window's size through GLFW with
 * them, and shrinks a window that grew beyond them.
 */
#include "app/host/drawable_limit.h"

#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <algorithm>

#ifndef GL_MAX_RENDERBUFFER_SIZE
#define GL_MAX_RENDERBUFFER_SIZE 0x84E8
#endif

namespace ostrel {

DrawableLimit DrawableLimit::of_current_context() {
    GLint viewport[2] = {0, 0};
    GLint renderbuffer = 0;
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
    // The error queue is emptied, so an unsupported query leaves no error for later GL calls to
    // find.
    while (glGetError() != GL_NO_ERROR) {
    }
    // A non-positive value counts as unknown: viewport 16384 with renderbuffer 0 gives 16384.
    const auto smaller = [](GLint a, GLint b) { return a <= 0 ? b : b <= 0 ? a : std::min(a, b); };
    return DrawableLimit{std::max(smaller(viewport[0], renderbuffer), 0),
                         std::max(smaller(viewport[1], renderbuffer), 0)};
}

bool DrawableLimit::holds(int fb_width, int fb_height) const {
    return (width <= 0 || fb_width <= width) && (height <= 0 || fb_height <= height);
}

void DrawableLimit::offer(GLFWwindow* window, int min_width, int min_height) const {
    glfwSetWindowSizeLimits(window, min_width, min_height, width > 0 ? width : GLFW_DONT_CARE,
                            height > 0 ? height : GLFW_DONT_CARE);
}

bool DrawableLimit::keep_within(GLFWwindow* window, int fb_width, int fb_height) const {
    if (holds(fb_width, fb_height)) return true;
    int w = 0, h = 0;
    glfwGetWindowSize(window, &w, &h);
    // In the window system's units (the framebuffer may count more pixels than those).
    const auto fit = [](int size, int fb, int limit) {
        if (limit <= 0 || fb <= limit || fb <= 0) return size;
        // Framebuffer pixels are scaled back to window units: size 3000, framebuffer 6000, limit
        // 4096 gives 2048. The long long product cannot overflow int.
        return std::max(1, static_cast<int>(static_cast<long long>(size) * limit / fb));
    };
    glfwSetWindowSize(window, fit(w, fb_width, width), fit(h, fb_height, height));
    return false;
}

}  // namespace ostrel
