// Pictures of the category tree with the status bar, and of the queue and scheduler windows, in
// both themes and in Persian. Each picture is also checked where a colour must stand.
#include <imgui.h>

#include "app/core/app_state.h"
#include "app/panels/panels.h"
#include "app/windows/windows.h"
#include "gui/ui_shot.h"
#include "i18n/tr.h"

namespace ostrel::testing_app {
namespace {

using S = DownloadStatus;

ImVec4 rgb(int r, int g, int b) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); }

void add(AppState& app, std::uint64_t id, S st, const char* name, std::optional<std::uint64_t> size, Category cat,
         bool in_queue = false, std::uint32_t queue = 0, double speed = 0.0) {
    Download d;
    d.id = id;
    d.file_name = name;
    d.status = st;
    d.size = size;
    d.category = cat;
    d.in_queue = in_queue;
    d.queue_id = queue;
    d.speed = speed;
    if (size) d.parts = {Part{0, *size, st == S::Complete ? *size : *size / 3, "", 0}};
    app.downloads.push_back(std::make_shared<SharedDownload>(std::move(d)));
}

void fill(AppState& app, Theme theme) {
    app.settings.theme = theme;
    app.settings.queues = {QueueDef{0, "Main download queue", {}}, QueueDef{1, "Night", {}}};
    add(app, 1, S::Complete, "setup.exe", 50u << 20, Category::Programs);
    add(app, 2, S::Downloading, "movie.mkv", 700u << 20, Category::Video, true, 0, 1.5 * 1048576);
    add(app, 3, S::Stopped, "album.zip", std::nullopt, Category::Compressed, true, 1);
    add(app, 4, S::Error, "paper.pdf", 2u << 20, Category::Documents);
    app.running_queues = {0};
    app.list_filter = ListFilter{ListFilter::Finished, kEveryCategory, 0};
    app.tree_expanded = {true, false, true, true};
    app.size_column = std::make_pair(520.0f, 90.0f);
}

// The tree and the status bar placed as the main window places them.
void draw_panels(AppState& app, float width, float height) {
    const bool light = app.settings.theme == Theme::Light;
    const ImGuiWindowFlags fixed = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
    const float bar = 28.0f;
    ImGui::SetNextWindowPos(ImVec2(0, height - bar));
    ImGui::SetNextWindowSize(ImVec2(width, bar));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, light ? rgb(235, 240, 250) : rgb(20, 24, 34));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 3));
    ImGui::Begin("status", nullptr, fixed);
    draw_status_bar(app);
    ImGui::End();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();

    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(200, height - bar));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, light ? rgb(255, 255, 255) : rgb(22, 26, 35));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("tree", nullptr, fixed);
    draw_category_tree(app);
    ImGui::End();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
}

// Whether some pixel of the picture inside the rectangle has this colour, give or take the
// blending of text edges.
bool has_colour(const UiShot& ui, std::uint32_t colour, int x0, int y0, int x1, int y1, int slack = 0) {
    const auto near = [&](std::uint32_t p, int shift) {
        const int a = int((p >> shift) & 0xFF), b = int((colour >> shift) & 0xFF);
        return a - b <= slack && b - a <= slack;
    };
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::uint32_t p = ui.pixel(x, y);
            if (near(p, 16) && near(p, 8) && near(p, 0)) return true;
        }
    return false;
}

struct Look {
    Theme theme;
    bool persian;
    const char* name;
};
const Look kLooks[] = {{Theme::Light, false, "light"}, {Theme::Dark, false, "dark"}, {Theme::Light, true, "persian"}};

TEST(TreeShots, TreeAndStatusBar) {
    if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
    for (const Look& look : kLooks) {
        UiShot ui;
        ASSERT_TRUE(ui.open(900, 560, look.theme));
        set_persian_ui(look.persian);
        AppState app;
        fill(app, look.theme);
        app.fonts = ui.fonts;
        const std::string path = ui.shot(std::string("tree_panels_") + look.name, [&] { draw_panels(app, 900, 560); });
        set_persian_ui(false);
        ASSERT_FALSE(path.empty());
        const bool light = look.theme == Theme::Light;
        // "Finished" (the third root row) is selected: its fill is across the panel.
        ImGuiWindow* tree = ImGui::FindWindowByName("tree");
        ASSERT_NE(tree, nullptr);
        ASSERT_EQ(app.queue_drop_targets.size(), 2u);
        const auto& main_queue = app.queue_drop_targets[0].second;
        // Rows run up from the main queue: Queues, Grabber projects, then the five categories
        // under Finished, then Finished itself.
        const float finished_mid = main_queue[1] - 22.0f * 8 + 11.0f;
        EXPECT_EQ(ui.pixel(150, static_cast<int>(finished_mid)), light ? 0xCCE4F7u : 0x005AA0u) << look.name;
        // The queue rows' folders are blue, 16 points further right than the root folders.
        const int qy = static_cast<int>((main_queue[1] + main_queue[3]) / 2);
        EXPECT_EQ(ui.pixel(static_cast<int>(main_queue[0]) + 18 + 16 + 8, qy + 2), 0x5096DCu) << look.name;
        EXPECT_NE(ui.pixel(static_cast<int>(main_queue[0]) + 18 + 2, qy + 2), 0x5096DCu) << look.name;
        // The running queue's note in the highlight colour, right of the status bar's start.
        EXPECT_TRUE(has_colour(ui, light ? 0x1EA064u : 0x00BE78u, 6, 535, 900, 556, 24)) << look.name;
    }
}

TEST(TreeShots, QueueAndSchedulerWindows) {
    if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
    for (const Look& look : kLooks) {
        UiShot ui;
        ASSERT_TRUE(ui.open(900, 560, look.theme));
        set_persian_ui(look.persian);
        AppState app;
        fill(app, look.theme);
        app.fonts = ui.fonts;
        const std::string suffix = look.name;

        app.queue_pick = QueuePickState{{3}, 1};
        EXPECT_FALSE(ui.shot("tree_add_to_queue_" + suffix, [&] { show_add_to_queue_window(app); }).empty());
        EXPECT_NE(ImGui::FindWindowByName("###add_to_queue"), nullptr);
        app.queue_pick.reset();

        app.queue_name = QueueNameState{1, 1, "Night"};
        EXPECT_FALSE(ui.shot("tree_rename_queue_" + suffix, [&] { show_queue_name_window(app); }).empty());
        EXPECT_NE(ImGui::FindWindowByName("Rename queue"), nullptr);
        app.queue_name.reset();

        // A time that is not HH:MM shows its hint in red.
        app.settings.stop_at = "25:00";
        app.scheduler_state = SchedulerWindowState{0, 0};
        EXPECT_FALSE(ui.shot("tree_scheduler_times_" + suffix, [&] { show_scheduler_window(app); }).empty());
        ImGuiWindow* w = ImGui::FindWindowByName("###scheduler");
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(has_colour(ui, 0xFF0000u, static_cast<int>(w->Pos.x), static_cast<int>(w->Pos.y),
                               static_cast<int>(std::min(w->Pos.x + w->Size.x, 900.0f)),
                               static_cast<int>(std::min(w->Pos.y + w->Size.y, 560.0f)), 40))
            << look.name;

        app.scheduler_state = SchedulerWindowState{0, 1};
        app.queue_file_selected = 2;
        EXPECT_FALSE(ui.shot("tree_scheduler_files_" + suffix, [&] { show_scheduler_window(app); }).empty());
        set_persian_ui(false);
    }
}

}  // namespace
}  // namespace ostrel::testing_app
