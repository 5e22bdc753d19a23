// The "Scheduler" window: which times it edits, its buttons, and the order of a queue's files.
#include "app/windows/scheduler_window.h"

#include "app/windows/windows.h"
#include "app_fixture.h"
#include "i18n/tr.h"
#include "imgui_headless.h"

namespace ostrel {
namespace {

using namespace testing_app;
using S = DownloadStatus;
using A = SchedulerResult::FilesAction;

// order() lists the ids in the order of app.downloads, which the move actions rearrange. act()
// applies one files action for queue q, with q also as the chosen queue and tab 1.
struct SchedFixture {
    AppState app;
    FakeHost host;
    fs::path dir = make_temp_dir();
    SchedFixture() {
        app.settings.queues = {QueueDef{0, "Main download queue", {}}, QueueDef{1, "One", {}}, QueueDef{2, "Two", {}}};
        app.state_path = dir / "downloads.json";
    }
    ~SchedFixture() { remove_after_saves(app, dir); }

    std::vector<std::uint64_t> order() const {
        std::vector<std::uint64_t> ids;
        for (const auto& h : app.downloads) ids.push_back(h->snapshot().id);
        return ids;
    }
    void act(std::uint32_t q, A action, std::uint64_t id) {
        SchedulerResult r;
        r.files_action = action;
        r.files_id = id;
        apply_scheduler_result(app, q, r, q, 1);
    }
};

// A hint is needed unless the text, with spaces around it ignored, is HH:MM with hours 00–23 and
// minutes 00–59. So "8:00", seconds and an empty text all need one.
TEST(SchedulerWindow, TimeHint) {
    struct Case {
        const char* text;
        bool hint;
    };
    const Case cases[] = {{"08:00", false}, {" 23:59 ", false}, {"24:00", true}, {"12:60", true},
                          {"8:00", true},   {"ab:cd", true},    {"", true},      {"08:00:00", true}};
    for (const auto& c : cases) EXPECT_EQ(time_needs_hint(c.text), c.hint) << c.text;
}

// The fields point into queue 4's own schedule, and a time is kept as typed. The settings' own
// start fields keep their defaults.
TEST(SchedulerWindow, ScheduleFieldsOfEachQueue) {
    Settings s;
    s.queues = {QueueDef{0, "Main download queue", {}}, QueueDef{4, "Four", {}}};
    *schedule_fields(s, 4).start_enabled = true;
    *schedule_fields(s, 4).start_at = "9:7";
    EXPECT_TRUE(s.queues[1].schedule.start_at_enabled);
    EXPECT_EQ(s.queues[1].schedule.start_at, "9:7");  // kept as typed
    EXPECT_FALSE(s.start_at_enabled);
    EXPECT_EQ(s.start_at, "02:00");
    // The main queue, and a queue deleted while chosen, edit the settings' own fields.
    for (std::uint32_t q : {0u, 9u}) {
        const ScheduleFields f = schedule_fields(s, q);
        EXPECT_EQ(f.stop_at, &s.stop_at) << q;
        EXPECT_EQ(f.stop_enabled, &s.stop_at_enabled) << q;
        EXPECT_EQ(f.start_at, &s.start_at) << q;
    }
}

// A move swaps with the nearest member of the same queue and skips everything else. Queue 1's
// members in order are 1, 4 and 5, since 3 has left it. MoveDown of 1 jumps over 2 and 3 and swaps
// with 4, giving {4, 2, 3, 1, 5}. MoveUp of 5 then swaps it with 1. A first member moving up, a
// last member moving down, an id from another queue and a missing id change nothing.
TEST(SchedulerWindow, MovesSwapQueueMembersOnly) {
    SchedFixture t;
    add_record(t.app, 1, S::Stopped, true, 1);
    add_record(t.app, 2, S::Stopped, true, 2);
    add_record(t.app, 3, S::Stopped, false, 1);  // was in queue 1, not any more
    add_record(t.app, 4, S::Complete, true, 1);
    add_record(t.app, 5, S::Stopped, true, 1);

    struct Case {
        A action;
        std::uint64_t id;
        std::vector<std::uint64_t> after;
    };
    const Case cases[] = {
        {A::MoveUp, 1, {1, 2, 3, 4, 5}},                                       // first member: nothing
        {A::MoveDown, 5, {1, 2, 3, 4, 5}},                                     // last member: nothing
        {A::MoveDown, 1, {4, 2, 3, 1, 5}},                                     // over the others, to the next member
        {A::MoveUp, 5, {4, 2, 3, 5, 1}},   {A::MoveDown, 2, {4, 2, 3, 5, 1}},  // not in this queue
        {A::MoveUp, 77, {4, 2, 3, 5, 1}},                                      // gone
    };
    for (const auto& c : cases) {
        t.act(1, c.action, c.id);
        EXPECT_EQ(t.order(), c.after) << int(c.action) << " " << c.id;
    }
    // Removing 5 takes it out of the queue but keeps its queue_id and its place in the list.
    t.act(1, A::Remove, 5);
    const auto removed = find_download(t.app, 5)->snapshot();
    EXPECT_FALSE(removed.in_queue);
    EXPECT_EQ(removed.queue_id, 1u);
    EXPECT_EQ(t.order(), (std::vector<std::uint64_t>{4, 2, 3, 5, 1}));
    EXPECT_EQ(t.app.scheduler_state.tab, 1);
    EXPECT_FALSE(state_file_written(t.app));  // moves are saved later
}

TEST(SchedulerWindow, StartStopAndClose) {
    SchedFixture t;
    auto member = add_record(t.app, 1, S::Downloading, true, 2);
    SchedulerResult r;
    r.start_now = true;
    // Here the queue that is acted on is 2, while the chosen queue (1) and the tab (0) are what
    // scheduler_state records.
    apply_scheduler_result(t.app, 2, r, 1, 0);
    EXPECT_EQ(t.app.running_queues, (std::set<std::uint32_t>{2}));
    EXPECT_EQ(t.app.scheduler_state.queue_id, 1u);  // the queue chosen in this frame
    EXPECT_EQ(t.app.scheduler_state.tab, 0);

    r = {};
    r.stop = true;
    // Stopping queue 2 removes it from running_queues and requests a stop of its downloading
    // member.
    apply_scheduler_result(t.app, 2, r, 2, 0);
    EXPECT_TRUE(t.app.running_queues.empty());
    EXPECT_TRUE(member->stop_requested.load());

    r = {};
    r.open = false;
    // Closing sets the tab to 2 and writes the state file.
    apply_scheduler_result(t.app, 2, r, 2, 1);
    EXPECT_EQ(t.app.scheduler_state.tab, 2);
    EXPECT_TRUE(state_file_written(t.app));
}

// max_at_once is stored as 99 and brought down to 20 on the first frame. The start checkbox edits
// the chosen queue 1, not the settings' own fields, until the main queue is chosen on the left.
TEST(SchedulerWindowDrawing, EditsTheChosenQueueAndStartsIt) {
    SchedFixture t;
    HeadlessImGui ui;
    t.app.scheduler_state = SchedulerWindowState{1, 0};
    t.app.settings.max_at_once = 99;  // out of range in the file: brought into range when shown
    auto draw = [&] { show_scheduler_window(t.app); };
    ui.frame(draw);
    ImGuiWindow* w = ui.window("###scheduler");
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->Size.x, 680.0f);
    EXPECT_EQ(t.app.settings.max_at_once, 20u);

    ASSERT_TRUE(ui.click("###scheduler", "###start_at_on", draw));
    EXPECT_TRUE(t.app.settings.queues[1].schedule.start_at_enabled);
    EXPECT_FALSE(t.app.settings.start_at_enabled);

    ASSERT_TRUE(ui.click("###scheduler", "###start_now", draw));
    EXPECT_EQ(t.app.running_queues, (std::set<std::uint32_t>{1}));

    // Choosing the main queue on the left.
    ASSERT_TRUE(ui.click("###scheduler", "Main download queue##queue0", draw));
    EXPECT_EQ(t.app.scheduler_state.queue_id, 0u);
    ASSERT_TRUE(ui.click("###scheduler", "###start_at_on", draw));
    EXPECT_TRUE(t.app.settings.start_at_enabled);
}

// The selected id 2 belongs to queue 2 and is not shown in queue 1's list, so move_down does
// nothing. With 1 selected, move_down swaps it with 3, the next member of queue 1. After the
// removal the selection id is kept, but move_up finds no shown row for it.
TEST(SchedulerWindowDrawing, FileButtonsNeedAShownSelection) {
    SchedFixture t;
    HeadlessImGui ui;
    add_record(t.app, 1, S::Stopped, true, 1);
    add_record(t.app, 2, S::Stopped, true, 2);
    add_record(t.app, 3, S::Stopped, true, 1);
    t.app.scheduler_state = SchedulerWindowState{1, 1};
    t.app.queue_file_selected = 2;  // in another queue: not shown here
    auto draw = [&] { show_scheduler_window(t.app); };
    ui.click("###scheduler", "###move_down", draw);
    EXPECT_EQ(t.order(), (std::vector<std::uint64_t>{1, 2, 3}));

    t.app.queue_file_selected = 1;
    ASSERT_TRUE(ui.click("###scheduler", "###move_down", draw));
    EXPECT_EQ(t.order(), (std::vector<std::uint64_t>{3, 2, 1}));
    ASSERT_TRUE(ui.click("###scheduler", "###remove_from_queue", draw));
    EXPECT_FALSE(find_download(t.app, 1)->snapshot().in_queue);
    EXPECT_EQ(t.app.queue_file_selected, 1u);  // kept, but no row matches it any more
    ui.click("###scheduler", "###move_up", draw);
    EXPECT_EQ(t.order(), (std::vector<std::uint64_t>{3, 2, 1}));

    // The "Scheduling" tab from the tab row.
    ASSERT_TRUE(ui.click("###scheduler", "###tab_scheduling", draw));
    EXPECT_EQ(t.app.scheduler_state.tab, 0);
}

// "#CLOSE" is the id of ImGui's title-bar close button. Clicking it sets the tab to 2 and saves,
// and no window is drawn on the next frame.
TEST(SchedulerWindowDrawing, CloseButtonClosesAndSaves) {
    SchedFixture t;
    HeadlessImGui ui;
    t.app.scheduler_state = SchedulerWindowState{0, 0};
    auto draw = [&] { show_scheduler_window(t.app); };
    ui.frame(draw);
    ImGuiWindow* w = ui.window("###scheduler");
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(ui.click("###scheduler", "#CLOSE", draw));
    EXPECT_EQ(t.app.scheduler_state.tab, 2);
    EXPECT_TRUE(state_file_written(t.app));
    ui.frame(draw);
    EXPECT_EQ(ui.window("###scheduler"), nullptr);
}

}  // namespace
}  // namespace ostrel
