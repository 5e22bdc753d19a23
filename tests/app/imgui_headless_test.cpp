// The headless drawing harness the window tests stand on: clicks land on the labelled item only.
#include "imgui_headless.h"

namespace ostrel::testing_app {
namespace {

TEST(HeadlessImGui, ClickFindsTheLabelledButton) {
    HeadlessImGui ui;
    int ok = 0, cancel = 0;
    auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(100, 100));
        ImGui::Begin("Probe window", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
        ImGui::TextUnformatted("Some text above the buttons");
        if (ImGui::Button("    OK    ")) ++ok;
        ImGui::SameLine();
        if (ImGui::Button("Cancel###cancel")) ++cancel;
        ImGui::BeginDisabled();
        ImGui::Button("Disabled");
        ImGui::EndDisabled();
        ImGui::End();
    };
    ASSERT_TRUE(ui.click("Probe window", "    OK    ", draw));
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(cancel, 0);
    ASSERT_TRUE(ui.click("Probe window", "###cancel", draw));
    EXPECT_EQ(cancel, 1);
    ui.click("Probe window", "Disabled", draw);  // found (ImGui hovers disabled items) but inert
    EXPECT_FALSE(ui.click("No such window", "    OK    ", draw));
    EXPECT_FALSE(ui.click("Probe window", "Missing", draw));
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(cancel, 1);
}

}  // namespace
}  // namespace ostrel::testing_app
