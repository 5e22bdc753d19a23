// Pictures of the main window's edges at its first size (1060 x 640) and at its least
// (700 x 400), in both themes: the status bar's total beside the counts whatever the list's
// sideways scroll, with the speed and a save failure after it; the tree's border; and the
// Options window inside the main window.
#include "gui/ui_shot.h"

#include <cstring>

#include "app/options/options_window.h"
#include "app/panels/main_window_frame.h"
#include "app/panels/main_layout.h"
#include "app/panels/status_bar.h"
#include "app_fixture.h"

namespace ostrel::testing_app {
namespace {

using S = DownloadStatus;

struct Size {
    int width, height;
};
constexpr Size kSizes[] = {{1060, 640}, {700, 400}};
constexpr Theme kThemes[] = {Theme::Light, Theme::Dark};

std::string name_of(const char* what, Size s, Theme t) {
    return std::string(what) + "_" + std::to_string(s.width) + "x" + std::to_string(s.height) +
           (t == Theme::Light ? "_light" : "_dark");
}

void fill_list(AppState& app) {
    for (std::uint64_t i = 1; i <= 8; ++i) {
        auto h = add_record(app, i, i % 2 == 0 ? S::Complete : S::Downloading);
        std::lock_guard lk(h->download_mutex);
        h->download.size = 10485760ull * i;
        if (i % 2 == 1) h->download.speed = 150000.0;
    }
    app.save_error = "Cannot save the list: No space left on device";
}

ImGuiWindow* window_named(std::string_view part) {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && std::string_view(w->Name).find(part) != std::string_view::npos) return w;
    return nullptr;
}

// The pixels of rows [y0, y1) and columns [x0, x1) of the last shot.
std::vector<std::uint32_t> strip(const UiShot& ui, int x0, int x1, int y0, int y1) {
    std::vector<std::uint32_t> out;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) out.push_back(ui.pixel(x, y));
    return out;
}

TEST(EdgePictures, TheTotalStaysRightOfTheCountsAndNothingIsDrawnOverIt) {
    if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
    for (const Size size : kSizes)
        for (const Theme theme : kThemes) {
            const std::string what = name_of("status", size, theme);
            UiShot ui;
            ASSERT_TRUE(ui.open(size.width, size.height, theme));
            AppState app;
            app.fonts = ui.fonts;
            app.settings.theme = theme;
            fill_list(app);
            FakeHost host;
            // First as the list opens, then with a wide tree and the list scrolled sideways as
            // far as it goes (the Size column then lies under the tree, left of the counts' end).
            float text_width = 0.0f;  // of the total's text
            struct Shot {
                ImRect box, bar;
                std::vector<std::uint32_t> pixels;
                std::string path;
            };
            const auto shoot = [&](bool scrolled) {
                Shot s;
                app.tree_panel_width = scrolled ? 360.0f : 200.0f;
                s.path = ui.shot(
                    what + (scrolled ? "_scrolled" : ""),
                    [&] {
                        draw_main_window(app, host);
                        if (ImGuiWindow* list = window_named("##downloads"); list != nullptr && scrolled)
                            ImGui::SetScrollX(list, list->ScrollMax.x);
                        if (ImGuiWindow* box = window_named("##total_size")) s.box = box->Rect();
                        if (ImGuiWindow* bar = window_named("##status_bar_panel")) s.bar = bar->Rect();
                        text_width = ImGui::CalcTextSize(total_size_text(36 * 10485760ull, 0).c_str()).x;
                    },
                    6);
                s.pixels = ui.last_image.empty() ? std::vector<std::uint32_t>{}
                                                 : strip(ui, 0, size.width, static_cast<int>(s.bar.Min.y) + 2,
                                                         static_cast<int>(s.bar.Max.y) - 1);
                return s;
            };
            const Shot plain = shoot(false), scrolled = shoot(true);
            ASSERT_FALSE(plain.path.empty());
            ASSERT_FALSE(scrolled.path.empty());
            const int rows = static_cast<int>(plain.bar.Max.y) - 1 - (static_cast<int>(plain.bar.Min.y) + 2);
            const auto at = [&](const Shot& s, int x, int y) {
                return s.pixels[static_cast<std::size_t>(y * size.width + x)];
            };
            // Where the counts end: the last pixel left of the total that is not the bar's fill.
            const std::uint32_t fill = panel_fill(Panel::StatusBar, theme);
            const std::uint32_t fill_rgb = ((fill & 0xff) << 16) | (fill & 0xff00) | ((fill >> 16) & 0xff);
            int counts_end = 0;
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < static_cast<int>(plain.box.Min.x); ++x)
                    if (at(plain, x, y) != fill_rgb) counts_end = std::max(counts_end, x + 1);
            ASSERT_GT(counts_end, 0) << what;
            ASSERT_LT(counts_end, static_cast<int>(plain.box.Min.x)) << what << ": the counts reach the total";
            // Scrolled: the total stands right of the counts, which look as before.
            EXPECT_GE(scrolled.box.Min.x, static_cast<float>(counts_end + 4)) << what;
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < counts_end; ++x)
                    ASSERT_EQ(at(scrolled, x, y), at(plain, x, y)) << what << ": the counts are drawn over at x " << x;
            // The total's own text, in both pictures: nothing (the speed, the save failure) lies
            // over it.
            const int text = static_cast<int>(text_width);
            ASSERT_GT(text, 0) << what;
            for (const Shot* s : {&plain, &scrolled})
                for (int y = 0; y < rows; ++y)
                    for (int x = 0; x < text; ++x)
                        ASSERT_EQ(at(*s, static_cast<int>(s->box.Min.x) + x, y),
                                  at(plain, static_cast<int>(plain.box.Min.x) + x, y))
                            << what << (s == &plain ? "" : " scrolled") << ": something is drawn over the total at x "
                            << x;
        }
}

TEST(EdgePictures, TheTreeHasItsBorderInBothThemes) {
    if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
    for (const Size size : kSizes)
        for (const Theme theme : kThemes) {
            const std::string what = name_of("tree", size, theme);
            UiShot ui;
            ASSERT_TRUE(ui.open(size.width, size.height, theme));
            AppState app;
            app.fonts = ui.fonts;
            app.settings.theme = theme;
            FakeHost host;
            ImRect tree;
            ASSERT_FALSE(ui.shot(what, [&] {
                               draw_main_window(app, host);
                               if (ImGuiWindow* w = window_named("##category_tree_panel")) tree = w->Rect();
                           }).empty());
            const std::uint32_t border = theme == Theme::Light ? 0xc8d2e1u : 0x323c50u;
            // Its left edge and its bottom edge (the right edge is the list's separator too),
            // half way along and near the ends, clear of rows and the scroll bar.
            const int left = static_cast<int>(tree.Min.x), bottom = static_cast<int>(tree.Max.y) - 1;
            const int mid_y = static_cast<int>((tree.Min.y + tree.Max.y) / 2),
                      mid_x = static_cast<int>(tree.Min.x + 60);
            for (const auto& [x, y] : {std::pair{left, mid_y}, std::pair{left, bottom - 4}, std::pair{mid_x, bottom}})
                EXPECT_EQ(ui.pixel(x, y), border)
                    << what << " at " << x << "," << y << ": " << std::hex << ui.pixel(x, y);
        }
}

TEST(EdgePictures, OptionsStaysInsideTheMainWindowWithItsTabsAndButtons) {
    if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
    for (const Size size : kSizes)
        for (const Theme theme : kThemes) {
            const std::string what = name_of("options", size, theme);
            UiShot ui;
            ASSERT_TRUE(ui.open(size.width, size.height, theme));
            AppState app;
            app.fonts = ui.fonts;
            app.settings.theme = theme;
            OptionsDraft draft;
            draft.settings.proxy.mode = ProxyMode::Manual;
            OptionsServices services;
            services.fonts = ui.fonts;
            services.extension_last_seen = [] { return std::uint64_t{0}; };
            services.now_seconds = [] { return std::int64_t{1'700'000'000}; };
            FakeHost host;
            ImRect window, body, tabs_and_buttons;
            ASSERT_FALSE(ui.shot(what, [&] {
                               draw_main_window(app, host);
                               std::uint8_t result = kOptionsNoAnswer;
                               bool open = true;
                               options_window(draft, result, open, services);
                               if (ImGuiWindow* w = ImGui::FindWindowByName("###Options")) {
                                   window = w->Rect();
                                   // Everything laid out in the window itself: the tab row, the body and OK / Cancel.
                                   tabs_and_buttons = ImRect(w->DC.CursorStartPos, w->DC.CursorMaxPos);
                               }
                               if (ImGuiWindow* b = window_named("###Options/##page_body")) body = b->Rect();
                           }).empty());
            EXPECT_GE(window.Min.x, 0.0f) << what;
            EXPECT_GE(window.Min.y, 0.0f) << what;
            EXPECT_LE(window.Max.x, static_cast<float>(size.width)) << what;
            EXPECT_LE(window.Max.y, static_cast<float>(size.height)) << what;
            EXPECT_LE(tabs_and_buttons.Max.x, window.Max.x) << what << ": the tab row is cut";
            EXPECT_LE(tabs_and_buttons.Max.y, window.Max.y) << what << ": OK and Cancel are cut";
            EXPECT_GE(body.GetHeight(), 60.0f) << what;
        }
}

}  // namespace
}  // namespace ostrel::testing_app
