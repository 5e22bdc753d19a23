// The toolbar's vector icons: fading for disabled buttons, the tints that never fade and are
// blended premultiplied, the gear's body fill per theme, and where the first tooth points.
#include "app/paint/toolbar_icon.h"

#include "imgui_headless.h"

namespace ostrel {
namespace {

using namespace testing_app;

TEST(ToolbarIcons, FadeMovesEachChannelTowardTheThemesGrey) {
    struct Case {
        ImU32 in;
        float t;
        ImU32 light, dark;
    };
    const Case cases[] = {
        // Unchanged at 1.0 and above.
        {IM_COL32(255, 70, 70, 255), 1.0f, IM_COL32(255, 70, 70, 255), IM_COL32(255, 70, 70, 255)},
        {IM_COL32(0, 220, 255, 255), 1.0f, IM_COL32(0, 220, 255, 255), IM_COL32(0, 220, 255, 255)},
        {IM_COL32(180, 80, 255, 255), 2.5f, IM_COL32(180, 80, 255, 255), IM_COL32(180, 80, 255, 255)},
        // 70 % of the way at 0.3: toward 235 in the Light theme, toward (60, 65, 80) in the Dark.
        {IM_COL32(255, 70, 70, 255), 0.3f, IM_COL32(241, 185, 185, 255), IM_COL32(118, 66, 77, 255)},
        {IM_COL32(0, 230, 130, 255), 0.3f, IM_COL32(164, 233, 203, 255), IM_COL32(42, 114, 95, 255)},
        {IM_COL32(60, 160, 255, 255), 0.3f, IM_COL32(182, 212, 241, 255), IM_COL32(60, 93, 132, 255)},
        // The result is always opaque.
        {IM_COL32(140, 150, 170, 0), 0.3f, IM_COL32(206, 209, 215, 255), IM_COL32(84, 90, 107, 255)},
        // The ends of the range: 0 gives the target itself.
        {IM_COL32(255, 160, 30, 255), 0.0f, IM_COL32(235, 235, 235, 255), IM_COL32(60, 65, 80, 255)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(icon_fade_light(c.in, c.t), c.light) << std::hex << c.in << " t=" << c.t;
        EXPECT_EQ(icon_fade_dark(c.in, c.t), c.dark) << std::hex << c.in << " t=" << c.t;
    }
}

struct Drawn {
    std::vector<ImDrawVert> vertices;
    std::vector<ImDrawCallback> callbacks;
};

// Paints one icon centred on (100, 100) in a window of its own and keeps what it added.
Drawn paint(HeadlessImGui& ui, ToolbarIcon icon, float fade, bool light) {
    Drawn out;
    ui.frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(200, 200));
        ImGui::Begin("Icon probe");
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const int first_vtx = dl->VtxBuffer.Size;
        const int first_cmd = dl->CmdBuffer.Size;
        draw_icon(dl, icon, 100, 100, fade, light);
        for (int i = first_vtx; i < dl->VtxBuffer.Size; ++i) out.vertices.push_back(dl->VtxBuffer[i]);
        for (int i = first_cmd - 1; i < dl->CmdBuffer.Size; ++i)
            if (i >= 0 && dl->CmdBuffer[i].UserCallback != nullptr)
                out.callbacks.push_back(dl->CmdBuffer[i].UserCallback);
        ImGui::End();
    });
    return out;
}

bool has_colour(const Drawn& d, ImU32 c) {
    return std::any_of(d.vertices.begin(), d.vertices.end(), [&](const ImDrawVert& v) { return v.col == c; });
}

TEST(ToolbarIcons, TintsNeverFadeAndAreBlendedPremultiplied) {
    HeadlessImGui ui;
    for (bool light : {true, false}) {
        const Drawn d = paint(ui, ToolbarIcon::Stop, 0.3f, light);
        EXPECT_TRUE(has_colour(d, IM_COL32(255, 70, 70, 20)));  // the tint as stored
        EXPECT_TRUE(has_colour(d, light ? IM_COL32(241, 185, 185, 255) : IM_COL32(118, 66, 77, 255)));
        EXPECT_FALSE(has_colour(d, IM_COL32(255, 70, 70, 255)));  // nothing unfaded
        // The tint lies between a blend switch and the reset to the renderer's own state.
        ASSERT_EQ(d.callbacks.size(), 2u);
        EXPECT_NE(d.callbacks[0], ImDrawCallback_ResetRenderState);
        EXPECT_EQ(d.callbacks[1], ImDrawCallback_ResetRenderState);
        // The tint's anti-aliased edge fades to nothing in premultiplied form.
        EXPECT_FALSE(has_colour(d, IM_COL32(255, 70, 70, 0)));
        EXPECT_TRUE(has_colour(d, IM_COL32(0, 0, 0, 0)));
    }
    // Icons without tints change no blending.
    EXPECT_TRUE(paint(ui, ToolbarIcon::StartQueue, 1.0f, true).callbacks.empty());
}

TEST(ToolbarIcons, GearBodyFollowsTheThemeWhateverTheFade) {
    HeadlessImGui ui;
    for (float fade : {1.0f, 0.3f}) {
        const Drawn dark = paint(ui, ToolbarIcon::Options, fade, false);
        const Drawn light = paint(ui, ToolbarIcon::Options, fade, true);
        EXPECT_TRUE(has_colour(dark, IM_COL32(28, 32, 42, 255)));
        EXPECT_FALSE(has_colour(dark, IM_COL32(245, 247, 252, 255)));
        EXPECT_TRUE(has_colour(light, IM_COL32(245, 247, 252, 255)));
        EXPECT_FALSE(has_colour(light, IM_COL32(28, 32, 42, 255)));
    }
}

TEST(ToolbarIcons, FirstToothPointsToThreeOClock) {
    HeadlessImGui ui;
    const Drawn d = paint(ui, ToolbarIcon::Options, 1.0f, true);
    // The first shape is the first tooth: a line from radius 8 to 15 along +x, 4.5 wide.
    ASSERT_GE(d.vertices.size(), 4u);
    const ImU32 blue = IM_COL32(60, 160, 255, 255);
    float min_x = 1e9f, max_x = -1e9f, min_y = 1e9f, max_y = -1e9f;
    int n = 0;
    for (const ImDrawVert& v : d.vertices) {
        if (n >= 4) break;  // the tooth's own quad comes first
        if (v.col != blue) continue;
        min_x = std::min(min_x, v.pos.x);
        max_x = std::max(max_x, v.pos.x);
        min_y = std::min(min_y, v.pos.y);
        max_y = std::max(max_y, v.pos.y);
        ++n;
    }
    ASSERT_GT(n, 1);
    // ImGui draws lines through pixel centres: half a point right and down.
    EXPECT_NEAR(min_x, 108.5f, 0.01f);
    EXPECT_NEAR(max_x, 115.5f, 0.01f);
    EXPECT_NEAR((min_y + max_y) / 2, 100.5f, 0.01f);
    EXPECT_LT(max_y - min_y, 5.0f);
}

}  // namespace
}  // namespace ostrel
