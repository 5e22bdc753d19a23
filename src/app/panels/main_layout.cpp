#include "app/panels/main_layout.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/panels/main_window_frame.h"
#include "app/panels/panels.h"
#include "app/panels/status_bar.h"
#include "app/panels/toolbar.h"
#include "app/windows/windows.h"

namespace ostrel {

namespace {

constexpr float kToolbarButtonHeight = 62.0f;
const ImVec2 kBarMargin(6.0f, 3.0f);  // toolbar and status bar inner margins
constexpr float kEdgeGrabWidth = 6.0f;

constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                         ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                         ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoCollapse;
constexpr ImGuiWindowFlags kBarFlags = kPanelFlags | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;

struct PanelStyle {
    ImU32 fill = 0;
    ImVec2 padding{0, 0};
    float border = 0.0f;  // width of the window's own border (the tree's)
    ImU32 border_colour = 0;
};

// Begins the panel's window at its rectangle; the pushed colours and sizes only apply to the
// window itself (they are popped before its contents are drawn, so a theme switch inside a
// panel is never undone by a pop). A panel filled with the window's background colour, which
// the whole window is cleared to before each frame, paints no fill of its own: with a software
// renderer a fill the size of the list costs about as much as everything drawn on it.
bool begin_panel(const char* id, const PanelRect& r, const PanelStyle& s, ImGuiWindowFlags flags,
                 float menu_bar_padding_y = -1.0f) {
    if (s.fill == ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[ImGuiCol_WindowBg]))
        flags |= ImGuiWindowFlags_NoBackground;
    ImGui::SetNextWindowPos(ImVec2(r.x, r.y), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(r.width, r.height), ImGuiCond_Always);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, s.fill);
    ImGui::PushStyleColor(ImGuiCol_MenuBarBg, s.fill);
    // The toolkit draws no border round a window without a background (the tree in the Light
    // theme, filled with the window's colour): the border is drawn below, for every panel alike,
    // and the toolkit's own is transparent. Its width still insets the panel's contents.
    ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, s.padding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, s.border);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1.0f, 1.0f));
    int vars = 4;
    if (menu_bar_padding_y >= 0.0f) {
        // The menu bar's row height comes from the frame padding at Begin.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2.0f, menu_bar_padding_y));
        ++vars;
    }
    const bool open = ImGui::Begin(id, nullptr, flags);
    ImGui::PopStyleVar(vars);
    ImGui::PopStyleColor(3);
    if (open && s.border > 0.0f) {
        const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->PushClipRect(pos, ImVec2(pos.x + size.x, pos.y + size.y), false);
        dl->AddRect(pos, ImVec2(pos.x + size.x, pos.y + size.y), s.border_colour, 0.0f, 0, s.border);
        dl->PopClipRect();
    }
    return open;
}

// A 1-point line along one edge of the current window, drawn over its contents.
enum class Edge { Top, Bottom };
void edge_line(Edge edge, ImU32 colour) {
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(pos, ImVec2(pos.x + size.x, pos.y + size.y), false);
    const float y = edge == Edge::Top ? pos.y + 0.5f : pos.y + size.y - 0.5f;
    dl->AddLine(ImVec2(pos.x, y), ImVec2(pos.x + size.x, y), colour, 1.0f);
    dl->PopClipRect();
}

// The tree's right edge: a strip along the inside of the edge that the pointer drags. It is
// claimed before the tree's own rows, so the rows under it do not take the pointer, and it works
// over child areas of the tree too. It takes no room in the tree's layout.
void tree_edge_handle(AppState& app, const PanelRect& tree, float window_width) {
    const float right = tree.x + tree.width;
    const ImRect bb(ImVec2(right - kEdgeGrabWidth, tree.y), ImVec2(right, tree.y + tree.height));
    const ImGuiID id = ImGui::GetID("##tree_edge");
    if (!ImGui::ItemAdd(bb, id)) return;
    bool hovered = false, held = false;
    ImGui::ButtonBehavior(bb, id, &hovered, &held, ImGuiButtonFlags_FlattenChildren);
    if (hovered || held) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    if (held) app.tree_panel_width = clamp_tree_width(ImGui::GetIO().MousePos.x - tree.x, window_width);
}

}  // namespace

float clamp_tree_width(float wanted, float window_width) {
    const float most = std::max(kTreeMinWidth, window_width - kTreeMinWidth);
    return std::clamp(wanted, kTreeMinWidth, most);
}

PanelLayout layout_panels(float width, float height, float menu_bar_height, float toolbar_height,
                          float status_bar_height, float tree_width) {
    PanelLayout l;
    const float menu_h = std::max(kPanelMinHeight, menu_bar_height);
    const float tool_h = std::max(kPanelMinHeight, toolbar_height);
    const float status_h = std::max(kPanelMinHeight, status_bar_height);
    l.menu_bar = {0, 0, width, menu_h};
    l.toolbar = {0, menu_h, width, tool_h};
    const float status_y = std::max(menu_h + tool_h, height - status_h);
    l.status_bar = {0, status_y, width, status_h};
    const float middle_y = menu_h + tool_h;
    const float middle_h = std::max(0.0f, status_y - middle_y);
    const float tree_w = clamp_tree_width(tree_width, width);
    l.tree = {0, middle_y, tree_w, middle_h};
    l.list = {tree_w, middle_y, std::max(0.0f, width - tree_w), middle_h};
    return l;
}

std::uint32_t panel_fill(Panel panel, Theme theme) {
    const bool light = theme == Theme::Light;
    switch (panel) {
        case Panel::MenuBar: return light ? IM_COL32(255, 255, 255, 255) : IM_COL32(28, 32, 42, 255);
        case Panel::Toolbar: return light ? IM_COL32(245, 247, 252, 255) : IM_COL32(28, 32, 42, 255);
        case Panel::StatusBar: return light ? IM_COL32(235, 240, 250, 255) : IM_COL32(20, 24, 34, 255);
        case Panel::Tree: return light ? IM_COL32(255, 255, 255, 255) : IM_COL32(22, 26, 35, 255);
        case Panel::List: return light ? IM_COL32(255, 255, 255, 255) : IM_COL32(32, 36, 48, 255);
    }
    return 0;
}

std::uint32_t panel_border(Theme theme) {
    return theme == Theme::Light ? IM_COL32(200, 210, 225, 255) : IM_COL32(50, 60, 80, 255);
}

void draw_main_window(AppState& app, WindowHost& host) {
    // Without a GUI context (the frame logic driven on its own) there is nothing to draw.
    if (ImGui::GetCurrentContext() == nullptr) return;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float font = ImGui::GetFontSize();
    const float menu_h = std::max(kPanelMinHeight, font);
    // A toolbar narrower than its row scrolls sideways, its scroll bar below the buttons.
    const bool toolbar_scrolls = toolbar_layout(display.x - 2 * kBarMargin.x).row_width > display.x - 2 * kBarMargin.x;
    const float toolbar_h = kToolbarButtonHeight + 2 * kBarMargin.y +
                            (toolbar_scrolls ? ImGui::GetStyle().ScrollbarSize : 0.0f);
    const float status_h = std::max(kPanelMinHeight, ImGui::GetFrameHeight()) + 2 * kBarMargin.y +
                           status_notice_height(status_notice_lines(app, display.x - 2 * kBarMargin.x).size());
    app.tree_panel_width = clamp_tree_width(app.tree_panel_width, display.x);
    const PanelLayout l = layout_panels(display.x, display.y, menu_h, toolbar_h, status_h, app.tree_panel_width);

    // Each panel takes the theme in force when it begins: a theme switched from the toolbar
    // shows in the panels after it at once.
    const auto theme = [&] { return app.settings.theme; };

    if (begin_panel("##menu_bar_panel", l.menu_bar, {panel_fill(Panel::MenuBar, theme()), {0, 0}},
                    kBarFlags | ImGuiWindowFlags_MenuBar, (l.menu_bar.height - font) * 0.5f)) {
        draw_menu_bar(app, host);
        edge_line(Edge::Bottom, panel_border(theme()));
    }
    ImGui::End();

    const ImGuiWindowFlags toolbar_flags = toolbar_scrolls ? kPanelFlags | ImGuiWindowFlags_HorizontalScrollbar
                                                           : kBarFlags;
    if (begin_panel("##toolbar_panel", l.toolbar, {panel_fill(Panel::Toolbar, theme()), kBarMargin}, toolbar_flags)) {
        draw_toolbar(app, host);
        edge_line(Edge::Bottom, panel_border(theme()));
    }
    ImGui::End();

    if (begin_panel("##status_bar_panel", l.status_bar, {panel_fill(Panel::StatusBar, theme()), kBarMargin},
                    kBarFlags)) {
        draw_status_bar(app);
        edge_line(Edge::Top, panel_border(theme()));
    }
    ImGui::End();

    if (begin_panel("##category_tree_panel", l.tree,
                    {panel_fill(Panel::Tree, theme()), {0, 0}, 1.0f, panel_border(theme())}, kPanelFlags)) {
        tree_edge_handle(app, l.tree, display.x);
        draw_category_tree(app);
    }
    ImGui::End();

    if (begin_panel("##download_list_panel", l.list, {panel_fill(Panel::List, theme()), {0, 0}}, kPanelFlags))
        draw_download_list(app, host);
    ImGui::End();

    show_windows(app, host);
}

}  // namespace ostrel
