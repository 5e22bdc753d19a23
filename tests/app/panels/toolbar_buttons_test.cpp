// The toolbar: when each button is enabled, what a click on the real button does to the state,
// the queue buttons on the queue the list shows, and the theme button.
#include "app/panels/toolbar.h"

#include "app/paint/painters.h"
#include "app/paint/theme_visuals.h"
#include "app/panels/main_window_frame.h"
#include "app/panels/menu_bar.h"
#include "app_fixture.h"
#include "i18n/tr.h"
#include "imgui_headless.h"

namespace ostrel {
namespace {

using namespace testing_app;
using S = DownloadStatus;

// Everything after "###" is the ImGui id, so the same id finds a button whatever its caption. The
// buttons are numbered by the value of their ToolbarIcon.
std::string button_id(ToolbarIcon icon) { return "###toolbar_button_" + std::to_string(static_cast<int>(icon)); }

// Sets English first so captions do not depend on an earlier test. draw renders the whole main
// window, so each press goes through the real layout and its enabled checks.
struct ToolbarFixture : ::testing::Test {
    ToolbarFixture() { set_persian_ui(false); }
    HeadlessImGui ui;
    FakeHost host;
    AppState app;
    std::function<void()> draw = [this] { draw_main_window(app, host); };

    // Clicks the toolbar button; false when it could not be found.
    bool press(ToolbarIcon icon) { return ui.click("##toolbar_panel", button_id(icon), draw); }
};

TEST(Toolbar, EnabledStatesComeFromSelectionRunningDownloadsAndTheShownQueue) {
    AppState app;
    add_record(app, 1, S::Stopped);
    add_record(app, 2, S::Complete, true, 3);
    // Neither download is Connecting or Downloading, so any_running stays false. queue_running
    // follows running_queues alone.
    app.running_queues = {0, 3};  // marked running, yet nothing runs
    ToolbarInputs in = toolbar_inputs(app);
    EXPECT_FALSE(in.has_selection);
    EXPECT_FALSE(in.any_running);
    EXPECT_TRUE(in.queue_running);  // the main queue while categories are shown
    // Dark is the theme of a fresh AppState.
    EXPECT_EQ(in.theme, Theme::Dark);

    struct Case {
        S status;
        bool running;
    };
    // Connecting and Downloading count as running; Error does not.
    for (const Case c : {Case{S::Connecting, true}, Case{S::Downloading, true}, Case{S::Error, false}}) {
        AppState a;
        add_record(a, 1, S::Stopped);
        add_record(a, 2, c.status);
        a.selection = {1};
        // The list shows queue 5, so the queue buttons look at queue 5.
        a.list_filter = ListFilter{ListFilter::Queue, kEveryCategory, 5};
        a.settings.theme = Theme::Light;
        const ToolbarInputs i = toolbar_inputs(a);
        EXPECT_EQ(i.any_running, c.running) << int(c.status);
        EXPECT_TRUE(i.has_selection);
        EXPECT_FALSE(i.queue_running);  // queue 5 is not in running_queues
        EXPECT_EQ(i.theme, Theme::Light);
    }
}

TEST_F(ToolbarFixture, DisabledButtonsDoNothing) {
    auto a = add_record(app, 1, S::Stopped);
    auto b = add_record(app, 2, S::Complete);
    app.running_queues = {0};
    for (ToolbarIcon icon : {ToolbarIcon::Resume, ToolbarIcon::Stop, ToolbarIcon::StopAll, ToolbarIcon::Delete})
        ASSERT_TRUE(press(icon)) << int(icon);
    EXPECT_EQ(a->snapshot().status, S::Stopped);
    EXPECT_FALSE(a->stop_requested.load());
    EXPECT_FALSE(b->stop_requested.load());
    // Nothing runs, so Stop All is disabled and the running set keeps queue 0.
    EXPECT_EQ(app.running_queues, (std::set<std::uint32_t>{0}));  // Stop All stays off while nothing runs
    EXPECT_FALSE(app.delete_confirm.has_value());
}

TEST_F(ToolbarFixture, SelectionButtonsAndStopAll) {
    auto a = add_record(app, 1, S::Downloading, true, 0);
    auto b = add_record(app, 2, S::Stopped);
    auto c = add_record(app, 3, S::Complete);
    app.running_queues = {0, 4};
    app.selection = {1, 3};
    // A leftover confirmation for download 2 with delete_files set: Delete must replace it
    // entirely.
    app.delete_confirm = DeleteConfirm{{2}, true};

    ASSERT_TRUE(press(ToolbarIcon::Delete));
    ASSERT_TRUE(app.delete_confirm.has_value());
    auto ids = app.delete_confirm->ids;
    // The order of the ids is not part of the contract, so they are sorted before comparing.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 3}));
    // A new confirmation starts without deleting files, even though the old one had it set.
    EXPECT_FALSE(app.delete_confirm->delete_files);

    ASSERT_TRUE(press(ToolbarIcon::Stop));
    // Stop requests a stop on every selected download, the Complete one included, and leaves
    // unselected b alone.
    EXPECT_TRUE(a->stop_requested.load());
    EXPECT_FALSE(b->stop_requested.load());
    EXPECT_TRUE(c->stop_requested.load());

    ASSERT_TRUE(press(ToolbarIcon::StopAll));  // enabled: download 1 is Downloading
    EXPECT_TRUE(app.running_queues.empty());
    // Stop All reaches b too, which was neither selected nor running.
    EXPECT_TRUE(b->stop_requested.load());
}

TEST_F(ToolbarFixture, QueueButtonsActOnTheShownQueue) {
    auto main_member = add_record(app, 1, S::Downloading, true, 0);
    auto q3_member = add_record(app, 2, S::Downloading, true, 3);
    app.settings.queues = {QueueDef{0, "Main download queue", {}}, QueueDef{3, "three", {}}};

    // A category is shown: the main queue.
    app.list_filter = ListFilter{ListFilter::Unfinished, 2, 3};
    ASSERT_TRUE(press(ToolbarIcon::Scheduler));
    // The Scheduler button opens on the shown queue, at tab 0.
    EXPECT_EQ(app.scheduler_state.queue_id, 0u);
    EXPECT_EQ(app.scheduler_state.tab, 0);
    ASSERT_TRUE(press(ToolbarIcon::StartQueue));
    EXPECT_EQ(app.running_queues, (std::set<std::uint32_t>{0}));
    // Now Start Queue is off and Stop Queue on.
    EXPECT_TRUE(toolbar_inputs(app).queue_running);
    // Start Queue is now disabled, so the second press leaves the set as it was.
    ASSERT_TRUE(press(ToolbarIcon::StartQueue));
    EXPECT_EQ(app.running_queues, (std::set<std::uint32_t>{0}));
    ASSERT_TRUE(press(ToolbarIcon::StopQueue));
    EXPECT_TRUE(app.running_queues.empty());
    EXPECT_TRUE(main_member->stop_requested.load());
    // Stop Queue requests a stop only on members of the shown queue; queue 3's member keeps
    // running.
    EXPECT_FALSE(q3_member->stop_requested.load());

    // Queue 3 is shown.
    app.list_filter = ListFilter{ListFilter::Queue, kEveryCategory, 3};
    ASSERT_TRUE(press(ToolbarIcon::StartQueue));
    EXPECT_EQ(app.running_queues, (std::set<std::uint32_t>{3}));
    // The scheduler now follows queue 3.
    ASSERT_TRUE(press(ToolbarIcon::Scheduler));
    EXPECT_EQ(app.scheduler_state.queue_id, 3u);
    ASSERT_TRUE(press(ToolbarIcon::StopQueue));
    EXPECT_TRUE(q3_member->stop_requested.load());
    EXPECT_TRUE(app.running_queues.empty());
}

TEST_F(ToolbarFixture, WindowButtons) {
    // The clipboard text has spaces around it and a trailing newline. Add trims them before
    // putting the address into the new-download window.
    host.clipboard = "  https://example.com/file.zip \n";
    ASSERT_TRUE(press(ToolbarIcon::Add));
    ASSERT_TRUE(app.add_url.has_value());
    EXPECT_EQ(*app.add_url, "https://example.com/file.zip");

    app.settings.connections = 5;
    // A stale draft on page 4 with default settings. Options must replace it with a copy of the
    // current settings, opened on page 0.
    app.options_draft = OptionsDraft{Settings{}, 4};
    ASSERT_TRUE(press(ToolbarIcon::Options));
    ASSERT_TRUE(app.options_draft.has_value());
    EXPECT_EQ(app.options_draft->page, 0);
    EXPECT_EQ(app.options_draft->settings.connections, 5u);

    ASSERT_TRUE(press(ToolbarIcon::Grabber));
    EXPECT_TRUE(app.grabber.has_value());
    ASSERT_TRUE(press(ToolbarIcon::TellAFriend));
    EXPECT_TRUE(app.tell_a_friend_open);
}

TEST_F(ToolbarFixture, ThemeButtonNamesTheOtherThemeAndSwitchesAtOnce) {
    // Applies Dark visuals first, so the style starts from a known state whatever ran before.
    theme_visuals(Theme::Dark, ImGui::GetStyle());
    // The caption names the theme a click will switch to.
    EXPECT_EQ(theme_button_caption(Theme::Dark), "Light");
    EXPECT_EQ(theme_button_caption(Theme::Light), "Dark");
    ASSERT_TRUE(press(ToolbarIcon::Theme));
    EXPECT_EQ(app.settings.theme, Theme::Light);
    const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    // The click restyles ImGui at once: the Light window background is plain white.
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(bg), IM_COL32(255, 255, 255, 255));
    ASSERT_TRUE(press(ToolbarIcon::Theme));
    EXPECT_EQ(app.settings.theme, Theme::Dark);
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[ImGuiCol_WindowBg]), IM_COL32(32, 36, 48, 255));
}

// At every width from the least window's (700 less the margins) the buttons stand apart in their
// order, each separator between its two neighbours; the theme button is at the right end while
// the row fits, else right after "Tell a Friend" with the row scrolling sideways.
TEST(ToolbarLayout, NoButtonOverlapsAnotherAtAnyWidth) {
    // Runs from the least window's toolbar width up to 1600, one pixel at a time.
    for (float width = 688.0f; width <= 1600.0f; width += 1.0f) {
        const ToolbarLayout l = toolbar_layout(width);
        // Each button starts at least one button width after the one before, so no two overlap.
        for (std::size_t i = 1; i < l.button_left.size(); ++i)
            ASSERT_GE(l.button_left[i], l.button_left[i - 1] + kToolbarButtonWidth)
                << "width " << width << " button " << i;
        // The first separator lies between buttons 4 and 5, and the second between 8 and 9. The
        // 0.5 margin lets a separator sit exactly on the right edge of a button.
        ASSERT_GT(l.separator_x[0], l.button_left[4] + kToolbarButtonWidth - 0.5f) << width;
        ASSERT_LT(l.separator_x[0], l.button_left[5]) << width;
        ASSERT_GT(l.separator_x[1], l.button_left[8] + kToolbarButtonWidth - 0.5f) << width;
        ASSERT_LT(l.separator_x[1], l.button_left[9]) << width;
        // The row ends at the right edge of the last button, the theme button at index 11.
        ASSERT_EQ(l.row_width, l.button_left[11] + kToolbarButtonWidth) << width;
        if (l.row_width <= width) {
            ASSERT_EQ(l.button_left[11], width - kToolbarButtonWidth) << width << ": the theme button at the right end";
        } else {
            // When the row overflows, the theme button follows "Tell a Friend" (index 10) with a
            // gap of at most 16.
            ASSERT_LE(l.button_left[11] - (l.button_left[10] + kToolbarButtonWidth), 16.0f) << width;
        }
    }
    EXPECT_GT(toolbar_layout(688.0f).row_width, 688.0f) << "the least window's row scrolls";
    // At 1048 the row fills the width exactly, with no slack and no scrolling.
    EXPECT_EQ(toolbar_layout(1048.0f).row_width, 1048.0f) << "the first window's row fits";
}

// In the least window every button can still be reached: the toolbar scrolls sideways and its
// scroll bar lies below the buttons, not over their captions.
TEST(ToolbarLayout, TheLeastWindowReachesEveryButton) {
    HeadlessImGui ui(700, 400);
    FakeHost host;
    AppState app;
    theme_visuals(Theme::Dark, ImGui::GetStyle());
    const std::function<void()> draw = [&] { draw_main_window(app, host); };
    ui.frame(draw);
    // A second frame, so the toolbar's scroll range and scroll bar are set from content laid out
    // in the frame before.
    ui.frame(draw);
    ImGuiWindow* toolbar = ui.window("##toolbar_panel");
    ASSERT_NE(toolbar, nullptr);
    EXPECT_GT(toolbar->ScrollMax.x, 0.0f);
    ASSERT_TRUE(toolbar->ScrollbarX);
    // The inner rect leaves out the horizontal scroll bar. Keeping at least 62 pixels means the
    // bar sits below the buttons.
    EXPECT_GE(toolbar->InnerRect.GetHeight(), 62.0f) << "the scroll bar covers the buttons";
    // Scrolled to its end: the last buttons answer clicks.
    ImGui::SetScrollX(toolbar, toolbar->ScrollMax.x);
    // Only after scrolling to the end can these right-hand buttons be clicked.
    ASSERT_TRUE(ui.click("##toolbar_panel", button_id(ToolbarIcon::Grabber), draw));
    EXPECT_TRUE(app.grabber.has_value());
    ASSERT_TRUE(ui.click("##toolbar_panel", button_id(ToolbarIcon::TellAFriend), draw));
    EXPECT_TRUE(app.tell_a_friend_open);
    ASSERT_TRUE(ui.click("##toolbar_panel", button_id(ToolbarIcon::Theme), draw));
    EXPECT_EQ(app.settings.theme, Theme::Light);
}

// The colours of the vertices a drawing added to the current window's draw list.
std::vector<ImU32> colours_added(const std::function<void()>& drawing) {
    // Notes the vertex count before drawing and collects only the colours of the vertices added
    // after it. It must run between a window's Begin and End.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const int first = dl->VtxBuffer.Size;
    drawing();
    std::vector<ImU32> out;
    for (int i = first; i < dl->VtxBuffer.Size; ++i) out.push_back(dl->VtxBuffer[i].col);
    return out;
}

bool has(const std::vector<ImU32>& v, ImU32 c) { return std::find(v.begin(), v.end(), c) != v.end(); }

TEST(ToolbarButton, DisabledButtonFadesNeverHighlightsAndNeverClicks) {
    set_persian_ui(false);
    HeadlessImGui ui;
    struct Case {
        bool enabled;
        bool light;
        // The colours expected for each case: the hover fill, the caption text, the icon outline
        // and its translucent tint.
        ImU32 hover_fill, caption, outline, tint;
    };
    // A disabled caption is the same grey in both themes. A disabled outline becomes a faded
    // colour that depends on the theme, while the tint stays the same.
    const Case cases[] = {
        {true, true, IM_COL32(220, 235, 252, 255), IM_COL32(40, 50, 70, 255), IM_COL32(255, 70, 70, 255),
         IM_COL32(255, 70, 70, 20)},
        {true, false, IM_COL32(45, 55, 75, 255), IM_COL32(200, 210, 230, 255), IM_COL32(255, 70, 70, 255),
         IM_COL32(255, 70, 70, 20)},
        {false, true, IM_COL32(220, 235, 252, 255), IM_COL32(130, 130, 130, 255), IM_COL32(241, 185, 185, 255),
         IM_COL32(255, 70, 70, 20)},
        {false, false, IM_COL32(45, 55, 75, 255), IM_COL32(130, 130, 130, 255), IM_COL32(118, 66, 77, 255),
         IM_COL32(255, 70, 70, 20)},
    };
    for (const Case& c : cases) {
        int clicks = 0;
        std::vector<ImU32> colours;
        auto draw = [&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(200, 120));
            ImGui::Begin("Button probe");
            colours = colours_added([&] {
                if (toolbar_button(ToolbarIcon::Stop, "Stop", c.enabled, c.light)) ++clicks;
            });
            ImGui::End();
        };
        // Presses and releases over the button. The following frame keeps the mouse there, so an
        // enabled button draws its hover fill.
        ui.click_at(ImVec2(40, 40), draw);  // over the button
        ui.frame(draw);                     // still hovered
        // An enabled button reports its click exactly once; a disabled one never does.
        EXPECT_EQ(clicks, c.enabled ? 1 : 0);
        // A disabled button draws no hover fill, even under the mouse.
        EXPECT_EQ(has(colours, c.hover_fill), c.enabled) << c.enabled << c.light;
        EXPECT_TRUE(has(colours, c.caption));
        EXPECT_TRUE(has(colours, c.outline));
        EXPECT_TRUE(has(colours, c.tint));  // tints never fade
    }
}

}  // namespace
}  // namespace ostrel
