// The category swatch of the download list's File Name column (a small dark page with a band
// in the category's colour, the same in both themes) and the background of the list's rows.
#include <imgui.h>

#include <cmath>

#include "app/paint/painters.h"

namespace ostrel {

namespace {

ImU32 category_colour(Category c) {
    switch (c) {
        case Category::Compressed: return IM_COL32(220, 160, 50, 255);
        case Category::Documents: return IM_COL32(60, 140, 240, 255);
        case Category::Music: return IM_COL32(180, 80, 240, 255);
        case Category::Programs: return IM_COL32(50, 200, 100, 255);
        case Category::Video: return IM_COL32(240, 70, 70, 255);
        case Category::General: break;
    }
    return IM_COL32(140, 150, 170, 255);
}

}  // namespace

void category_swatch(Category category) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(16.0f, 16.0f));
    const float cx = at.x + 8.0f, cy = at.y + 8.0f;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(ImVec2(cx - 6.0f, cy - 7.5f), ImVec2(cx + 6.0f, cy + 7.5f), IM_COL32(40, 45, 60, 255), 2.0f);
    // The outline lies inside the page's edge.
    dl->AddRect(ImVec2(cx - 5.5f, cy - 7.0f), ImVec2(cx + 5.5f, cy + 7.0f), IM_COL32(80, 80, 80, 255), 2.0f, 0, 1.0f);
    dl->AddRectFilled(ImVec2(cx - 5.0f, cy + 1.5f), ImVec2(cx + 5.0f, cy + 6.5f), category_colour(category), 0.0f);
}

void table_row_background(float x0, float y0, float x1, float y1, bool selected, bool hovered, bool marked,
                          bool light) {
    const ImU32 selected_fill = light ? IM_COL32(204, 228, 247, 255) : IM_COL32(0, 90, 160, 255);
    const ImU32 hover_fill = light ? IM_COL32(229, 243, 255, 255) : IM_COL32(40, 50, 70, 255);
    const ImU32 outline = light ? IM_COL32(153, 209, 255, 255) : IM_COL32(0, 140, 220, 255);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (selected)
        dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), selected_fill);
    else if (hovered || marked)
        dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), hover_fill);
    // The outline lies inside the row's edge, on whole pixels so that it stays crisp.
    if ((selected && hovered) || marked) {
        const float l = std::round(x0), t = std::round(y0), r = std::round(x1), b = std::round(y1);
        dl->AddRectFilled(ImVec2(l, t), ImVec2(r, t + 1), outline);
        dl->AddRectFilled(ImVec2(l, b - 1), ImVec2(r, b), outline);
        dl->AddRectFilled(ImVec2(l, t), ImVec2(l + 1, b), outline);
        dl->AddRectFilled(ImVec2(r - 1, t), ImVec2(r, b), outline);
    }
}

}  // namespace ostrel
