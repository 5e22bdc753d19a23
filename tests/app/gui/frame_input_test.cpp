// A frame started from the window's events gives Dear ImGui what the GLFW backend's own start of
// a frame gives it (which asks the X server): the display size, the pointer and its buttons, as
// the window is moved over, clicked, resized and left.
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cfloat>
#include <functional>
#include <optional>
#include <vector>

#include "app/host/frame_input.h"
#include "gui/own_display.h"
#include "gui/ui_shot.h"
#include "gui/x_events.h"


namespace ostrel::testing_app {
namespace {

struct Seen {
    ImVec2 size, scale, pointer;
    bool down[3];
};

Seen seen() {
    const ImGuiIO& io = ImGui::GetIO();
    return {
        io.DisplaySize, io.DisplayFramebufferScale, io.MousePos, {io.MouseDown[0], io.MouseDown[1], io.MouseDown[2]}};
}

void scramble() {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = io.DisplayFramebufferScale = io.MousePos = ImVec2(-7, -7);
    for (bool& d : io.MouseDown) d = false;
}

// A real window on a display of the test's own, with a Dear ImGui context on GLFW's backend
// (its font atlas built, for frames that draw).
class FrameInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
        display.emplace();
        ASSERT_TRUE(display->ready()) << "Xvfb did not start";
        ASSERT_TRUE(glfwInit());
        glfw_started = true;
        glfwWindowHint(GLFW_VISIBLE, GLFW_TRUE);
        window = glfwCreateWindow(400, 300, "input", nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        glfwMakeContextCurrent(window);
        context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int aw = 0, ah = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &aw, &ah);
        ASSERT_TRUE(backend_started = ImGui_ImplGlfw_InitForOpenGL(window, true));
        x = glXGetCurrentDisplay();
        xwindow = glfwGetX11Window(window);
        ASSERT_NE(x, nullptr);
    }
    void TearDown() override {
        if (backend_started) ImGui_ImplGlfw_Shutdown();
        if (context) ImGui::DestroyContext(context);
        if (window) glfwDestroyWindow(window);
        if (glfw_started) glfwTerminate();
    }

    std::optional<OwnDisplay> display;
    bool glfw_started = false, backend_started = false;
    GLFWwindow* window = nullptr;
    ImGuiContext* context = nullptr;
    Display* x = nullptr;
    unsigned long xwindow = 0;
};

TEST_F(FrameInputTest, StartsAFrameAsTheBackendDoes) {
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
            const auto over = [&](ImVec2 p) {
                return p.x >= 0 && p.y >= 0 && p.x < backend.size.x && p.y < backend.size.y;
            };
            EXPECT_EQ(over(ours.pointer), over(backend.pointer))
                << step.what << ": " << ours.pointer.x << "," << ours.pointer.y << " against " << backend.pointer.x
                << "," << backend.pointer.y;
            if (over(backend.pointer)) {
                EXPECT_EQ(ours.pointer.x, backend.pointer.x) << step.what;
                EXPECT_EQ(ours.pointer.y, backend.pointer.y) << step.what;
            }
        }
    }
}

// A tap where the pointer came back to the very pixel it left from: the window hears of the
// return (an entry, or only the press) but of no motion, and the press must land there all the
// same, on a button and on a list row.
TEST_F(FrameInputTest, APressWhereThePointerCameBackWithoutMovingLandsThere) {
    {
        FrameInput input(window);
        int button_presses = 0, row_clicks = 0;
        bool button_hovered = false, row_hovered = false;
        ImVec2 button_at, row_at;
        const auto frame = [&] {
            XSync(x, False);
            glfwPollEvents();
            input.new_frame();
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 300));
            ImGui::Begin("main", nullptr, ImGuiWindowFlags_NoDecoration);
            if (ImGui::Button("Add URL", ImVec2(120, 40))) ++button_presses;
            button_hovered = ImGui::IsItemHovered();
            button_at = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) * 0.5f,
                               (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5f);
            ImGui::Dummy(ImVec2(0, 30));
            if (ImGui::Selectable("file.zip", false)) ++row_clicks;
            row_hovered = ImGui::IsItemHovered();
            row_at =
                ImVec2(ImGui::GetItemRectMin().x + 60, (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5f);
            ImGui::End();
            ImGui::Render();
        };
        frame();
        struct Case {
            const char* what;
            bool on_row;
            bool hover_shown;                           // the window heard of the return before the press
            std::function<void(ImVec2)> away_and_back;  // the pointer starts over the target
        };
        const std::vector<Case> cases = {
            {"the button, the pointer out of the window and back in one jump", false, true,
             [&](ImVec2 at) {
                 XWarpPointer(x, 0, DefaultRootWindow(x), 0, 0, 0, 0, 900, 650);
                 frame();
                 XWarpPointer(x, 0, xwindow, 0, 0, 0, 0, static_cast<int>(at.x), static_cast<int>(at.y));
             }},
            {"a list row, the pointer out of the window and back in one jump", true, true,
             [&](ImVec2 at) {
                 XWarpPointer(x, 0, DefaultRootWindow(x), 0, 0, 0, 0, 900, 650);
                 frame();
                 XWarpPointer(x, 0, xwindow, 0, 0, 0, 0, static_cast<int>(at.x), static_cast<int>(at.y));
             }},
            {"the button, told the pointer left and no word of its return", false, false,
             [&](ImVec2) { send_leave(x, xwindow); }},
            {"a list row, told the pointer left and no word of its return", true, false,
             [&](ImVec2) { send_leave(x, xwindow); }},
        };
        for (const Case& c : cases) {
            const ImVec2 at = c.on_row ? row_at : button_at;
            XWarpPointer(x, 0, xwindow, 0, 0, 0, 0, static_cast<int>(at.x), static_cast<int>(at.y));
            frame();
            frame();
            c.away_and_back(at);
            frame();
            frame();  // a while without any motion
            if (c.hover_shown) {
                EXPECT_TRUE(c.on_row ? row_hovered : button_hovered) << c.what << ": not hovered before the press";
            }
            const int before = c.on_row ? row_clicks : button_presses;
            send_button(x, xwindow, true, static_cast<int>(at.x), static_cast<int>(at.y));
            frame();
            send_button(x, xwindow, false, static_cast<int>(at.x), static_cast<int>(at.y));
            frame();
            frame();
            EXPECT_EQ((c.on_row ? row_clicks : button_presses) - before, 1) << c.what;
            // And the next tap on the same spot too.
            send_button(x, xwindow, true, static_cast<int>(at.x), static_cast<int>(at.y));
            frame();
            send_button(x, xwindow, false, static_cast<int>(at.x), static_cast<int>(at.y));
            frame();
            EXPECT_EQ((c.on_row ? row_clicks : button_presses) - before, 2) << c.what << ", the second tap";
        }
    }
}

}  // namespace
}  // namespace ostrel::testing_app
