// The main window's panel layout: the five rectangles, the tree's width limits and its drag
// handle, the panels as windows in their order, and the theme look the panels stand on.
#include "app/panels/main_layout.h"

#include "app/paint/theme_visuals.h"
#include "app/panels/main_window_frame.h"
#include "app_fixture.h"
#include "imgui_headless.h"

namespace ostrel {
namespace {

using namespace testing_app;

// In every case the menu, toolbar and status heights are at least 20 and the tree width stays
// between 96 and the window width minus 96. In the first case the middle row runs from 20 + 68 =
// 88 to 640 - 27 = 613, so it is 525 tall, and the list gets 1060 - 200 = 860.
TEST(PanelLayout, FiveRectanglesFillTheWindow) {
    struct Case {
        float width, height, menu, toolbar, status, tree;
        PanelRect m, t, s, tr, l;
    };
    // In the short window, 20 + 68 + 27 = 115 exceeds 100, so the middle row is 0 tall and the
    // status bar sits at 88, right under the toolbar, not at the bottom.
    const Case cases[] = {
        // The usual window.
        {1060,
         640,
         20,
         68,
         27,
         200,
         {0, 0, 1060, 20},
         {0, 20, 1060, 68},
         {0, 613, 1060, 27},
         {0, 88, 200, 525},
         {200, 88, 860, 525}},
        // Bars asking for less than 20 get 20; a tree asked narrower than 96 gets 96.
        {800,
         500,
         12,
         10,
         5,
         40,
         {0, 0, 800, 20},
         {0, 20, 800, 20},
         {0, 480, 800, 20},
         {0, 40, 96, 440},
         {96, 40, 704, 440}},
        // A tree asked wider than the window leaves the list 96 points.
        {700,
         400,
         20,
         68,
         27,
         5000,
         {0, 0, 700, 20},
         {0, 20, 700, 68},
         {0, 373, 700, 27},
         {0, 88, 604, 285},
         {604, 88, 96, 285}},
        // A window too short for all bars: the middle row is empty, never negative.
        {700,
         100,
         20,
         68,
         27,
         200,
         {0, 0, 700, 20},
         {0, 20, 700, 68},
         {0, 88, 700, 27},
         {0, 88, 200, 0},
         {200, 88, 500, 0}},
    };
    for (const Case& c : cases) {
        // The arguments are the window size, the three bar heights asked for and the tree width
        // asked for.
        const PanelLayout l = layout_panels(c.width, c.height, c.menu, c.toolbar, c.status, c.tree);
        EXPECT_EQ(l.menu_bar, c.m) << c.width << "x" << c.height;
        EXPECT_EQ(l.toolbar, c.t) << c.width << "x" << c.height;
        EXPECT_EQ(l.status_bar, c.s) << c.width << "x" << c.height;
        EXPECT_EQ(l.tree, c.tr) << c.width << "x" << c.height;
        EXPECT_EQ(l.list, c.l) << c.width << "x" << c.height;
    }
}

// Each of the five panels has its own fill in each theme, and one border colour serves all panels
// in a theme.
TEST(PanelLayout, PanelFillsAndBorderPerTheme) {
    struct Case {
        Panel panel;
        ImU32 light, dark;
    };
    const Case cases[] = {
        {Panel::MenuBar, IM_COL32(255, 255, 255, 255), IM_COL32(28, 32, 42, 255)},
        {Panel::Toolbar, IM_COL32(245, 247, 252, 255), IM_COL32(28, 32, 42, 255)},
        {Panel::StatusBar, IM_COL32(235, 240, 250, 255), IM_COL32(20, 24, 34, 255)},
        {Panel::Tree, IM_COL32(255, 255, 255, 255), IM_COL32(22, 26, 35, 255)},
        {Panel::List, IM_COL32(255, 255, 255, 255), IM_COL32(32, 36, 48, 255)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(panel_fill(c.panel, Theme::Light), c.light) << int(c.panel);
        EXPECT_EQ(panel_fill(c.panel, Theme::Dark), c.dark) << int(c.panel);
    }
    EXPECT_EQ(panel_border(Theme::Light), IM_COL32(200, 210, 225, 255));
    EXPECT_EQ(panel_border(Theme::Dark), IM_COL32(50, 60, 80, 255));
}

TEST(PanelLayout, PanelsAreFixedWindowsAndTheTreeDragsDownTo96) {
    // The headless window is 1060 by 640, the size of the first layout case, so the tree starts
    // 200 wide and the status bar ends at 640.
    HeadlessImGui ui(1060, 640);
    FakeHost host;
    AppState app;
    auto draw = [&] { draw_main_window(app, host); };
    ui.frame(draw);
    const char* names[] = {"##menu_bar_panel", "##toolbar_panel", "##status_bar_panel", "##category_tree_panel",
                           "##download_list_panel"};
    for (const char* n : names) {
        ImGuiWindow* w = ui.window(n);
        ASSERT_NE(w, nullptr) << n;
        // Each panel window is fixed: it cannot be moved, resized or brought to the front, and has
        // no title bar.
        EXPECT_TRUE(w->Flags & ImGuiWindowFlags_NoMove) << n;
        EXPECT_TRUE(w->Flags & ImGuiWindowFlags_NoResize) << n;
        EXPECT_TRUE(w->Flags & ImGuiWindowFlags_NoTitleBar) << n;
        EXPECT_TRUE(w->Flags & ImGuiWindowFlags_NoBringToFrontOnFocus) << n;
    }
    ImGuiWindow* tree = ui.window("##category_tree_panel");
    ImGuiWindow* list = ui.window("##download_list_panel");
    EXPECT_EQ(tree->Pos.x, 0.0f);
    EXPECT_EQ(tree->Size.x, 200.0f);
    EXPECT_EQ(list->Pos.x, 200.0f);
    EXPECT_EQ(ui.window("##menu_bar_panel")->Pos.y, 0.0f);
    EXPECT_EQ(ui.window("##status_bar_panel")->Pos.y + ui.window("##status_bar_panel")->Size.y, 640.0f);
    EXPECT_EQ(ui.window("##toolbar_panel")->Pos.y, ui.window("##menu_bar_panel")->Size.y);
    EXPECT_GE(ui.window("##menu_bar_panel")->Size.y, 20.0f);

    // Drag the tree's right edge: wider, then far to the left, where it stops at 96.
    const float mid_y = tree->Pos.y + tree->Size.y / 2;
    // The pointer rests at x 197, three points inside the tree's right edge at 200, before the
    // button is pressed.
    ui.io().MousePos = ImVec2(197, mid_y);
    ui.frame(draw);
    ui.io().MouseDown[0] = true;
    ui.frame(draw);
    ui.io().MousePos = ImVec2(260, mid_y);
    ui.frame(draw);
    // Dragging to x 260 widens the tree to 260.
    EXPECT_EQ(app.tree_panel_width, 260.0f);
    ui.io().MousePos = ImVec2(20, mid_y);
    ui.frame(draw);
    ui.io().MouseDown[0] = false;
    ui.frame(draw);
    // Dragging to x 20 stops the tree at 96, and on release the tree and list are laid out from
    // that width.
    EXPECT_EQ(app.tree_panel_width, 96.0f);
    EXPECT_EQ(ui.window("##category_tree_panel")->Size.x, 96.0f);
    EXPECT_EQ(ui.window("##download_list_panel")->Pos.x, 96.0f);
}

// Each listed field must match its dark and light values; a light value of 0 means the field keeps
// the toolkit's own light style.
TEST(ThemeVisuals, TheListedFieldsOverTheToolkitsOwnStyles) {
    const auto col = [](const ImGuiStyle& s, ImGuiCol c) { return ImGui::ColorConvertFloat4ToU32(s.Colors[c]); };
    ImGuiStyle dark, light, toolkit_light;
    theme_visuals(Theme::Dark, dark);
    theme_visuals(Theme::Light, light);
    ImGui::StyleColorsLight(&toolkit_light);
    struct Case {
        ImGuiCol field;
        ImU32 dark;
        ImU32 light;  // 0: the toolkit's light style
    };
    const Case cases[] = {
        {ImGuiCol_WindowBg, IM_COL32(32, 36, 48, 255), IM_COL32(255, 255, 255, 255)},
        {ImGuiCol_PopupBg, IM_COL32(32, 36, 48, 255), IM_COL32(255, 255, 255, 255)},
        {ImGuiCol_TableRowBgAlt, IM_COL32(28, 32, 44, 255), IM_COL32(248, 250, 255, 255)},
        {ImGuiCol_FrameBg, IM_COL32(22, 26, 35, 255), IM_COL32(255, 255, 255, 255)},
        {ImGuiCol_Border, IM_COL32(50, 60, 80, 255), 0},
        {ImGuiCol_FrameBgHovered, IM_COL32(40, 50, 70, 255), 0},
        {ImGuiCol_FrameBgActive, IM_COL32(0, 90, 160, 255), 0},
        {ImGuiCol_Header, IM_COL32(0, 90, 160, 255), IM_COL32(204, 228, 247, 255)},
        {ImGuiCol_TextSelectedBg, IM_COL32(0, 90, 160, 255), IM_COL32(204, 228, 247, 255)},
        {ImGuiCol_NavHighlight, IM_COL32(0, 140, 220, 255), IM_COL32(20, 25, 35, 255)},
        {ImGuiCol_Text, IM_COL32(220, 225, 235, 255), IM_COL32(20, 25, 35, 255)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(col(dark, c.field), c.dark) << ImGui::GetStyleColorName(c.field);
        EXPECT_EQ(col(light, c.field), c.light != 0 ? c.light : col(toolkit_light, c.field))
            << ImGui::GetStyleColorName(c.field);
    }
    // Buttons keep the toolkit's fills; child areas show the fill around them.
    ImGuiStyle toolkit_dark;
    ImGui::StyleColorsDark(&toolkit_dark);
    // The dark theme leaves the button fill of the toolkit's dark style.
    EXPECT_EQ(col(dark, ImGuiCol_Button), col(toolkit_dark, ImGuiCol_Button));
    // Child areas get a fully transparent fill in both themes, so the window fill shows through
    // them.
    EXPECT_EQ(dark.Colors[ImGuiCol_ChildBg].w, 0.0f);
    EXPECT_EQ(light.Colors[ImGuiCol_ChildBg].w, 0.0f);
}

}  // namespace
}  // namespace ostrel
