// Pictures of names in the scripts the fonts hold (list and tree), and of what must stay inside
// the main window: Properties of a download with long values, the list with more rows than
// fit, the toolbar at the least width.
#include <mutex>

#include "app/panels/main_window_frame.h"
#include "app_fixture.h"
#include "gui/ui_shot.h"
#include "i18n/tr.h"
#include "util/utf8.h"

namespace ostrel::testing_app {
namespace {

using S = DownloadStatus;

// The text with every character outside ASCII replaced by U+FFFD: what a face without those
// characters draws.
std::string replaced(const std::string& text) {
    std::string out;
    for (const char32_t cp : decode_utf8(text)) append_utf8(out, cp < 0x80 ? cp : kReplacementCharacter);
    return out;
}

// Pixels of the window's rectangle in the last shot.
std::vector<std::uint32_t> pixels_of(const UiShot& ui, const ImRect& r) {
    std::vector<std::uint32_t> out;
    for (int y = static_cast<int>(r.Min.y); y < static_cast<int>(r.Max.y); ++y)
        for (int x = static_cast<int>(r.Min.x); x < static_cast<int>(r.Max.x); ++x) out.push_back(ui.pixel(x, y));
    return out;
}

// A file name in the list, or a queue's name in the tree, is drawn with its own letters: the
// panel's picture differs from the one where each of those letters is the replacement glyph.
TEST(NamesPictures, LettersOfEveryScriptAreDrawnNotReplaced) {
    if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
    struct Case {
        const char* name;
        std::string text;
        bool queue;  // a queue's name in the tree, else a file name in the list
    };
    const Case cases[] = {
        {"Cyrillic file name", "Фильм о ночи.mp4", false},
        {"Greek file name", "Ωμέγα και άλφα.mkv", false},
        {"accented file name", "Café crème à Łódź.zip", false},
        {"queue named with é and —", "Nuit été — ночь", true},
    };
    for (const Case& c : cases) {
        std::vector<std::uint32_t> drawn[2];
        for (int i = 0; i < 2; ++i) {
            const std::string text = i == 0 ? c.text : replaced(c.text);
            UiShot ui;
            ASSERT_TRUE(ui.open(1060, 640, Theme::Light));
            AppState app;
            app.fonts = ui.fonts;
            app.settings.theme = Theme::Light;
            app.settings.queues = {QueueDef{0, "Main download queue", {}}, QueueDef{1, c.queue ? text : "Night", {}}};
            app.tree_expanded = {true, false, false, true};
            auto h = add_record(app, 1, S::Stopped);
            {
                std::lock_guard lk(h->download_mutex);
                h->download.file_name = c.queue ? "plain.zip" : text;
            }
            FakeHost host;
            ImRect panel;
            const char* panel_name = c.queue ? "##category_tree_panel" : "##download_list_panel";
            const std::string path =
                ui.shot(std::string("names_") + (i == 0 ? "drawn_" : "replaced_") + std::to_string(&c - cases), [&] {
                    draw_main_window(app, host);
                    panel = ImGui::FindWindowByName(panel_name)->Rect();
                });
            ASSERT_FALSE(path.empty());
            drawn[i] = pixels_of(ui, panel);
        }
        ASSERT_EQ(drawn[0].size(), drawn[1].size()) << c.name;
        EXPECT_NE(drawn[0], drawn[1]) << c.name << ": drawn as replacement glyphs";
    }
}

// A download with a long name, address and description: Properties stays inside the main
// window, its close button included, and the values wrap instead of being cut.
TEST(FitPictures, PropertiesOfALongNamedDownloadStaysInsideTheMainWindow) {
    if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
    const std::string words = "a very long name for a file that somebody saved from a page with many words in it";
    for (const bool persian : {false, true}) {
        UiShot ui;
        ASSERT_TRUE(ui.open(1060, 640, Theme::Dark));
        set_persian_ui(persian);
        AppState app;
        app.fonts = ui.fonts;
        auto h = add_record(app, 1, S::Stopped);
        {
            std::lock_guard lk(h->download_mutex);
            h->download.file_name = words + " " + words + ".zip";
            h->download.url = "https://downloads.example.com/" + std::string(300, 'x') + "/file.zip";
            h->download.description = persian ? "\u0641\u06CC\u0644\u0645 " + words + " " + words : words + " " + words;
            h->download.save_dir = "/home/user/Downloads/" + std::string(120, 'd');
        }
        app.properties_id = 1;
        FakeHost host;
        ImRect rect;
        const std::string path = ui.shot(persian ? "fit_properties_long_fa" : "fit_properties_long", [&] {
            draw_main_window(app, host);  // with the floating windows
            rect = ImGui::FindWindowByName("###properties")->Rect();
        });
        set_persian_ui(false);
        ASSERT_FALSE(path.empty());
        EXPECT_GE(rect.Min.x, 0.0f) << persian;
        EXPECT_GE(rect.Min.y, 0.0f) << persian;
        EXPECT_LE(rect.Max.x, 1060.0f) << persian;
        EXPECT_LE(rect.Max.y, 640.0f) << persian;
        // Wrapped, not cut: the window is wider than its least and more than a line a value high.
        EXPECT_GT(rect.GetWidth(), 600.0f) << persian;
        EXPECT_GT(rect.GetHeight(), 12 * ImGui::GetTextLineHeight()) << persian;
    }
}

// More rows than fit: the vertical scroll bar is allowed for, so no sideways scroll bar appears
// and Description keeps the room left of the other columns.
TEST(FitPictures, ManyRowsLeaveNoSidewaysScrollBarAndDescriptionItsRoom) {
    if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
    for (const int rows : {3, 60}) {
        UiShot ui;
        ASSERT_TRUE(ui.open(1280, 640, Theme::Light));
        AppState app;
        app.fonts = ui.fonts;
        for (int i = 1; i <= rows; ++i) {
            auto h = add_record(app, static_cast<std::uint64_t>(i), S::Stopped);
            std::lock_guard lk(h->download_mutex);
            h->download.description = "Description of download " + std::to_string(i);
        }
        FakeHost host;
        ImGuiTable* table = nullptr;
        const std::string path = ui.shot("fit_list_rows_" + std::to_string(rows), [&] {
            draw_main_window(app, host);
            ImGuiWindow* list = ImGui::FindWindowByName("##download_list_panel");
            table = ImGui::TableFindByID(ImHashStr("##downloads", 0, list->ID));
        });
        ASSERT_FALSE(path.empty());
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->InnerWindow->ScrollbarY, rows > 20) << rows;
        EXPECT_FALSE(table->InnerWindow->ScrollbarX) << rows << " rows: a sideways scroll bar";
        EXPECT_EQ(table->InnerWindow->ScrollMax.x, 0.0f) << rows;
        const ImGuiTableColumn& description = table->Columns[7];
        EXPECT_GT(description.WidthGiven, 120.0f) << rows << " rows";
    }
}

}  // namespace
}  // namespace ostrel::testing_app
