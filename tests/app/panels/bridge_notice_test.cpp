// Once the bridge has stopped, the status bar says that the browser's downloads no longer arrive,
// in the interface's language.
#include "app/panels/main_window_frame.h"
#include "app/panels/panels.h"
#include "app/panels/status_bar.h"
#include "app_fixture.h"
#include "i18n/tr.h"
#include "imgui_headless.h"

namespace ostrel {
namespace {

using namespace testing_app;

// The texts the status bar draws in one frame, as ImGui's text log records them.
std::string status_bar_texts(HeadlessImGui& ui, AppState& app) {
    std::string texts;
    ui.frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 340));
        ImGui::SetNextWindowSize(ImVec2(1600, 60));
        ImGui::Begin("status", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize);
        ImGui::LogToBuffer();
        draw_status_bar(app);
        texts = ImGui::GetCurrentContext()->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
    });
    return texts;
}

TEST(BridgeNotice, TheStatusBarSaysTheBrowsersDownloadsNoLongerArrive) {
    HeadlessImGui ui{1600, 400};
    AppState app;
    set_persian_ui(false);
    EXPECT_EQ(status_bar_texts(ui, app).find(kBridgeStoppedText), std::string::npos);
    app.bridge_stopped = true;
    EXPECT_NE(status_bar_texts(ui, app).find(kBridgeStoppedText), std::string::npos);

    // In Persian: the table's row, shaped.
    set_persian_ui(true);
    const std::string persian = tr(kBridgeStoppedText);
    EXPECT_NE(persian, kBridgeStoppedText) << "no Persian row";
    EXPECT_NE(status_bar_texts(ui, app).find(persian), std::string::npos);
    set_persian_ui(false);
}

// The right-most point of the letters a window drew in the last frame (vertices at the atlas's
// white pixel are lines and fills, not letters, while lines do not take their texture from the
// atlas). A letter that starts inside the window's clip rectangle is drawn whole, so a text cut
// at the edge reaches past it.
float letters_right(const ImGuiWindow& w) {
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    float right = w.Pos.x;
    for (const ImDrawVert& v : w.DrawList->VtxBuffer)
        if (v.uv.x != white.x || v.uv.y != white.y) right = std::max(right, v.pos.x);
    return right;
}

// The notice is read whole at the narrowest window (700 points), in either language: its letters
// stay inside the status bar, which grows by the lines the notice takes, and its words are all
// there.
TEST(BridgeNotice, FitsOrWrapsInsideTheStatusBarAtTheNarrowestWindow) {
    constexpr float kWidth = 700, kHeight = 400;
    HeadlessImGui ui{kWidth, kHeight};
    ImGui::GetStyle().AntiAliasedLinesUseTex = false;  // see letters_right
    AppState app;
    app.fonts = ui.fonts;
    FakeHost host;
    for (const bool persian : {false, true}) {
        SCOPED_TRACE(persian ? "Persian" : "English");
        set_persian_ui(persian);
        app.bridge_stopped = false;
        ui.frame([&] { draw_main_window(app, host); });
        const float bar_height = ui.window("##status_bar_panel")->Size.y;
        app.bridge_stopped = true;
        for (int i = 0; i < 2; ++i) ui.frame([&] { draw_main_window(app, host); });  // sizes come from the frame before
        ImGuiWindow* bar = ui.window("##status_bar_panel");
        ASSERT_NE(bar, nullptr);
        const ImVec2 pad = bar->WindowPadding;
        EXPECT_LE(letters_right(*bar), bar->Pos.x + bar->Size.x - pad.x + 0.5f) << "cut at the right edge";
        EXPECT_LE(bar->ContentSize.y, bar->Size.y - pad.y + 0.5f) << "cut at the bottom";
        EXPECT_LE(bar->Pos.y + bar->Size.y, kHeight + 0.5f);
        // The lines hold every letter of the notice: cut only where the spaces were.
        const auto lines = status_notice_lines(app, bar->Size.x - 2 * pad.x);
        EXPECT_GE(bar->Size.y + 0.5f, bar_height + lines.size() * ImGui::GetTextLineHeightWithSpacing())
            << "the bar grows by the lines the notice takes";
        const auto letters = [](const std::string& t) { return t.size() - std::count(t.begin(), t.end(), ' '); };
        std::size_t in_lines = 0;
        for (const auto& line : lines) in_lines += letters(line);
        EXPECT_EQ(in_lines, letters(tr(kBridgeStoppedText)));
    }
    set_persian_ui(false);
}

}  // namespace
}  // namespace ostrel
