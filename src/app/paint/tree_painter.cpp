// The category tree's row painter and the status bar's label.
//
// A tree row is one invisible button across the panel, 22 points high, painted with the draw
// list only, so that the button stays the window's last item: the caller can ask it for a
// secondary click or its rectangle right after. The callers push an id of their own around
// each row; the button itself is always "##tree_row".
#include <imgui.h>

#include "app/paint/painters.h"

namespace ostrel {

namespace {

constexpr float kRowHeight = 22.0f;
constexpr float kTextSize = 13.0f;

// The atlas's face made for this size when there is one (crisper than scaling another).
ImFont* font_for(float size) {
    for (ImFont* f : ImGui::GetIO().Fonts->Fonts)
        if (f->FontSize == size) return f;
    return ImGui::GetFont();
}

ImU32 pick(bool light, ImU32 light_colour, ImU32 dark_colour) { return light ? light_colour : dark_colour; }

}  // namespace

TreeRowResult tree_row(std::uint64_t depth, TreeArrow arrow, std::uint32_t folder_colour, const std::string& text,
                       bool selected, bool light) {
    TreeRowResult result;
    const float width = ImGui::GetContentRegionAvail().x;
    const bool clicked = ImGui::InvisibleButton("##tree_row", ImVec2(width > 1.0f ? width : 1.0f, kRowHeight));
    result.hovered = ImGui::IsItemHovered();
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();

    if (selected) {
        dl->AddRectFilled(min, max, pick(light, IM_COL32(204, 228, 247, 255), IM_COL32(0, 90, 160, 255)));
        dl->AddRect(min, max, pick(light, IM_COL32(153, 209, 255, 255), IM_COL32(0, 140, 220, 255)), 0.0f, 0, 1.0f);
    } else if (result.hovered) {
        dl->AddRectFilled(min, max, pick(light, IM_COL32(229, 243, 255, 255), IM_COL32(40, 50, 70, 255)));
    }

    const float x = min.x + 18.0f + 16.0f * static_cast<float>(depth);
    const float y = (min.y + max.y) * 0.5f;

    const ImU32 arrow_colour = pick(light, IM_COL32(90, 100, 120, 255), IM_COL32(130, 140, 160, 255));
    const float a = x - 11.0f;
    if (arrow == TreeArrow::Expanded)
        dl->AddTriangleFilled(ImVec2(a - 4, y - 2), ImVec2(a + 4, y - 2), ImVec2(a, y + 3), arrow_colour);
    else if (arrow == TreeArrow::Collapsed)
        dl->AddTriangleFilled(ImVec2(a - 2, y - 4), ImVec2(a + 3, y), ImVec2(a - 2, y + 4), arrow_colour);

    dl->AddRectFilled(ImVec2(x, y - 7), ImVec2(x + 7, y - 3), folder_colour, 1.0f);
    dl->AddRectFilled(ImVec2(x, y - 5), ImVec2(x + 16, y + 6), folder_colour, 2.0f);
    dl->AddRect(ImVec2(x, y - 5), ImVec2(x + 16, y + 6), IM_COL32(0, 0, 0, 80), 2.0f, 0, 1.0f);

    ImFont* font = font_for(kTextSize);
    const ImVec2 size = font->CalcTextSizeA(kTextSize, FLT_MAX, 0.0f, text.c_str(), text.c_str() + text.size());
    dl->AddText(font, kTextSize, ImVec2(x + 22.0f, y - size.y * 0.5f),
                pick(light, IM_COL32(20, 25, 35, 255), IM_COL32(220, 225, 235, 255)), text.c_str(),
                text.c_str() + text.size());

    if (clicked) {
        // A keyboard activation has no pointer position of its own: it opens the row.
        const bool by_pointer = ImGui::GetIO().MouseReleased[0];
        result.arrow_clicked = by_pointer && ImGui::GetIO().MousePos.x < x - 2.0f;
        result.row_clicked = !result.arrow_clicked;
    }
    return result;
}

void status_label(const std::string& text) { ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size()); }

}  // namespace ostrel
