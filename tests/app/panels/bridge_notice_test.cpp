// Once the bridge has stopped, the status bar says that the browser's downloads no longer arrive,
// in the interface's language.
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
        ImGui::SetNextWindowPos(ImVec2(0, 370));
        ImGui::SetNextWindowSize(ImVec2(1600, 30));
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

}  // namespace
}  // namespace ostrel
