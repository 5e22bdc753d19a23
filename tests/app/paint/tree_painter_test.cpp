// The tree row painter: a click in the arrow zone is only an arrow click, any other click is a
// row click, and the zone moves right with the depth.
#include "app/paint/painters.h"

#include "imgui_headless.h"

namespace ostrel {
namespace {

using namespace testing_app;

TEST(TreeRow, ArrowZoneAndRowClicks) {
    for (std::uint64_t depth : {0u, 1u}) {
        HeadlessImGui ui(400, 300);
        TreeRowResult last;
        int rows = 0, arrows = 0;
        ImRect rect;
        auto draw = [&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(300, 200));
            ImGui::Begin("rows", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize);
            last = tree_row(depth, TreeArrow::Collapsed, IM_COL32(200, 165, 60, 255), "Queues", false, true);
            rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
            rows += last.row_clicked;
            arrows += last.arrow_clicked;
            ImGui::End();
        };
        ui.frame(draw);
        EXPECT_FLOAT_EQ(rect.GetHeight(), 22.0f);
        const float glyph_x = rect.Min.x + 18.0f + 16.0f * static_cast<float>(depth);
        const float mid = rect.GetCenter().y;
        ui.click_at(ImVec2(glyph_x - 4.0f, mid), draw);  // just left of the glyph, in the arrow zone
        EXPECT_EQ(arrows, 1) << depth;
        EXPECT_EQ(rows, 0) << depth;
        ui.click_at(ImVec2(glyph_x + 2.0f, mid), draw);  // on the folder glyph
        EXPECT_EQ(arrows, 1) << depth;
        EXPECT_EQ(rows, 1) << depth;
        ui.click_at(ImVec2(rect.Max.x - 5.0f, mid), draw);
        EXPECT_EQ(rows, 2) << depth;
        // Hovering alone reports no click.
        ui.io().MousePos = ImVec2(rect.Max.x - 5.0f, mid);
        ui.frame(draw);
        EXPECT_TRUE(last.hovered);
        EXPECT_FALSE(last.row_clicked || last.arrow_clicked);
    }
}

}  // namespace
}  // namespace ostrel
