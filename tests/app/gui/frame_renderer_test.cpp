// The program's renderer and font texture paint every pixel as Dear ImGui's OpenGL backend alone
// does: the main window with a list (fills, stripes, separators, progress bars, text in both
// scripts, the toolbar's icons with their premultiplied tints), in both themes, drawn both ways.
#include "gui/ui_shot.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "app/panels/main_window_frame.h"
#include "app/host/frame_renderer.h"
#include "app_fixture.h"
#include "i18n/tr.h"

namespace ostrel {
void PrintTo(const ElementRange& r, std::ostream* os) {
    *os << "{" << r.first << ", " << r.count << (r.rectangles ? ", rectangles}" : "}");
}
}  // namespace ostrel

namespace ostrel::testing_app {
namespace {

using S = DownloadStatus;

// The main window with a dozen downloads, selected and stopped part-way among them.
std::vector<unsigned char> main_window_picture(Theme theme, bool persian, bool plain_backend, bool& split) {
    UiShot ui;
    if (!ui.open(1060, 640, theme)) return {};
    ui.plain_backend = plain_backend;
    AppState app;
    app.fonts = ui.fonts;
    app.settings.theme = theme;
    for (std::uint64_t i = 1; i <= 12; ++i) {
        auto h = add_record(app, i, i % 3 == 0 ? S::Complete : (i % 3 == 1 ? S::Stopped : S::Error), i % 2 == 0);
        std::lock_guard lk(h->download_mutex);
        h->download.size = 1048576ull * i;
        h->download.parts = {Part{0, 1048576ull * i, 1048576ull * i / (i % 4 + 1), {}, 0}};
        h->download.last_try = "Dec 14 18:20:07";
    }
    app.selection = {2, 5};
    set_persian_ui(persian);
    FakeHost host;
    const std::string name = std::string("renderer_") + (theme == Theme::Dark ? "dark" : "light") +
                             (persian ? "_fa" : "") + (plain_backend ? "_backend" : "");
    const std::string path = ui.shot(name, [&] { draw_main_window(app, host); });
    set_persian_ui(false);
    split = ui.renderer().untextured_program() && ui.renderer().rectangle_draws() > 0;
    if (path.empty()) return {};
    return ui.last_image;
}

TEST(FrameRenderer, PaintsEveryPixelAsTheBackendAlone) {
    if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
    for (const Theme theme : {Theme::Dark, Theme::Light})
        for (const bool persian : {false, true}) {
            bool unused = false, split = false;
            const auto backend = main_window_picture(theme, persian, true, unused);
            const auto ours = main_window_picture(theme, persian, false, split);
            ASSERT_FALSE(backend.empty());
            ASSERT_EQ(ours.size(), backend.size());
            // The fills went through the untextured program, not the backend's, and the text in
            // draws of rectangles only.
            EXPECT_TRUE(split);
            std::size_t differ = 0, first = ours.size();
            for (std::size_t i = 0; i < ours.size(); i += 4)
                if (std::memcmp(&ours[i], &backend[i], 4) != 0) {
                    ++differ;
                    first = std::min(first, i / 4);
                }
            EXPECT_EQ(differ, 0u) << (theme == Theme::Dark ? "dark" : "light") << (persian ? " Persian" : "")
                                  << ": first at x " << first % 1060 << " y " << first / 1060;
        }
}

// A draw list of rectangles as Dear ImGui writes them and of other triangles, in the order given:
// 'r' a rectangle (six elements), 't' a triangle (three).
ImDrawList shapes(const std::string& order) {
    static ImDrawListSharedData shared;
    ImDrawList list(&shared);
    list.AddDrawCmd();
    ImDrawIdx next = 0;
    for (const char c : order) {
        const std::vector<ImDrawIdx> idx = c == 'r' ? std::vector<ImDrawIdx>{0, 1, 2, 0, 2, 3}
                                                    : std::vector<ImDrawIdx>{0, 1, 2};
        for (const ImDrawIdx i : idx) list.IdxBuffer.push_back(static_cast<ImDrawIdx>(next + i));
        next = static_cast<ImDrawIdx>(next + (c == 'r' ? 4 : 3));
    }
    list.VtxBuffer.resize(next);
    list.CmdBuffer.back().ElemCount = static_cast<unsigned>(list.IdxBuffer.Size);
    return list;
}

TEST(FrameRenderer, DrawsRunsOfRectanglesOnTheirOwn) {
    const std::string four(kLeastRectangles, 'r'), three(kLeastRectangles - 1, 'r');
    const std::string most(kMostRectanglesPerDraw, 'r');
    const unsigned r = 6, t = 3, most_elements = kMostRectanglesPerDraw * 6;
    struct Case {
        const char* what;
        std::string order;
        std::vector<ElementRange> ranges;
    };
    const Case cases[] = {
        {"only rectangles", four, {{0, 4 * r, true}}},
        {"too few rectangles stay with the rest", "t" + three + "t", {{0, 2 * t + 3 * r, false}}},
        {"a run between triangles, an odd number of triangles before it",
         "ttt" + four + "tt",
         {{0, 3 * t, false}, {3 * t, 4 * r, true}, {3 * t + 4 * r, 2 * t, false}}},
        {"two runs", four + "t" + four, {{0, 4 * r, true}, {4 * r, t, false}, {4 * r + t, 4 * r, true}}},
        {"a long run split into draws of at most the limit",
         most + four,
         {{0, most_elements, true}, {most_elements, 4 * r, true}}},
        {"only triangles", "tttt", {{0, 4 * t, false}}},
    };
    for (const Case& c : cases) {
        ImDrawList list = shapes(c.order);
        EXPECT_EQ(rectangle_runs(list, list.CmdBuffer[0], 0, list.CmdBuffer[0].ElemCount), c.ranges) << c.what;
    }
    // A part of a command: the ranges stay within it.
    ImDrawList list = shapes("t" + four + four);
    EXPECT_EQ(rectangle_runs(list, list.CmdBuffer[0], t + 2 * r, t + 8 * r),
              (std::vector<ElementRange>{{t + 2 * r, 6 * r, true}}));
}

}  // namespace
}  // namespace ostrel::testing_app
