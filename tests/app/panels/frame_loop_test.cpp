// The frame loop's pacing with the real interface: an injected clock, synthetic input, and the
// pacer deciding when the next frame comes. A quick click (press and release in one batch, as a
// touchpad tap or xdotool sends them) must show its whole effect in the frames right after it,
// and the loop must then go back to waiting.
#include <imgui.h>
#include <imgui_internal.h>

#include "app/core/frame_pacer.h"
#include "app/paint/frame_picture.h"
#include "app/paint/toolbar_icon.h"
#include "app/panels/download_table.h"
#include "app/panels/main_window_frame.h"
#include "app_fixture.h"
#include "imgui_headless.h"

namespace ostrel {
namespace {

using namespace testing_app;
using namespace std::chrono_literals;
using S = DownloadStatus;

// The test host hands the frame logic's repaint requests to the pacer, on the injected clock.
class PacedHost : public FakeHost {
public:
    PacedHost(FramePacer& pacer, ManualClock& clock) : pacer_(pacer), clock_(clock) {}
    void request_repaint_after(std::chrono::milliseconds d) override { pacer_.request_by(clock_.now + d); }

private:
    FramePacer& pacer_;
    ManualClock& clock_;
};

class FrameLoop : public ::testing::Test {
protected:
    void SetUp() override {
        app.clock = clock.clock();
        app.fonts = ui.fonts;
        app.settings.watch_clipboard = false;
        add_record(app, 1, S::Stopped);
        add_record(app, 2, S::Complete);
        frame();
        wait_after_settling();
    }

    // One frame as the host draws it, at the clock's time.
    void frame() {
        ui.frame([&] { main_window_frame(app, host); });
        FrameReport report = interface_activity();
        const std::uint64_t picture = picture_fingerprint(ImGui::GetDrawData());
        report.picture_changed = picture != last_picture;
        last_picture = picture;
        pacer.frame_done(clock.now, report);
        ++frames;
    }

    // Input has arrived: the loop wakes and draws at once.
    void input_frame() { frame(); }

    // Runs the frames that follow at once, each at the time the pacer gives, until it would wait
    // longer than a follow-up; returns that wait.
    std::chrono::nanoseconds wait_after_settling() {
        for (int i = 0; i < 300; ++i) {
            const auto due = pacer.next_frame();
            if (due - clock.now > FramePacer::kFollowUp) return due - clock.now;
            if (due > clock.now) clock.now = due;
            frame();
        }
        ADD_FAILURE() << "the frames never stopped";
        return {};
    }

    // A quick click: pressed and released between two frames. The host's toolkit keeps the
    // press for one frame and shows the release in the next.
    std::chrono::nanoseconds quick_click(ImVec2 at, int button) {
        ui.io().MousePos = at;
        input_frame();  // the pointer arrived there first
        wait_after_settling();
        ui.io().MouseDown[button] = true;
        input_frame();
        ui.io().MouseDown[button] = false;
        return wait_after_settling();
    }

    // The window is drawn, shown (not in a measuring frame) and stays exactly where and as large
    // as it is in one more frame.
    void expect_complete(ImGuiWindow* w, const char* what) {
        ASSERT_NE(w, nullptr) << what << " is not open";
        EXPECT_TRUE(w->Active) << what;
        EXPECT_EQ(w->HiddenFramesCannotSkipItems, 0) << what << " is still hidden";
        EXPECT_EQ(w->HiddenFramesCanSkipItems, 0) << what << " is still hidden";
        const ImVec2 pos = w->Pos, size = w->Size;
        const std::uint64_t picture = last_picture;
        frame();
        EXPECT_EQ(w->Pos.x, pos.x) << what << " moved";
        EXPECT_EQ(w->Pos.y, pos.y) << what << " moved";
        EXPECT_EQ(w->Size.x, size.x) << what << " changed its size";
        EXPECT_EQ(w->Size.y, size.y) << what << " changed its size";
        EXPECT_EQ(last_picture, picture) << "the picture still changed after the loop went back to waiting";
    }

    ImGuiWindow* open_popup() {
        const ImGuiContext& g = *ImGui::GetCurrentContext();
        return g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
    }

    // The centre of the list's first row.
    ImVec2 first_row() {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && std::string_view(w->Name).find("##downloads") != std::string_view::npos)
                return ImVec2(w->InnerRect.Min.x + 150.0f, w->InnerRect.Min.y + 22.0f + 10.0f);
        ADD_FAILURE() << "no download table";
        return {};
    }

    HeadlessImGui ui{1060, 640};
    ManualClock clock;
    FramePacer pacer;
    PacedHost host{pacer, clock};
    AppState app;
    std::uint64_t last_picture = 0;
    int frames = 0;
};

TEST_F(FrameLoop, RowMenuOfAQuickRightClickIsCompleteBeforeTheLoopWaitsAgain) {
    const int before = frames;
    const auto wait = quick_click(first_row(), ImGuiMouseButton_Right);
    expect_complete(open_popup(), "the row menu");
    ASSERT_TRUE(app.row_menu_id.has_value());
    EXPECT_EQ(*app.row_menu_id, 1u);
    // Back to waiting for the frame logic's next deadline (nothing is downloading: 1 s).
    EXPECT_GE(wait, 250ms);
    EXPECT_LT(frames - before, 40) << "the loop kept drawing";
}

TEST_F(FrameLoop, AddressWindowAndMenuOfAQuickClickAreComplete) {
    ImGuiWindow* toolbar = ui.window("##toolbar_panel");
    ASSERT_NE(toolbar, nullptr);
    const auto at = ui.find_item(
        "##toolbar_panel",
        HeadlessImGui::item_id(toolbar, "###toolbar_button_" + std::to_string(static_cast<int>(ToolbarIcon::Add))),
        [&] { main_window_frame(app, host); });
    ASSERT_TRUE(at.has_value());
    wait_after_settling();
    const auto wait = quick_click(*at, ImGuiMouseButton_Left);
    ASSERT_TRUE(app.add_url.has_value());
    ImGuiWindow* w = ui.window("###add_url");
    expect_complete(w, "the address window");
    // Centred on the main window, with its own size.
    EXPECT_NEAR(w->Pos.x + w->Size.x / 2, 530.0f, 1.0f);
    EXPECT_NEAR(w->Pos.y + w->Size.y / 2, 320.0f, 1.0f);
    EXPECT_GE(wait, 100ms) << "a focused text field is redrawn for its cursor, not continuously";

    // A menu of the menu bar.
    app.add_url.reset();
    wait_after_settling();
    quick_click(ImVec2(20, 10), ImGuiMouseButton_Left);
    expect_complete(open_popup(), "the Tasks menu");
}

// A click on a row (plain, Ctrl, Shift, double) or on a tree arrow changes the state after the
// rows are drawn, so the frame that takes the release still shows the old picture: the next
// frame must follow at once and show the change, and the loop must then go back to waiting.
TEST_F(FrameLoop, RowClicksAndTreeArrowsShowInTheFrameAfterTheClick) {
    add_record(app, 3, S::Stopped);
    wait_after_settling();
    const float pitch = kRowHeight + ImGui::GetStyle().ItemSpacing.y;
    const ImVec2 row1 = first_row(), row3(row1.x, row1.y + 2 * pitch);
    ImGuiWindow* tree = ui.window("##category_tree_panel");
    ASSERT_NE(tree, nullptr);
    const auto unfinished_arrow = ui.find_item("##category_tree_panel",
                                               ImHashStr("##tree_row", 0, ImHashStr("Unfinished", 0, tree->ID)),
                                               [&] { main_window_frame(app, host); });
    ASSERT_TRUE(unfinished_arrow.has_value());
    wait_after_settling();

    struct Case {
        const char* what;
        std::function<void()> before;  // the state the click starts from
        ImVec2 at;
        bool ctrl = false, shift = false;
        int clicks = 1;
        std::function<bool()> done;  // the click's effect on the state
    };
    const std::vector<Case> cases = {
        {"a click on a row", [&] { app.selection.clear(); }, row1, false, false, 1,
         [&] { return app.selection == std::set<std::uint64_t>{1}; }},
        {"a Ctrl click", [&] { app.selection = {1}; }, row3, true, false, 1,
         [&] {
             return app.selection == std::set<std::uint64_t>{1, 3};
         }},
        {"a Shift click", [&] { app.selection = {1}, app.range_anchor = 1; }, row3, false, true, 1,
         [&] {
             return app.selection == std::set<std::uint64_t>{1, 2, 3};
         }},
        {"a double click", [&] { app.selection.clear(), app.progress_windows.clear(); }, row1, false, false, 2,
         [&] { return app.progress_windows == std::vector<std::uint64_t>{1}; }},
        {"a tree arrow", [&] { app.tree_expanded[1] = false; }, *unfinished_arrow, false, false, 1,
         [&] { return app.tree_expanded[1]; }},
    };
    for (const Case& c : cases) {
        c.before();
        // A second apart, as a person clicks: no two cases make a double click.
        ui.io().DeltaTime = 1.0f;
        ui.io().MousePos = c.at;
        input_frame();
        ui.io().DeltaTime = 1.0f / 60.0f;
        wait_after_settling();
        ui.io().KeyCtrl = c.ctrl;
        ui.io().KeyShift = c.shift;
        for (int n = 0; n < c.clicks; ++n) {
            // Pressed and released between two frames, as a quick click arrives.
            ui.io().MouseDown[ImGuiMouseButton_Left] = true;
            input_frame();
            ui.io().MouseDown[ImGuiMouseButton_Left] = false;
            input_frame();
        }
        ui.io().KeyCtrl = ui.io().KeyShift = false;
        EXPECT_TRUE(c.done()) << c.what << ": the click was not taken";
        const std::uint64_t taken = last_picture;
        const auto due = pacer.next_frame();
        EXPECT_LE(due - clock.now, FramePacer::kFollowUp) << c.what << ": the loop waits before showing the click";
        clock.now = std::max(clock.now, due);
        frame();
        EXPECT_NE(last_picture, taken) << c.what << ": the frame after the click does not show it";
        EXPECT_GE(wait_after_settling(), 250ms) << c.what << ": the loop kept drawing";
        app.progress_windows.clear();
        wait_after_settling();
    }
}

// A window closed with the cross of its title bar, then at once a tap on a row: the tap selects
// the row like any other.
TEST_F(FrameLoop, ARowTapRightAfterAWindowWasClosedByItsCrossIsTaken) {
    for (const char* which : {"###about", "###tell_a_friend", "###properties"}) {
        app.selection.clear();
        app.about_open = std::string_view(which) == "###about";
        app.tell_a_friend_open = std::string_view(which) == "###tell_a_friend";
        if (std::string_view(which) == "###properties") app.properties_id = 2;
        input_frame();
        wait_after_settling();
        ImGuiWindow* w = ui.window(which);
        ASSERT_NE(w, nullptr) << which;
        // The cross: at the right end of the title bar.
        const ImRect title = w->TitleBarRect();
        const ImVec2 cross(title.Max.x - ImGui::GetStyle().FramePadding.x - ImGui::GetFontSize() * 0.5f,
                           (title.Min.y + title.Max.y) * 0.5f);
        quick_click(cross, ImGuiMouseButton_Left);
        EXPECT_EQ(ui.window(which), nullptr) << which << " is still open";
        const ImVec2 row = first_row();
        ui.io().MousePos = row;
        ui.io().MouseDown[ImGuiMouseButton_Left] = true;
        input_frame();
        ui.io().MouseDown[ImGuiMouseButton_Left] = false;
        input_frame();
        wait_after_settling();
        EXPECT_EQ(app.selection, std::set<std::uint64_t>{1}) << "the tap after closing " << which << " was lost";
        app.properties_id.reset();
    }
}

TEST_F(FrameLoop, IdleLoopWaitsForTheDeadlineAndDrawsNothingNew) {
    // No input: each frame comes at the frame logic's deadline and the picture stays the same.
    for (int i = 0; i < 5; ++i) {
        const auto due = pacer.next_frame();
        EXPECT_EQ(due - clock.now, 1000ms);
        clock.now = due;
        const std::uint64_t picture = last_picture;
        frame();
        EXPECT_EQ(last_picture, picture);
    }
    // A running download: four frames a second.
    {
        auto h = find_download(app, 1);
        std::lock_guard lk(h->download_mutex);
        h->download.status = S::Downloading;
    }
    note_records_touched(app);  // as the user's start would
    clock.now = pacer.next_frame();
    frame();
    const auto wait = wait_after_settling();
    EXPECT_EQ(wait, 250ms);
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

using namespace testing_app;

// The host reads the keys the way the program does, from the ImGui frame.
class KeyHost : public FakeHost {
public:
    FrameKeys keys() override { return read_frame_keys(); }
};

TEST(ListShortcuts, CtrlAActsOnTheListOnlyWhileNoWindowHasTheFocus) {
    HeadlessImGui ui(1060, 640);
    AppState app;
    app.fonts = ui.fonts;
    app.settings.watch_clipboard = false;
    KeyHost host;
    add_record(app, 1, DownloadStatus::Stopped);
    add_record(app, 2, DownloadStatus::Stopped);
    auto draw = [&] { main_window_frame(app, host); };
    auto ctrl_a = [&] {
        ui.io().KeyCtrl = true;
        ui.io().KeysDown['A'] = true;
        ui.frame(draw);
        ui.io().KeysDown['A'] = false;
        ui.io().KeyCtrl = false;
        ui.frame(draw);
    };
    ui.frame(draw);
    // Options open and clicked into (on its title bar): Ctrl+A leaves the list alone.
    app.options_draft = OptionsDraft{app.settings, 0, std::nullopt};
    ui.frame(draw);
    ui.frame(draw);
    ImGuiWindow* options = ui.window("###Options");
    ASSERT_NE(options, nullptr);
    ui.click_at(ImVec2(options->Pos.x + 60, options->Pos.y + 8), draw);
    ASSERT_EQ(ImGui::GetCurrentContext()->NavWindow, options);
    ctrl_a();
    EXPECT_TRUE(app.selection.empty());
    // Back in the list (a click on its empty part): Ctrl+A selects every row.
    app.options_draft.reset();
    ui.frame(draw);
    ui.click_at(ImVec2(600, 500), draw);
    ctrl_a();
    EXPECT_EQ(app.selection, (std::set<std::uint64_t>{1, 2}));
}

}  // namespace
}  // namespace ostrel
