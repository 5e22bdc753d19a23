// The segmented progress bar of a download: one green span per part from its start to how far
// it got, and a thin mark where each part ends. The size maps byte offsets to points; without
// a known, non-zero size the bar is only its background.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/paint/painters.h"

namespace ostrel {

void progress_bar(const std::vector<Part>& parts, bool size_known, std::uint64_t size, bool light) {
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + width, min.y + 16.0f);
    ImGui::Dummy(ImVec2(width, 16.0f));  // takes the place; reacts to nothing

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 fill = light ? IM_COL32(255, 255, 255, 255) : IM_COL32(40, 44, 58, 255);
    const ImU32 border = light ? IM_COL32(200, 210, 225, 255) : IM_COL32(50, 60, 80, 255);
    dl->AddRectFilled(min, max, fill, 2.0f);
    dl->AddRect(min, max, border, 2.0f, 0, 1.0f);  // ImGui strokes half a point inside the edge

    if (!size_known || size == 0 || parts.empty()) return;
    const float x0 = min.x + 1.0f;
    const float w = (max.x - 1.0f) - x0;
    const float top = min.y + 1.0f;
    const float bottom = max.y - 1.0f;
    const float fsize = static_cast<float>(size);
    auto x_of = [&](std::uint64_t b) { return x0 + static_cast<float>(b) / fsize * w; };
    const ImU32 span = light ? IM_COL32(30, 160, 100, 255) : IM_COL32(0, 190, 120, 255);
    for (const Part& p : parts) {
        if (p.pos > p.start) {
            const float a = x_of(p.start);
            const float b = std::max(a + 1.0f, x_of(p.pos));
            dl->AddRectFilled(ImVec2(a, top), ImVec2(b, bottom), span, 2.0f);
        }
        if (p.end) {
            const float x = x_of(*p.end);
            dl->AddLine(ImVec2(x, top), ImVec2(x, bottom), border, 1.0f);
        }
    }
}

}  // namespace ostrel
