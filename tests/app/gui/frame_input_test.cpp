// A frame started from the window's events gives Dear ImGui what the GLFW backend's own start of
// a frame gives it (which asks the X server): the display size, the pointer and its buttons, as
// the window is moved over, clicked, resized and left.
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cfloat>
#include <functional>
#include <vector>

#include "app/window/frame_input.h"
#include "gui/own_display.h"
#include "gui/ui_shot.h"

// Last: Xlib's macros (None, Status, ...) would clash with other names.
#include <GL/glx.h>


namespace ostrel::testing_app {
namespace {

struct Seen {
    ImVec2 size, scale, pointer;
    bool down[3];
};

Seen seen() {
    const ImGuiIO& io = ImGui::GetIO();
    return {io.DisplaySize, io.DisplayFramebufferScale, io.MousePos, {io.MouseDown[0], io.MouseDown[1], io.MouseDown[2]}};
}

void scramble() {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = io.DisplayFramebufferScale = io.MousePos = ImVec2(-7, -7);
    for (bool& d : io.MouseDown) d = false;
}

// A button pressed or let go over the window, as the server would send it.
void send_button(Display* display, unsigned long window, bool press, int x, int y) {
    XEvent e{};
    e.xbutton.type = press ? ButtonPress : ButtonRelease;
    e.xbutton.display = display;
    e.xbutton.window = window;
    e.xbutton.root = DefaultRootWindow(display);
    e.xbutton.button = Button1;
    e.xbutton.same_screen = True;
    e.xbutton.x = x, e.xbutton.y = y;
    e.xbutton.state = press ? 0 : Button1Mask;
    XSendEvent(display, window, True, press ? ButtonPressMask : ButtonReleaseMask, &e);
}

TEST(FrameInput, StartsAFrameAsTheBackendDoes) {
    if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
    const OwnDisplay display;
    ASSERT_TRUE(display.ready()) << "Xvfb did not start";
    ASSERT_TRUE(glfwInit());
    glfwWindowHint(GLFW_VISIBLE, GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(400, 300, "input", nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    glfwMakeContextCurrent(window);
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ASSERT_TRUE(ImGui_ImplGlfw_InitForOpenGL(window, true));
    Display* x = glXGetCurrentDisplay();
    const unsigned long xwindow = glfwGetX11Window(window);
    ASSERT_NE(x, nullptr);
    {
        FrameInput input(window);
        struct Step {
            const char* what;
            std::function<void()> act;
            bool down;  // the left button counts as held in this frame
        };
        const std::vector<Step> steps = {
            {"the pointer outside", [&] { XWarpPointer(x, 0, DefaultRootWindow(x), 0, 0, 0, 0, 700, 600); }, false},
            {"the pointer comes in", [&] { XWarpPointer(x, 0, xwindow, 0, 0, 0, 0, 120, 80); }, false},
            {"and moves", [&] { XWarpPointer(x, 0, xwindow, 0, 0, 0, 0, 200, 150); }, false},
            {"a click quicker than a frame",
             [&] { send_button(x, xwindow, true, 200, 150), send_button(x, xwindow, false, 200, 150); }, true},
            {"the frame after it", [] {}, false},
            {"a press held", [&] { send_button(x, xwindow, true, 200, 150); }, true},
            {"still held", [] {}, true},
            {"let go", [&] { send_button(x, xwindow, false, 200, 150); }, false},
            {"the window made bigger", [&] { glfwSetWindowSize(window, 520, 360); }, false},
            {"the pointer near the new edge", [&] { XWarpPointer(x, 0, xwindow, 0, 0, 0, 0, 500, 340); }, false},
            {"the pointer leaves", [&] { XWarpPointer(x, 0, DefaultRootWindow(x), 0, 0, 0, 0, 900, 650); }, false},
        };
        for (const Step& step : steps) {
            step.act();
            XSync(x, False);
            glfwPollEvents();
            ImGui_ImplGlfw_NewFrame();
            const Seen backend = seen();
            scramble();
            input.new_frame();
            const Seen ours = seen();
            EXPECT_EQ(ours.size.x, backend.size.x) << step.what;
            EXPECT_EQ(ours.size.y, backend.size.y) << step.what;
            EXPECT_EQ(ours.scale.x, backend.scale.x) << step.what;
            EXPECT_EQ(ours.scale.y, backend.scale.y) << step.what;
            for (int b = 0; b < 3; ++b) EXPECT_EQ(ours.down[b], backend.down[b]) << step.what << ", button " << b;
            EXPECT_EQ(ours.down[0], step.down) << step.what;
            // Where the pointer is over the window both give its place; off the window the backend
            // may still give a place (when the window has the focus), which is off the window all
            // the same.
            const auto over = [&](ImVec2 p) { return p.x >= 0 && p.y >= 0 && p.x < backend.size.x && p.y < backend.size.y; };
            EXPECT_EQ(over(ours.pointer), over(backend.pointer)) << step.what << ": " << ours.pointer.x << "," << ours.pointer.y
                                                                << " against " << backend.pointer.x << "," << backend.pointer.y;
            if (over(backend.pointer)) {
                EXPECT_EQ(ours.pointer.x, backend.pointer.x) << step.what;
                EXPECT_EQ(ours.pointer.y, backend.pointer.y) << step.what;
            }
        }
    }
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext(context);
    glfwDestroyWindow(window);
    glfwTerminate();
}

}  // namespace
}  // namespace ostrel::testing_app
