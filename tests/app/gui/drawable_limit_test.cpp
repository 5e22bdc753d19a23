// A window made larger than the GL driver can paint (a script's resize to X's largest size) is
// asked back within what the driver paints, and is painted there; the program does not die in
// the rasterizer.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "app/host/drawable_limit.h"
#include "gui/own_display.h"
#include "gui/ui_shot.h"
#include "gui/x_events.h"

namespace ostrel::testing_app {
namespace {

struct SizeSeen {
    int width = 0, height = 0;
};
SizeSeen g_framebuffer;

// Handles the window's events until `done` holds; false when it does not within the bound.
template <class Done> bool events_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        glfwWaitEventsTimeout(1.0);
    }
    return true;
}

TEST(DrawableLimit, AWindowResizedPastTheDriversLimitIsAskedBackAndPainted) {
    if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
    const OwnDisplay display;
    ASSERT_TRUE(display.ready()) << "Xvfb did not start";
    ASSERT_TRUE(glfwInit());
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    GLFWwindow* window = glfwCreateWindow(400, 300, "limit", nullptr, nullptr);
    glfwDefaultWindowHints();
    ASSERT_NE(window, nullptr);
    glfwMakeContextCurrent(window);
    g_framebuffer = {400, 300};
    glfwSetFramebufferSizeCallback(window, [](GLFWwindow*, int w, int h) { g_framebuffer = {w, h}; });

    const DrawableLimit limit = DrawableLimit::of_current_context();
    ASSERT_GT(limit.width, 0);
    ASSERT_GT(limit.height, 0);
    EXPECT_TRUE(limit.holds(400, 300));
    limit.offer(window, 100, 100);

    Display* x = glXGetCurrentDisplay();
    const unsigned long xwindow = glfwGetX11Window(window);
    struct Case {
        const char* what;
        int width, height;  // asked of the X server behind the program's back
    };
    const std::vector<Case> cases = {
        {"X's largest window", 32767, 32767},
        {"wider than the driver paints", limit.width + 3616, 1000},
        {"within the limit", 1200, 900},
    };
    for (const Case& c : cases) {
        XResizeWindow(x, xwindow, static_cast<unsigned>(c.width), static_cast<unsigned>(c.height));
        XSync(x, False);
        ASSERT_TRUE(events_until([&] { return g_framebuffer.width == c.width && g_framebuffer.height == c.height; }))
            << c.what << ": the resize never came";
        const bool fits = c.width <= limit.width && c.height <= limit.height;
        // What a frame does: paints only a window within the limit, and asks for it otherwise.
        EXPECT_EQ(limit.keep_within(window, g_framebuffer.width, g_framebuffer.height), fits) << c.what;
        ASSERT_TRUE(events_until([&] { return limit.holds(g_framebuffer.width, g_framebuffer.height); }))
            << c.what << ": the window stayed " << g_framebuffer.width << "x" << g_framebuffer.height;
        EXPECT_EQ(g_framebuffer.width, std::min(c.width, limit.width)) << c.what;
        EXPECT_EQ(g_framebuffer.height, std::min(c.height, limit.height)) << c.what;

        // Painted at the size it has now (twice: the driver takes the new size at the first swap).
        for (int i = 0; i < 2; ++i) {
            glViewport(0, 0, g_framebuffer.width, g_framebuffer.height);
            glClearColor(0.2f, 0.6f, 0.4f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            glfwSwapBuffers(window);
        }
        glClear(GL_COLOR_BUFFER_BIT);
        unsigned char px[4] = {};
        glReadPixels(10, g_framebuffer.height - 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        EXPECT_EQ(px[1], 153) << c.what << ": the window's top left was not painted";
    }
    glfwDestroyWindow(window);
    glfwTerminate();
}

}  // namespace
}  // namespace ostrel::testing_app
