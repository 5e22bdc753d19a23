// Pictures of the download list with a dozen downloads in mixed states, in both themes and in
// Persian; the checks look at the colours where the list puts them.
#include "gui/ui_shot.h"

#include <cmath>

#include "app/panels/download_table.h"
#include "app/panels/panels.h"
#include "app_fixture.h"
#include "i18n/tr.h"

namespace ostrel::testing_app {
namespace {

using S = DownloadStatus;

// Builds one download and appends it to app.downloads. A known size gets a single part from 0 to
// the size, with its position at `done` clamped to that size. For id 3 (3 MB, 1 MB done) that
// gives the part [0, 3145728) at 1048576. An unknown size leaves parts empty.
void add(AppState& app, std::uint64_t id, const std::string& name, Category cat, S status,
         std::optional<std::uint64_t> size, std::uint64_t done, double speed, bool queued,
         const std::string& description) {
    Download d;
    d.id = id;
    d.url = "http://127.0.0.1:9/" + name;
    d.file_name = name;
    d.category = cat;
    d.status = status;
    d.size = size;
    if (size) {
        Part p;
        p.start = 0;
        p.end = *size;
        // The clamp keeps a `done` larger than the size from putting the position past the part's
        // end.
        p.pos = std::min(done, *size);
        d.parts = {p};
    }
    d.speed = speed;
    d.in_queue = queued;
    d.description = description;
    // Only a Stopped download with nothing done keeps last_try empty; of the twelve rows that is
    // row 7 alone. The last digit comes from id % 10, so id 12 gets 2.
    if (status != S::Stopped || done > 0) d.last_try = "Dec 14 18:2" + std::to_string(id % 10) + ":07";
    // Rows are appended in call order, so the list order is ids 1 to 12, which the test checks.
    app.downloads.push_back(std::make_shared<SharedDownload>(std::move(d)));
}

// Twelve rows that mix Complete, Downloading, Stopped, Error and Connecting, with known and
// unknown sizes and some queued. Ids 3 and 4 end up selected.
void fill(AppState& app) {
    // MB is a uint64 so the products stay 64-bit: 4096 * MB is 2^32, which would overflow a 32-bit
    // int.
    const std::uint64_t MB = 1 << 20;
    add(app, 1, "debian-12.4.0-amd64-netinst.iso", Category::Programs, S::Complete, 658 * MB, 658 * MB, 0, false,
        "Installer image");
    add(app, 2, "holiday-video-2026-with-a-very-long-name-that-does-not-fit.mkv", Category::Video, S::Downloading,
        1400 * MB, 530 * MB, 2.6 * MB, false, "");
    add(app, 3, "report.pdf", Category::Documents, S::Stopped, 3 * MB, 1 * MB, 0, true, "Quarterly report");
    add(app, 4, "album.zip", Category::Compressed, S::Error, 220 * MB, 12 * MB, 0, false, "Connection failed");
    add(app, 5, "song.mp3", Category::Music, S::Connecting, std::nullopt, 0, 0, true, "");
    add(app, 6, "setup.exe", Category::Programs, S::Downloading, 80 * MB, 0, 0, false, "");
    add(app, 7, "notes.txt", Category::General, S::Stopped, std::nullopt, 0, 0, true, "Waiting in the main queue");
    add(app, 8, "photos.tar.gz", Category::Compressed, S::Downloading, 4096 * MB, 1024 * MB, 850.0 * 1024, true,
        "Backup");
    add(app, 9, "lecture.mp4", Category::Video, S::Complete, 512 * MB, 512 * MB, 0, false, "");
    add(app, 10, "paper.docx", Category::Documents, S::Stopped, 700 * 1024, 350 * 1024, 0, false, "");
    add(app, 11, "data.bin", Category::General, S::Error, 1000, 0, 0, false, "HTTP error 404");
    add(app, 12, "podcast.ogg", Category::Music, S::Complete, 48 * MB, 48 * MB, 0, true, "Episode 12");
    app.selection = {3, 4};
}

// Whether some pixel of the band [x0, x1) x [y0, y1) is within `tol` of the colour.
bool has_colour(const UiShot& ui, int x0, int x1, int y0, int y1, std::uint32_t rgb, int tol = 8) {
    // Scans row by row and stops at the first close pixel. An empty band (x0 >= x1 or y0 >= y1) is
    // never entered and gives false.
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::uint32_t p = ui.pixel(x, y);
            // Both values are read as 0xRRGGBB: red from bit 16 up, then green and blue a byte
            // each.
            const int dr = std::abs(int(p >> 16) - int(rgb >> 16));
            const int dg = std::abs(int((p >> 8) & 255) - int((rgb >> 8) & 255));
            const int db = std::abs(int(p & 255) - int(rgb & 255));
            if (dr <= tol && dg <= tol && db <= tol) return true;
        }
    return false;
}

// The parameter is the theme and whether the interface is in Persian.
class ListPicture : public ::testing::TestWithParam<std::tuple<Theme, bool>> {};

TEST_P(ListPicture, RowsSeparatorsSwatchesAndQueueMarks) {
    if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
    const auto [theme, persian] = GetParam();
    UiShot ui;
    ASSERT_TRUE(ui.open(1060, 420, theme));
    AppState app;
    app.fonts = ui.fonts;
    app.settings.theme = theme;
    fill(app);
    // Persian is switched on only around the shot and off again before the first assertion that
    // can end the test. This keeps it from leaking into later tests.
    set_persian_ui(persian);
    FakeHost host;
    TableEvents ev;
    // For example Dark with Persian gives "list_dark_fa".
    const std::string name = std::string("list_") + (theme == Theme::Light ? "light" : "dark") + (persian ? "_fa" : "");
    const std::string path = ui.shot(name, [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1060, 420));
        ImGui::Begin("List", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        // The lambda writes `ev`, which the checks below read once the shot is taken.
        ev = draw_download_table(app, host);
        ImGui::End();
    });
    set_persian_ui(false);
    ASSERT_FALSE(path.empty());

    // Twelve rows fit; every one is drawn, in list order.
    ASSERT_EQ(ev.row_rects.size(), 12u);
    // Each entry's first member is the download id, so entry i must hold id i + 1.
    for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(ev.row_rects[i].first, i + 1);

    // The separator runs along each row's bottom edge, past the last column's text.
    const std::uint32_t separator = theme == Theme::Light ? 0xC8D2E1u : 0x323C50u;
    for (const auto& [id, r] : ev.row_rects) {
        // r[3] is the row's bottom; the check looks at the pixel row just above it. A bottom of
        // 57.4 rounds 56.4 to row 56, and the colour must match exactly (tolerance 0).
        const int y = static_cast<int>(std::lround(r[3] - 1.0f));
        EXPECT_TRUE(has_colour(ui, 1000, 1040, y, y + 1, separator, 0)) << "row " << id;
    }

    // The swatch's band in the category's colour, left in the File Name cell.
    const auto band = [&](std::size_t row) {
        const auto& r = ev.row_rects[row].second;
        // Looks at four pixel rows, cy + 2 to cy + 5, in the first 24 pixels from the row's left
        // edge.
        const int cy = static_cast<int>((r[1] + r[3]) / 2);
        return has_colour(ui, static_cast<int>(r[0]), static_cast<int>(r[0]) + 24, cy + 2, cy + 6,
                          row == 1 ? 0xF04646u : 0x32C864u, 2);
    };
    EXPECT_TRUE(band(0));  // Programs: green
    EXPECT_TRUE(band(1));  // Video: red

    // Check marks in the Queue column for the queued rows only (3, 5, 7, 8, 12).
    for (const auto& [id, r] : ev.row_rects) {
        // These are the ids that fill() adds with queued = true.
        const bool queued = id == 3 || id == 5 || id == 7 || id == 8 || id == 12;
        // The band is cut two pixels in from the row's top and bottom so neighbouring rows and
        // separators are left out. EXPECT_EQ makes an unqueued row with the colour fail just as a
        // queued row without it does.
        EXPECT_EQ(has_colour(ui, 700, 880, static_cast<int>(r[1]) + 2, static_cast<int>(r[3]) - 2, 0x00C878u, 20),
                  queued)
            << "row " << id;
    }

    // The titles stand in the header, in the theme's title colour.
    ASSERT_TRUE(app.size_column);
    // size_column's first member serves as the column's left x and its second as its width.
    const int sx = static_cast<int>(app.size_column->first);
    EXPECT_TRUE(has_colour(ui, sx, sx + static_cast<int>(app.size_column->second), 0, 24,
                           theme == Theme::Light ? 0x3C465Au : 0xA0AAB9u, 10));
}

// Every pairing of the two themes with English and Persian.
INSTANTIATE_TEST_SUITE_P(Themes, ListPicture,
                         ::testing::Values(std::make_tuple(Theme::Light, false), std::make_tuple(Theme::Dark, false),
                                           std::make_tuple(Theme::Light, true), std::make_tuple(Theme::Dark, true)));

}  // namespace
}  // namespace ostrel::testing_app

namespace ostrel::testing_app {
namespace {

// The row menu of a running download and the drag tooltip, drawn in plain windows to look at.
TEST(ListPicture, RowMenuAndDragTooltip) {
    if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
    UiShot ui;
    ASSERT_TRUE(ui.open(520, 480, Theme::Dark));
    set_persian_ui(true);
    // Two queues, ids 0 and 3, for the menu to list.
    const std::vector<QueueDef> queues = {QueueDef{0, "Main queue", {}}, QueueDef{3, "Night", {}}};
    std::optional<RowAction> action;
    std::optional<QueueMove> move;
    float menu_width = 0;
    ImVec2 tip_size;
    const std::string path = ui.shot("list_row_menu_fa", [&] {
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::Begin("menu", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize);
        row_context_menu(RowMenuRow{7, false, true, true}, queues, action, move);
        menu_width = ImGui::GetWindowWidth();
        ImGui::End();
        ImGui::SetNextWindowPos(ImVec2(300, 40));
        ImGui::Begin("tip", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize);
        drag_tooltip({1, 2, 3});
        tip_size = ImGui::GetWindowSize();
        ImGui::End();
    });
    // Both widths are measured while Persian is still on, so they use the same language state as
    // the drawn windows.
    const float longest = ImGui::CalcTextSize("Move/Rename...    (Ctrl+M)").x;
    const float tip_text = ImGui::CalcTextSize(drag_tooltip_text(3).c_str()).x;
    set_persian_ui(false);
    ASSERT_FALSE(path.empty());
    EXPECT_GT(menu_width, longest);  // every label fits
    EXPECT_GT(tip_size.x, tip_text);
    // Nothing is clicked in the shot, so neither a row action nor a queue move may be reported.
    EXPECT_FALSE(action);
    EXPECT_FALSE(move);
}

}  // namespace
}  // namespace ostrel::testing_app
