#include "app/paint/theme_visuals.h"

#include <imgui.h>

namespace ostrel {

namespace {
ImVec4 rgb(int r, int g, int b) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); }
}  // namespace

// The toolkit's own style, then our fields over it:
//   panel and floating-window background  WindowBg, PopupBg
//   faint background (striped rows)       TableRowBgAlt
//   extreme background (text fields)      FrameBg
//   non-interactive background / border   MenuBarBg, TitleBg / Border, Separator
//   hovered / pressed widget background   FrameBgHovered, HeaderHovered / FrameBgActive, HeaderActive
//   selection background / stroke         Header, TextSelectedBg / NavHighlight
//   text                                   Text
// Buttons keep the style's own fills. Child areas stay transparent, so that they show the fill
// of the panel or window they lie in.
void theme_visuals(Theme theme, ImGuiStyle& style) {
    auto* c = style.Colors;
    if (theme == Theme::Light) {
        ImGui::StyleColorsLight(&style);
        c[ImGuiCol_Text] = rgb(20, 25, 35);
        c[ImGuiCol_WindowBg] = rgb(255, 255, 255);
        c[ImGuiCol_PopupBg] = rgb(255, 255, 255);
        c[ImGuiCol_TableRowBgAlt] = rgb(248, 250, 255);
        c[ImGuiCol_FrameBg] = rgb(255, 255, 255);
        c[ImGuiCol_Header] = rgb(204, 228, 247);
        c[ImGuiCol_TextSelectedBg] = rgb(204, 228, 247);
        c[ImGuiCol_NavHighlight] = rgb(20, 25, 35);
    } else {
        ImGui::StyleColorsDark(&style);
        c[ImGuiCol_Text] = rgb(220, 225, 235);
        c[ImGuiCol_WindowBg] = rgb(32, 36, 48);
        c[ImGuiCol_PopupBg] = rgb(32, 36, 48);
        c[ImGuiCol_TableRowBgAlt] = rgb(28, 32, 44);
        c[ImGuiCol_FrameBg] = rgb(22, 26, 35);
        c[ImGuiCol_MenuBarBg] = rgb(28, 32, 42);
        c[ImGuiCol_TitleBg] = rgb(28, 32, 42);
        c[ImGuiCol_Border] = rgb(50, 60, 80);
        c[ImGuiCol_Separator] = rgb(50, 60, 80);
        c[ImGuiCol_FrameBgHovered] = rgb(40, 50, 70);
        c[ImGuiCol_HeaderHovered] = rgb(40, 50, 70);
        c[ImGuiCol_FrameBgActive] = rgb(0, 90, 160);
        c[ImGuiCol_HeaderActive] = rgb(0, 90, 160);
        c[ImGuiCol_Header] = rgb(0, 90, 160);
        c[ImGuiCol_TextSelectedBg] = rgb(0, 90, 160);
        c[ImGuiCol_NavHighlight] = rgb(0, 140, 220);
    }
    // Widgets carry a 1-point border in both themes.
    style.FrameBorderSize = 1.0f;
    style.WindowBorderSize = 1.0f;
}

void install_theme_visuals(Theme theme) {
    if (ImGui::GetCurrentContext() != nullptr) theme_visuals(theme, ImGui::GetStyle());
}

}  // namespace ostrel
