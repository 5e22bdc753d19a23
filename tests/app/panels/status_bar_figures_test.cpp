// The status bar: its figures over the list, its texts, and where the total size stands.
#include "app/panels/status_bar.h"

#include "app/panels/panels.h"
#include "app_fixture.h"
#include "i18n/tr.h"
#include "imgui_headless.h"

namespace ostrel {
namespace {

using namespace testing_app;
using S = DownloadStatus;

void set(SharedDownloadPtr& h, std::optional<std::uint64_t> size, double speed = 0.0) {
    std::lock_guard lk(h->download_mutex);
    h->download.size = size;
    h->download.speed = speed;
}

TEST(StatusBar, EmptyList) {
    set_persian_ui(false);
    AppState app;
    const StatusBarFigures f = status_bar_figures(app);
    EXPECT_EQ(f.downloads, 0u);
    EXPECT_EQ(f.running, 0u);
    EXPECT_EQ(f.shown_size, 0u);
    EXPECT_EQ(f.shown_unknown, 0u);
    EXPECT_EQ(total_size_text(f.shown_size, f.shown_unknown), "Total size: 0 Bytes");
}

TEST(StatusBar, TotalCountsOnlyShownRows) {
    AppState app;
    auto a = add_record(app, 1, S::Complete);
    auto b = add_record(app, 2, S::Complete);
    auto c = add_record(app, 3, S::Downloading);
    auto d = add_record(app, 4, S::Connecting);
    set(a, 1024);
    set(b, std::nullopt);
    set(c, 5000, 2048.0);
    set(d, std::nullopt, 1000.0);
    app.list_filter = ListFilter{ListFilter::Finished, kEveryCategory, 0};
    set_persian_ui(false);
    StatusBarFigures f = status_bar_figures(app);
    EXPECT_EQ(f.downloads, 4u);  // every download, whatever the filter
    EXPECT_EQ(f.running, 2u);
    EXPECT_DOUBLE_EQ(f.speed, 3048.0);
    EXPECT_EQ(f.shown_size, 1024u);
    EXPECT_EQ(f.shown_unknown, 1u);
    EXPECT_EQ(total_size_text(f.shown_size, f.shown_unknown), "Total size: 1.00 KB (+1 unknown)");

    app.list_filter = ListFilter{};
    f = status_bar_figures(app);
    EXPECT_EQ(f.shown_size, 6024u);
    EXPECT_EQ(f.shown_unknown, 2u);

    // Sizes that would overflow stop at the largest count instead of wrapping round. (A finished
    // download changes only through the user's action, which marks the list as touched.)
    set(a, std::numeric_limits<std::uint64_t>::max());
    note_records_touched(app);
    f = status_bar_figures(app);
    EXPECT_EQ(f.shown_size, std::numeric_limits<std::uint64_t>::max());
}


struct BarFixture {
    AppState app;
    FakeHost host;
    HeadlessImGui ui{1000, 400};
    ~BarFixture() { set_persian_ui(false); }
    std::function<void()> draw() {
        return [this] {
            ImGui::SetNextWindowPos(ImVec2(0, 370));
            ImGui::SetNextWindowSize(ImVec2(1000, 30));
            ImGui::Begin("status", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize);
            draw_status_bar(app);
            ImGui::End();
        };
    }
};

TEST(StatusBarDrawing, TotalSizeStandsUnderTheSizeColumn) {
    BarFixture t;
    auto a = add_record(t.app, 1, S::Complete);
    set(a, 2048);
    t.app.size_column = std::make_pair(480.0f, 90.0f);
    t.ui.frame(t.draw());
    ImGuiWindow* box = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && std::string(w->Name).find("##total_size") != std::string::npos) box = w;
    ASSERT_NE(box, nullptr);
    EXPECT_FLOAT_EQ(box->Pos.x, 480.0f);
    EXPECT_FLOAT_EQ(box->Size.x, 260.0f);
    EXPECT_GE(box->Size.y, 18.0f);

    // Without the column the text follows in the row: no box.
    t.app.size_column.reset();
    t.ui.frame(t.draw());
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
        if (std::string(w->Name).find("##total_size") != std::string::npos) {
            EXPECT_FALSE(w->Active);
        }
    }
}

// A failing save shows its text in the status bar, after the figures, until it is cleared.
TEST(StatusBarDrawing, AFailedSaveShowsItsText) {
    BarFixture t;
    add_record(t.app, 1, S::Stopped);
    auto content_right = [&] {
        t.ui.frame(t.draw());
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && std::string(w->Name) == "status") return w->DC.CursorMaxPos.x;
        return 0.0f;
    };
    const float without = content_right();
    t.app.save_error = "The download list could not be saved: Cannot create folder: Read-only file system";
    const float with = content_right();
    EXPECT_GE(with - without, ImGui::CalcTextSize(t.app.save_error->c_str()).x * 0.9f);
    t.app.save_error.reset();
    EXPECT_FLOAT_EQ(content_right(), without);
}

}  // namespace
}  // namespace ostrel
