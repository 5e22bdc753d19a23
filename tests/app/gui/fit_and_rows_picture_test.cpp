// Pictures of what must fit and what must be told apart: the main window at its least size
// (700 x 400), the Options window on every page at its largest, and the list's row states
// (selected, hovered, both, and the row whose menu is open).
#include "gui/ui_shot.h"

#include "app/options/options_pages.h"
#include "app/options/options_window.h"
#include "app/panels/main_window_frame.h"
#include "app/panels/download_table.h"
#include "app/panels/toolbar.h"
#include "app/paint/theme_visuals.h"
#include "app_fixture.h"
#include "i18n/tr.h"

namespace ostrel::testing_app {
namespace {

using S = DownloadStatus;

void rows(AppState& app, int count) {
    for (int i = 1; i <= count; ++i) {
        auto h = add_record(app, static_cast<std::uint64_t>(i), i % 3 == 0 ? S::Complete : S::Stopped, i % 2 == 0);
        std::lock_guard lk(h->download_mutex);
        h->download.size = 1048576ull * static_cast<std::uint64_t>(i);
        h->download.description = "Description of download " + std::to_string(i);
        h->download.last_try = "Dec 14 18:20:07";
    }
}

// A picture window of the size and theme, and a list of `count` downloads in the theme.
bool open_with_rows(UiShot& ui, AppState& app, int width, int height, Theme theme, int count) {
    if (!ui.open(width, height, theme)) return false;
    app.fonts = ui.fonts;
    app.settings.theme = theme;
    rows(app, count);
    return true;
}

std::uint32_t rgb(int r, int g, int b) { return (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | std::uint32_t(b); }

TEST(FitPictures, MainWindowAtItsLeastSizeKeepsEveryColumnAndEveryToolbarButton) {
    if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
    for (const Theme theme : {Theme::Dark, Theme::Light}) {
        UiShot ui;
        AppState app;
        ASSERT_TRUE(open_with_rows(ui, app, 700, 400, theme, 6));
        FakeHost host;
        ImGuiTable* table = nullptr;
        ImGuiWindow* toolbar = nullptr;
        const std::string path =
            ui.shot(theme == Theme::Dark ? "fit_main_700x400_dark" : "fit_main_700x400_light", [&] {
                draw_main_window(app, host);
                toolbar = ImGui::FindWindowByName("##toolbar_panel");
                for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
                    if (std::string_view(w->Name).find("##downloads") != std::string_view::npos)
                        table = ImGui::TableFindByID(w->ParentWindow ? ImHashStr("##downloads", 0, w->ParentWindow->ID)
                                                                     : 0);
            });
        ASSERT_FALSE(path.empty());
        ASSERT_NE(table, nullptr);
        // Every column at its own width: the table scrolls sideways instead of squeezing them.
        for (int n = 0; n < 7; ++n)
            EXPECT_NEAR(table->Columns[n + 1].MinX - (n == 0 ? table->OuterRect.Min.x : table->Columns[n].MinX),
                        kColumnWidths[n], 0.5f)
                << kColumnTitles[n];
        EXPECT_GT(table->InnerWindow->ScrollMax.x, 0.0f) << "the table does not scroll sideways";
        // The toolbar's row, the theme button last, is wider than the window: it scrolls
        // sideways, its scroll bar below the buttons, and the panel stays inside the window.
        ASSERT_NE(toolbar, nullptr);
        EXPECT_EQ(toolbar->ContentSize.x, toolbar_layout(688.0f).row_width);
        EXPECT_TRUE(toolbar->ScrollbarX);
        EXPECT_GE(toolbar->InnerRect.GetHeight(), 62.0f);
        EXPECT_LE(toolbar->Pos.x + toolbar->Size.x, 700.0f);
    }
}

class OptionsLargest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
        ASSERT_TRUE(ui.open(1060, 640, Theme::Dark));
        draft.settings.connections = 16;
        draft.settings.credentials.resize(12);
        draft.settings.server_limits.resize(12);
        draft.settings.proxy.mode = ProxyMode::Manual;
        draft.settings.proxy.user = "me";
        services.fonts = ui.fonts;
        services.extension_last_seen = [] { return std::uint64_t{0}; };
        services.now_seconds = [] { return std::int64_t{1'700'000'000}; };
    }
    UiShot ui;
    OptionsDraft draft;
    OptionsServices services;
};

// Every page at its largest: the window stays where it is, the strip with OK and Cancel is the
// same picture on every page (so they stand inside the window, in the same place), and the
// title bar and tab row do not move.
TEST_F(OptionsLargest, TabRowAndButtonsStayPutOnEveryPage) {
    std::optional<ImRect> first;
    std::vector<unsigned char> first_buttons, first_title;
    for (std::uint8_t page = 0; page < kOptionsPageCount; ++page) {
        draft.page = page;
        ImRect rect;
        int frame = 0;
        const std::string path = ui.shot("options_largest_page" + std::to_string(page), [&] {
            std::uint8_t result = kOptionsNoAnswer;
            bool open = true;
            options_window(draft, result, open, services);
            const ImRect now = ImGui::FindWindowByName("###Options")->Rect();
            if (frame++ > 0) {  // the page's first frame already has the window's place
                EXPECT_EQ(now.Min.y, rect.Min.y) << "page " << int(page);
                EXPECT_EQ(now.Max.y, rect.Max.y) << "page " << int(page);
            }
            rect = now;
        });
        ASSERT_FALSE(path.empty());
        if (!first) first = rect;
        EXPECT_EQ(rect.Min.y, first->Min.y) << "page " << int(page);
        EXPECT_EQ(rect.Max.y, first->Max.y) << "page " << int(page);
        EXPECT_LE(rect.Max.y, 640.0f);
        // The strips: the title bar with the tab row's top, and the buttons at the bottom.
        auto strip = [&](int y0, int y1) {
            std::vector<unsigned char> out;
            for (int y = y0; y < y1; ++y)
                for (int x = static_cast<int>(rect.Min.x); x < static_cast<int>(rect.Min.x) + 200; ++x) {
                    const std::uint32_t p = ui.pixel(x, y);
                    out.push_back(static_cast<unsigned char>(p >> 16));
                    out.push_back(static_cast<unsigned char>(p >> 8));
                    out.push_back(static_cast<unsigned char>(p));
                }
            return out;
        };
        const auto buttons = strip(static_cast<int>(rect.Max.y) - 36, static_cast<int>(rect.Max.y) - 4);
        const auto title = strip(static_cast<int>(rect.Min.y) + 1, static_cast<int>(rect.Min.y) + 20);
        if (first_buttons.empty()) {
            first_buttons = buttons;
            first_title = title;
        }
        EXPECT_TRUE(buttons == first_buttons) << "OK / Cancel look different on page " << int(page);
        EXPECT_TRUE(title == first_title) << "the title bar moved on page " << int(page);
    }
}

// The list's rows: selected, hovered, selected and hovered, and the row whose menu is open are
// painted apart, in both themes.
TEST(RowPictures, SelectedHoveredBothAndTheMenuRowAreDrawnApart) {
    if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
    for (const Theme theme : {Theme::Dark, Theme::Light}) {
        const bool light = theme == Theme::Light;
        const std::uint32_t selected = light ? rgb(204, 228, 247) : rgb(0, 90, 160);
        const std::uint32_t hovered = light ? rgb(229, 243, 255) : rgb(40, 50, 70);
        const std::uint32_t outline = light ? rgb(153, 209, 255) : rgb(0, 140, 220);
        UiShot ui;
        AppState app;
        ASSERT_TRUE(open_with_rows(ui, app, 900, 320, theme, 8));
        app.selection = {2, 3};
        FakeHost host;
        TableEvents ev;
        auto draw = [&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(900, 320));
            ImGui::Begin("List", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            ev = draw_download_table(app, host);
            ImGui::End();
        };
        ui.shot("rows_layout", draw);
        ASSERT_GE(ev.row_rects.size(), 8u);
        auto row_y = [&](std::size_t i) { return (ev.row_rects[i].second[1] + ev.row_rects[i].second[3]) / 2; };
        // Colour far right in the row (the Description cell's empty end), and on its top edge.
        auto fill_of = [&](std::size_t i) { return ui.pixel(880, static_cast<int>(row_y(i))); };
        // Whether the outline colour lies along the row's top edge.
        auto outlined = [&](std::size_t i) {
            const int top = static_cast<int>(ev.row_rects[i].second[1]);
            for (int y = top - 1; y <= top + 2; ++y)
                if (ui.pixel(880, y) == outline) return true;
            return false;
        };

        // The pointer on row 3 (selected): selected and hovered. Row 2: selected only.
        ui.input = [&](ImGuiIO& io, int) { io.MousePos = ImVec2(400, row_y(2)); };
        const std::string name = std::string("rows_states_") + (light ? "light" : "dark");
        ASSERT_FALSE(ui.shot(name + "_selected_hovered", draw).empty());
        EXPECT_EQ(fill_of(1), selected) << "selected";
        EXPECT_EQ(fill_of(2), selected) << "selected and hovered: the selection fill";
        EXPECT_TRUE(outlined(2)) << "selected and hovered: its outline";
        EXPECT_FALSE(outlined(1)) << "selected alone has no outline";
        // The pointer on row 5 (not selected): hovered.
        ui.input = [&](ImGuiIO& io, int) { io.MousePos = ImVec2(400, row_y(4)); };
        ASSERT_FALSE(ui.shot(name + "_hovered", draw).empty());
        EXPECT_EQ(fill_of(4), hovered) << "hovered";
        EXPECT_NE(fill_of(5), hovered) << "a plain row";
        EXPECT_NE(fill_of(5), selected) << "a plain row";
        // A right click on row 7 opens its menu: the row is marked while the menu is open.
        ui.input = [&](ImGuiIO& io, int frame) {
            io.MousePos = ImVec2(60, row_y(6));
            io.MouseDown[1] = frame == 0;
        };
        ASSERT_FALSE(ui.shot(name + "_menu_row", draw, 4).empty());
        ASSERT_EQ(app.row_menu_id.value_or(0), 7u);
        EXPECT_TRUE(outlined(6)) << "the menu's row is marked";
        EXPECT_FALSE(outlined(5)) << "a plain row";
        EXPECT_EQ(fill_of(6), hovered) << "the menu's row";
        ui.input = nullptr;
    }
}

}  // namespace
}  // namespace ostrel::testing_app
