// The picture harness itself: what is painted lands where it was painted, top row first.
#include "gui/ui_shot.h"

namespace ostrel::testing_app {
namespace {

TEST(UiShot, PaintedRectangleLandsInThePicture) {
    if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
    UiShot ui;
    ASSERT_TRUE(ui.open(320, 200));
    const std::string path = ui.shot("harness", [] {
        ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(10, 20), ImVec2(60, 40), IM_COL32(255, 0, 0, 255));
    });
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(ui.pixel(30, 30), 0xFF0000u);
    EXPECT_NE(ui.pixel(30, 100), 0xFF0000u);
}

}  // namespace
}  // namespace ostrel::testing_app
