// A Dear ImGui context without a window or GL, for drawing panels and windows in unit tests:
// the program's fonts are in the atlas, the display is `width` x `height`, and every frame() runs
// NewFrame, the drawing and Render. Input can be set on io() between frames.
//
//   HeadlessImGui ui;
//   ui.frame([&] { show_windows(app, host); });
//   ImGuiWindow* w = ui.window("About");   // drawn in the last frame, or nullptr
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <optional>
#include <string>

#include "i18n/fonts.h"

namespace ostrel::testing_app {

// The host's toolkit numbers for the keys (GLFW's), as its ImGui backend maps them.
constexpr int kEscape = 256, kEnter = 257, kTab = 258, kBackspace = 259, kDelete = 261, kRight = 262, kLeft = 263,
              kDown = 264, kUp = 265, kSpace = 32, kKeypadEnter = 335, kY = 89, kZ = 90;

// Maps the toolkit's named keys to the host's numbers above, as the program's backend does.
inline void map_host_keys(ImGuiIO& io) {
    io.KeyMap[ImGuiKey_Escape] = kEscape;
    io.KeyMap[ImGuiKey_Enter] = kEnter;
    io.KeyMap[ImGuiKey_KeyPadEnter] = kKeypadEnter;
    io.KeyMap[ImGuiKey_Tab] = kTab;
    io.KeyMap[ImGuiKey_Space] = kSpace;
    io.KeyMap[ImGuiKey_Backspace] = kBackspace;
    io.KeyMap[ImGuiKey_Delete] = kDelete;
    io.KeyMap[ImGuiKey_RightArrow] = kRight;
    io.KeyMap[ImGuiKey_LeftArrow] = kLeft;
    io.KeyMap[ImGuiKey_DownArrow] = kDown;
    io.KeyMap[ImGuiKey_UpArrow] = kUp;
    io.KeyMap[ImGuiKey_Y] = kY;
    io.KeyMap[ImGuiKey_Z] = kZ;
}

class HeadlessImGui {
public:
    explicit HeadlessImGui(float width = 1280, float height = 800) {
        previous_ = ImGui::GetCurrentContext();
        context_ = ImGui::CreateContext();
        ImGui::SetCurrentContext(context_);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(width, height);
        io.DeltaTime = 1.0f / 60.0f;
        auto f = register_persian_font(*io.Fonts);
        EXPECT_TRUE(f.has_value());
        if (f) fonts = *f;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~HeadlessImGui() {
        ImGui::DestroyContext(context_);
        ImGui::SetCurrentContext(previous_);
    }
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;

    ImGuiIO& io() { return ImGui::GetIO(); }

    void frame(const std::function<void()>& draw) {
        ImGui::SetCurrentContext(context_);
        ImGui::NewFrame();
        draw();
        ImGui::Render();
    }

    // A window by its name (the part before "###" is only the label), when it was drawn in the
    // last frame.
    ImGuiWindow* window(const std::string& name) {
        ImGuiWindow* w = ImGui::FindWindowByName(name.c_str());
        return w != nullptr && w->Active ? w : nullptr;
    }

    // Moves the pointer to `pos` and clicks there: pressed in one frame, released in the next.
    void click_at(ImVec2 pos, const std::function<void()>& draw) {
        io().MousePos = pos;
        frame(draw);  // hover first, as a real pointer would
        io().MouseDown[0] = true;
        frame(draw);
        io().MouseDown[0] = false;
        frame(draw);
    }

    // The id an item labelled `label` gets when drawn directly in the window (not inside a
    // child, table or PushID); the part after "###" alone counts when the label has one.
    static ImGuiID item_id(ImGuiWindow* w, const std::string& label) { return ImHashStr(label.c_str(), 0, w->ID); }

    // Where the item with this id lies in the named window: the pointer is moved over the window
    // in steps of 8 points, one frame each, until that item is hovered. Nothing when it is never
    // hovered (not drawn, disabled or covered).
    std::optional<ImVec2> find_item(const std::string& window_name, ImGuiID id, const std::function<void()>& draw) {
        frame(draw);
        ImGuiWindow* w = window(window_name);
        if (w == nullptr) return std::nullopt;
        const ImRect r = w->Rect();
        for (float y = r.Min.y + 2; y < r.Max.y; y += 8)
            for (float x = r.Min.x + 2; x < r.Max.x; x += 8) {
                io().MousePos = ImVec2(x, y);
                frame(draw);
                if (ImGui::GetCurrentContext()->HoveredId == id) return ImVec2(x, y);
            }
        return std::nullopt;
    }

    // Finds the item labelled `label` in the named window and clicks it; false when not found.
    bool click(const std::string& window_name, const std::string& label, const std::function<void()>& draw) {
        frame(draw);
        ImGuiWindow* w = window(window_name);
        if (w == nullptr) return false;
        auto at = find_item(window_name, item_id(w, label), draw);
        if (!at) return false;
        click_at(*at, draw);
        return true;
    }

    UiFonts fonts;

private:
    ImGuiContext* previous_ = nullptr;
    ImGuiContext* context_ = nullptr;
};

}  // namespace ostrel::testing_app
