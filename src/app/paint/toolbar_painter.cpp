// toolbar_button: a 66 x 62 button with a vector icon above a small caption. A disabled button
// is drawn with a faded icon and a grey caption, never highlights and never reports a click.
#include <imgui.h>

#include <cfloat>
#include <cmath>
#include <string>

#include "app/paint/painters.h"

namespace ostrel {

namespace {

// The caption is drawn at 11.5 points from the smallest preloaded face (the "small" one), the
// least scaling of the atlas's faces.
ImFont* caption_font() {
    ImFont* best = ImGui::GetFont();
    for (ImFont* f : ImGui::GetIO().Fonts->Fonts)
        if (f->FontSize < best->FontSize) best = f;
    return best;
}

}  // namespace

bool toolbar_button(ToolbarIcon icon, const std::string& caption, bool enabled, bool light) {
    constexpr float kWidth = 66.0f, kHeight = 62.0f, kCaptionSize = 11.5f;
    // The id stays the same whatever the caption's language.
    const std::string id = "###toolbar_button_" + std::to_string(static_cast<int>(icon));
    if (!enabled) ImGui::BeginDisabled();
    const bool clicked = ImGui::InvisibleButton(id.c_str(), ImVec2(kWidth, kHeight)) && enabled;
    const bool hovered = enabled && ImGui::IsItemHovered();
    if (!enabled) ImGui::EndDisabled();

    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (hovered) {
        const ImVec2 a(min.x + 1, min.y + 1), b(max.x - 1, max.y - 1);
        dl->AddRectFilled(a, b, light ? IM_COL32(220, 235, 252, 255) : IM_COL32(45, 55, 75, 255), 4.0f);
        // The outline lies inside the shrunk rectangle.
        dl->AddRect(ImVec2(a.x + 0.5f, a.y + 0.5f), ImVec2(b.x - 0.5f, b.y - 0.5f),
                    light ? IM_COL32(153, 209, 255, 255) : IM_COL32(0, 140, 220, 255), 3.5f, 0, 1.0f);
    }
    const float mid_x = (min.x + max.x) * 0.5f;
    draw_icon(dl, icon, mid_x, min.y + 22.0f, enabled ? 1.0f : 0.3f, light);

    ImFont* font = caption_font();
    const ImVec2 size = font->CalcTextSizeA(kCaptionSize, FLT_MAX, 0.0f, caption.c_str());
    const ImU32 colour = !enabled ? IM_COL32(130, 130, 130, 255)
                         : light  ? IM_COL32(40, 50, 70, 255)
                                  : IM_COL32(200, 210, 230, 255);
    const ImVec2 pos(mid_x - size.x * 0.5f, max.y - 11.0f - size.y * 0.5f);
    dl->AddText(font, kCaptionSize, ImVec2(std::round(pos.x), std::round(pos.y)), colour, caption.c_str());
    return clicked;
}

}  // namespace ostrel
