// The "Add to queue" window and the window that names a new queue or renames one.
#include "app/windows/queue_windows.h"

#include "app/windows/windows.h"
#include "app_fixture.h"
#include "i18n/tr.h"
#include "imgui_headless.h"

namespace ostrel {
namespace {

using namespace testing_app;
using S = DownloadStatus;

// The ids 0, 3 and 5 are not consecutive. Night has an enabled start time, so a rename can be
// checked for keeping the schedule.
std::vector<QueueDef> three_queues() {
    QueueDef night{3, "Night", {}};
    night.schedule.start_at = "23:00";
    night.schedule.start_at_enabled = true;
    return {QueueDef{0, "Main download queue", {}}, night, QueueDef{5, "Later", {}}};
}

// An empty result means no answer yet, so the window stays open. {true, false} is OK: the records
// that still exist (1 and 3) go into queue 5, and the missing id 2 is skipped.
TEST(QueuePick, OkMovesTheDownloadsThatStillExist) {
    AppState app;
    app.settings.queues = three_queues();
    auto a = add_record(app, 1, S::Stopped, true, 0);
    auto b = add_record(app, 3, S::Stopped, false, 0);
    app.queue_pick = QueuePickState{{1, 2, 3}, 5};  // 2 was deleted meanwhile
    apply_queue_pick(app, {});
    EXPECT_TRUE(app.queue_pick);  // no answer yet: stays open
    apply_queue_pick(app, {true, false});
    EXPECT_FALSE(app.queue_pick);
    for (const auto& h : {a, b}) {
        EXPECT_TRUE(h->snapshot().in_queue);
        EXPECT_EQ(h->snapshot().queue_id, 5u);
    }
    // An id that no queue has any more is still written.
    app.queue_pick = QueuePickState{{1}, 9};
    apply_queue_pick(app, {true, false});
    EXPECT_EQ(a->snapshot().queue_id, 9u);
}

// {false, true} closes the window, and the whole snapshot is compared to show that nothing was
// written.
TEST(QueuePick, KeepChangesNothing) {
    AppState app;
    app.settings.queues = three_queues();
    auto a = add_record(app, 1, S::Stopped, true, 0);
    const Download before = a->snapshot();
    app.queue_pick = QueuePickState{{1}, 3};
    apply_queue_pick(app, {false, true});
    EXPECT_FALSE(app.queue_pick);
    EXPECT_EQ(a->snapshot(), before);
}

// The label is the number, a blank and the sentence; in Persian the line reads right to left, so
// the number stands at its right end, where the sentence begins, and keeps its digits' order.
TEST(QueuePick, TheLabelIsTheNumberThenTheSentence) {
    // In English the count comes first. In Persian the expected text is the translation followed
    // by " 3" or " 12", with the digits of 12 in their own order.
    const std::string sentence = "file(s) were added to a queue. Choose the queue:";
    struct Case {
        bool persian;
        std::size_t count;
        std::function<std::string()> want;
    };
    const Case cases[] = {
        {false, 3, [] { return std::string("3 file(s) were added to a queue. Choose the queue:"); }},
        {false, 12, [] { return std::string("12 file(s) were added to a queue. Choose the queue:"); }},
        {true, 3, [&] { return tr(sentence) + " 3"; }},
        {true, 12, [&] { return tr(sentence) + " 12"; }},
    };
    for (const Case& c : cases) {
        // The language is a global switch and is reset after the loop.
        set_persian_ui(c.persian);
        const std::string got = queue_pick_label(c.count);
        EXPECT_EQ(got, c.want()) << (c.persian ? "Persian, " : "English, ") << c.count;
    }
    set_persian_ui(false);
}

// The state file lives in a temp directory, so saved() can tell whether a save happened. The list
// filter starts on Finished so the tests can see whether creating a queue switches it. The
// destructor removes the directory once saves are done.
struct NameFixture {
    AppState app;
    fs::path dir = make_temp_dir();
    NameFixture() {
        app.settings.queues = three_queues();
        app.state_path = dir / "downloads.json";
        app.list_filter = ListFilter{ListFilter::Finished, 2, 0};
    }
    ~NameFixture() { remove_after_saves(app, dir); }
    bool saved() { return state_file_written(app); }
};

// Spaces and the tab are trimmed from the name. The new queue gets id 6, one above 5, which is
// both the largest and the last id. It has an empty schedule. The list filter switches to that
// queue, and its middle field 2 is kept.
TEST(QueueName, CreateTrimsTheNameAndShowsTheNewQueue) {
    NameFixture t;
    t.app.queue_name = QueueNameState{0, 0, "  Weekend \t"};
    apply_queue_name(t.app, {true, false});
    EXPECT_FALSE(t.app.queue_name);
    ASSERT_EQ(t.app.settings.queues.size(), 4u);
    const QueueDef& q = t.app.settings.queues.back();
    EXPECT_EQ(q.name, "Weekend");
    EXPECT_EQ(q.id, 6u);
    EXPECT_EQ(q.schedule, QueueSchedule{});
    EXPECT_EQ(t.app.list_filter, (ListFilter{ListFilter::Queue, 2, 6}));
    EXPECT_TRUE(t.saved());
}

TEST(QueueName, RenameKeepsIdAndSchedule) {
    NameFixture t;
    // Renames the queue at position 1, whose id is 3.
    t.app.queue_name = QueueNameState{1, 3, " Late night "};
    apply_queue_name(t.app, {true, false});
    EXPECT_EQ(t.app.settings.queues[1].id, 3u);
    EXPECT_EQ(t.app.settings.queues[1].name, "Late night");
    EXPECT_EQ(t.app.settings.queues[1].schedule.start_at, "23:00");
    EXPECT_TRUE(t.app.settings.queues[1].schedule.start_at_enabled);
    // Renaming leaves the list filter as it was.
    EXPECT_EQ(t.app.list_filter, (ListFilter{ListFilter::Finished, 2, 0}));
    EXPECT_TRUE(t.saved());
}

// A blank name, Cancel, and Cancel together with OK all close the window and save nothing.
// Renaming the missing id 42 saves but changes no queue.
TEST(QueueName, NothingHappensWithoutAName) {
    struct Case {
        QueueNameState state;
        QueueNameResult result;
        bool saved;
    };
    const Case cases[] = {
        {{0, 0, "  \t "}, {true, false}, false},    // Enter on a blank name: closes, creates nothing
        {{0, 0, "Weekend"}, {false, true}, false},  // Cancel
        {{0, 0, "Weekend"}, {true, true}, false},   // Cancel wins
        {{1, 42, "Gone"}, {true, false}, true},     // the queue was deleted: saved, nothing renamed
    };
    for (const auto& c : cases) {
        NameFixture t;
        t.app.queue_name = c.state;
        apply_queue_name(t.app, c.result);
        EXPECT_FALSE(t.app.queue_name) << c.state.name;
        EXPECT_EQ(t.app.settings.queues, three_queues()) << c.state.name;
        EXPECT_EQ(t.saved(), c.saved) << c.state.name;
    }
}

// The combo's popup is the last entry of ImGui's open popup stack, and its items carry the queue
// id in their "##" part. The OK label is padded with spaces. The window is gone on the next frame.
TEST(QueueWindowsDrawing, AddToQueueChoosesFromTheCombo) {
    set_persian_ui(false);
    AppState app;
    FakeHost host;
    HeadlessImGui ui;
    app.settings.queues = three_queues();
    auto a = add_record(app, 1, S::Stopped, true, 0);
    add_record(app, 2, S::Stopped, true, 0);
    add_record(app, 3, S::Stopped, true, 0);
    app.queue_pick = QueuePickState{{1, 2, 3}, 0};
    auto draw = [&] { show_add_to_queue_window(app); };
    ui.frame(draw);
    ImGuiWindow* w = ui.window("###add_to_queue");
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->Name, "Add to queue###add_to_queue");

    ASSERT_TRUE(ui.click("###add_to_queue", "##queue_pick", draw));
    auto& popups = ImGui::GetCurrentContext()->OpenPopupStack;
    ASSERT_FALSE(popups.empty());
    const std::string combo = popups.back().Window->Name;
    ASSERT_TRUE(ui.click(combo, "Night##queue3", draw));
    ASSERT_TRUE(app.queue_pick);
    EXPECT_EQ(app.queue_pick->queue_id, 3u);

    ASSERT_TRUE(ui.click("###add_to_queue", "    OK    ", draw));
    EXPECT_FALSE(app.queue_pick);
    EXPECT_EQ(a->snapshot().queue_id, 3u);
    ui.frame(draw);
    EXPECT_EQ(ui.window("###add_to_queue"), nullptr);
}

// The window titles stay in English while the OK label is translated. With a blank name OK is
// greyed, so the first click is not asserted and changes nothing. Setting queue_name to a rename
// state replaces the "New queue" window with "Rename queue".
TEST(QueueWindowsDrawing, NameWindowOkNeedsANameAndTheTitleStaysEnglish) {
    NameFixture t;
    FakeHost host;
    HeadlessImGui ui;
    set_persian_ui(true);
    t.app.queue_name = QueueNameState{0, 0, " "};
    auto draw = [&] { show_queue_name_window(t.app); };
    ui.frame(draw);
    ASSERT_NE(ui.window("New queue"), nullptr);
    const std::string ok = tr("    OK    ");
    EXPECT_NE(ok, "    OK    ");
    ui.click("New queue", ok, draw);  // greyed: nothing happens
    EXPECT_TRUE(t.app.queue_name);
    t.app.queue_name->name = "Weekend";
    ASSERT_TRUE(ui.click("New queue", ok, draw));
    EXPECT_FALSE(t.app.queue_name);
    EXPECT_EQ(t.app.settings.queues.back().name, "Weekend");

    t.app.queue_name = QueueNameState{1, 3, "Night"};
    ui.frame(draw);
    ASSERT_NE(ui.window("Rename queue"), nullptr);
    EXPECT_EQ(ui.window("New queue"), nullptr);
    ASSERT_TRUE(ui.click("Rename queue", tr("Cancel"), draw));
    EXPECT_FALSE(t.app.queue_name);
    set_persian_ui(false);
}

// Enter is mapped to key 13 through KeyMap and KeysDown. It is held for one frame and released on
// the next, and the press confirms the name.
TEST(QueueWindowsDrawing, EnterInTheNameFieldConfirms) {
    NameFixture t;
    FakeHost host;
    HeadlessImGui ui;
    ui.io().KeyMap[ImGuiKey_Enter] = 13;
    t.app.queue_name = QueueNameState{0, 0, "Weekend"};
    auto draw = [&] { show_queue_name_window(t.app); };
    for (int i = 0; i < 3; ++i) ui.frame(draw);  // the field takes the keyboard focus when the window appears
    ASSERT_TRUE(ui.io().WantTextInput);
    ui.io().KeysDown[13] = true;
    ui.frame(draw);
    ui.io().KeysDown[13] = false;
    ui.frame(draw);
    EXPECT_FALSE(t.app.queue_name);
    EXPECT_EQ(t.app.settings.queues.back().name, "Weekend");
}

}  // namespace
}  // namespace ostrel
