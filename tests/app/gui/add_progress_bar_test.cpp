// The segmented progress bar, painted at a known place: spans, end marks and the background.
#include "app/paint/painters.h"
#include "gui/ui_shot.h"

namespace ostrel::testing_app {
namespace {

Part part(std::uint64_t start, std::optional<std::uint64_t> end, std::uint64_t pos) {
    Part p;
    p.start = start;
    p.end = end;
    p.pos = pos;
    return p;
}

// Paints the bar 202 points wide with its top-left corner at (10, 10): its inner area runs from
// x = 11 to x = 211, so with a size of 1000 one byte is 0.2 points and x(b) = 11 + b / 5.
std::function<void()> bar(std::vector<Part> parts, bool known, std::uint64_t size, bool light) {
    return [=] {
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::SetNextWindowSize(ImVec2(202, 16));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        ImGui::Begin("bar", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        progress_bar(parts, known, size, light);
        ImGui::End();
        ImGui::PopStyleVar(2);
    };
}

bool greenish(std::uint32_t rgb) {
    const int r = static_cast<int>(rgb >> 16), g = static_cast<int>((rgb >> 8) & 0xFF);
    return g - r > 40;
}

TEST(ProgressBarPicture, SpansEndMarksAndBackground) {
    if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
    UiShot ui;
    ASSERT_TRUE(ui.open(240, 40, Theme::Light));
    const std::vector<Part> parts = {part(0, 250, 1),      // just started: one point wide
                                     part(250, 500, 375),  // half done
                                     part(500, 750, 500),  // not started: only its end mark
                                     part(750, 1000, 1000)};
    ASSERT_FALSE(ui.shot("add_progress_bar_light", bar(parts, true, 1000, true)).empty());
    const int y = 18;
    EXPECT_TRUE(greenish(ui.pixel(11, y))) << std::hex << ui.pixel(11, y);
    EXPECT_EQ(ui.pixel(30, y), 0xFFFFFFu);   // background between spans
    EXPECT_EQ(ui.pixel(61, y), 0x1EA064u);   // the next span, painted after it, covers x(250)'s mark
    EXPECT_EQ(ui.pixel(80, y), 0x1EA064u);   // second part's span
    EXPECT_EQ(ui.pixel(100, y), 0xFFFFFFu);  // its rest
    EXPECT_EQ(ui.pixel(111, y), 0xC8D2E1u);  // end of the second part, x(500)
    EXPECT_EQ(ui.pixel(130, y), 0xFFFFFFu);  // the third part drew no span
    EXPECT_EQ(ui.pixel(160, y), 0xFFFFFFu);  // up to its end, x(750)
    EXPECT_EQ(ui.pixel(190, y), 0x1EA064u);  // the finished last part
    EXPECT_NE(ui.pixel(211, y), 0x1EA064u);  // its end mark lies on the right inner edge
    EXPECT_EQ(ui.pixel(10, y), 0xC8D2E1u);   // the outline, inside the rectangle
    EXPECT_EQ(ui.pixel(150, 10), 0xC8D2E1u);
    EXPECT_EQ(ui.pixel(150, 25), 0xC8D2E1u);

    // Unknown or zero size: only the background, although parts exist.
    for (const auto& [known, size] : {std::pair{false, std::uint64_t{1000}}, std::pair{true, std::uint64_t{0}}}) {
        ASSERT_FALSE(ui.shot("add_progress_bar_empty", bar(parts, known, size, true)).empty());
        for (int x = 12; x < 210; ++x) ASSERT_EQ(ui.pixel(x, y), 0xFFFFFFu) << x;
    }
}

TEST(ProgressBarPicture, DarkColours) {
    if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
    UiShot ui;
    ASSERT_TRUE(ui.open(240, 40, Theme::Dark));
    ASSERT_FALSE(
        ui.shot("add_progress_bar_dark", bar({part(0, 500, 250), part(500, 1000, 500)}, true, 1000, false)).empty());
    EXPECT_EQ(ui.pixel(30, 18), 0x00BE78u);   // span
    EXPECT_EQ(ui.pixel(90, 18), 0x282C3Au);   // background
    EXPECT_EQ(ui.pixel(111, 18), 0x323C50u);  // end mark in the border colour
}

}  // namespace
}  // namespace ostrel::testing_app
