// Pictures of the main window's frame: the menu bar, the toolbar with its icons and the empty
// panels, in both themes and in Persian, plus the File menu's entries without a selection.
// Each picture is also checked where the colours are fixed: panel fills and icon strokes.
#include "app/panels/main_window_frame.h"
#include "app/panels/menu_bar.h"
#include "app/panels/toolbar.h"
#include "app_fixture.h"
#include "gui/ui_shot.h"
#include "i18n/tr.h"

namespace ostrel::testing_app {
namespace {

constexpr int kWidth = 1060, kHeight = 640;

std::uint32_t rgb(int r, int g, int b) { return (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | std::uint32_t(b); }

// Channel by channel within `tolerance`.
::testing::AssertionResult near_colour(std::uint32_t got, std::uint32_t want, int tolerance = 3) {
    for (int shift : {16, 8, 0}) {
        const int a = (got >> shift) & 0xFF, b = (want >> shift) & 0xFF;
        if (std::abs(a - b) > tolerance)
            return ::testing::AssertionFailure() << std::hex << "got 0x" << got << ", want 0x" << want;
    }
    return ::testing::AssertionSuccess();
}

struct Expect {
    Theme theme;
    bool persian;
    const char* name;
    std::uint32_t toolbar, status, tree, list, resume_shaft;
};

void check_main_window(const Expect& e) {
    UiShot ui;
    ASSERT_TRUE(ui.open(kWidth, kHeight, e.theme));
    set_persian_ui(e.persian);
    FakeHost host;
    AppState app;
    app.settings.theme = e.theme;
    add_record(app, 1, DownloadStatus::Stopped);
    int list_panel_vertices = -1;
    const std::string path = ui.shot(e.name, [&] {
        draw_main_window(app, host);
        list_panel_vertices = ImGui::FindWindowByName("##download_list_panel")->DrawList->VtxBuffer.Size;
    });
    set_persian_ui(false);
    ASSERT_FALSE(path.empty());
    // The list's fill is the window's own background, to which the frame is cleared: the panel
    // paints nothing of its own under the table (the pixels below show the same colour).
    EXPECT_EQ(list_panel_vertices, 0);

    // Panel fills: menu bar 20 high, toolbar 68 below it, status bar along the bottom, tree 200 wide.
    EXPECT_TRUE(near_colour(ui.pixel(900, 50), e.toolbar, 0)) << "toolbar";
    EXPECT_TRUE(near_colour(ui.pixel(500, kHeight - 8), e.status, 0)) << "status bar";
    EXPECT_TRUE(near_colour(ui.pixel(100, 300), e.tree, 0)) << "tree";
    EXPECT_TRUE(near_colour(ui.pixel(600, 300), e.list, 0)) << "list";
    // The Add icon's plus (enabled: the base green) and the Resume icon's shaft (disabled without
    // a selection: faded toward the theme's grey). Buttons are 66 wide, 2 apart, from x = 6.
    EXPECT_TRUE(near_colour(ui.pixel(39, 20 + 3 + 22), rgb(0, 230, 130))) << "Add";
    EXPECT_TRUE(near_colour(ui.pixel(107, 20 + 3 + 22), e.resume_shaft)) << "Resume";
    // Every caption is drawn under its icon: the caption row of each of the first eleven buttons
    // holds pixels other than the toolbar's fill.
    const int separators[] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2};
    for (int i = 0; i < 11; ++i) {
        bool inked = false;
        const int left = 6 + i * 68 + separators[i] * 3;
        for (int x = left; x < left + 56 && !inked; ++x)
            for (int y = 20 + 3 + 62 - 16; y < 20 + 3 + 62 - 6 && !inked; ++y) inked = ui.pixel(x, y) != e.toolbar;
        EXPECT_TRUE(inked) << "caption of button " << i;
    }
}

TEST(MenusPictures, MainWindowDark) {
    if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
    check_main_window({Theme::Dark, false, "menus_main_dark", rgb(28, 32, 42), rgb(20, 24, 34), rgb(22, 26, 35),
                       rgb(32, 36, 48), rgb(42, 111, 132)});
}

TEST(MenusPictures, MainWindowLight) {
    if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
    check_main_window({Theme::Light, false, "menus_main_light", rgb(245, 247, 252), rgb(235, 240, 250),
                       rgb(255, 255, 255), rgb(255, 255, 255), rgb(164, 230, 241)});
}

TEST(MenusPictures, MainWindowPersian) {
    if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
    check_main_window({Theme::Dark, true, "menus_main_persian", rgb(28, 32, 42), rgb(20, 24, 34), rgb(22, 26, 35),
                       rgb(32, 36, 48), rgb(42, 111, 132)});
}

TEST(MenusPictures, DownloadsMenuOpenBelowTheBar) {
    if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
    for (Theme theme : {Theme::Dark, Theme::Light}) {
        UiShot ui;
        ASSERT_TRUE(ui.open(kWidth, kHeight, theme));
        FakeHost host;
        AppState app;
        app.settings.theme = theme;
        ImGuiWindow* menu = nullptr;
        const std::string path = ui.shot(
            theme == Theme::Dark ? "menus_downloads_dark" : "menus_downloads_light",
            [&] {
                // Open the Downloads menu as a click on its title would.
                if (ImGuiWindow* bar = ImGui::FindWindowByName("##menu_bar_panel"); bar != nullptr && menu == nullptr)
                    ImGui::OpenPopupEx(ImHashStr("###Downloads", 0, ImHashStr("##menubar", 0, bar->ID)));
                draw_main_window(app, host);
                menu = ImGui::FindWindowByName("##Menu_00");
            },
            4);
        ASSERT_FALSE(path.empty());
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(menu->Active);
        EXPECT_NEAR(menu->Pos.y, 20.0f, 1.0f);
        // The menu's background covers the toolbar under it.
        const ImU32 popup = ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[ImGuiCol_PopupBg]);
        const std::uint32_t want = rgb(popup & 0xFF, (popup >> 8) & 0xFF, (popup >> 16) & 0xFF);
        EXPECT_TRUE(near_colour(ui.pixel(static_cast<int>(menu->Pos.x + menu->Size.x) - 4, 60), want, 0));
    }
}

TEST(MenusPictures, FileMenuWithoutSelection) {
    if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
    UiShot ui;
    ASSERT_TRUE(ui.open(320, 160, Theme::Dark));
    UserAction chosen = UserAction::None;
    const std::string path = ui.shot("menus_file_menu", [&] {
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::OpenPopup("file");
        if (ImGui::BeginPopup("file")) {
            chosen = file_menu(false);
            ImGui::EndPopup();
        }
    });
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(chosen, UserAction::None);
    // The disabled entries are drawn greyed: no pixel of the popup reaches the full text colour.
    bool full_text = false;
    for (int y = 10; y < 100; ++y)
        for (int x = 10; x < 200; ++x) full_text = full_text || near_colour(ui.pixel(x, y), rgb(220, 225, 235), 8);
    EXPECT_FALSE(full_text);
    bool some_text = false;
    for (int y = 10; y < 100; ++y)
        for (int x = 10; x < 200; ++x) some_text = some_text || ui.pixel(x, y) != rgb(32, 36, 48);
    EXPECT_TRUE(some_text);
}

}  // namespace
}  // namespace ostrel::testing_app
