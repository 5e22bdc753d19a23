// The category tree: counts and labels, the filters its rows choose, the queue rows with their
// context menu, drop targets and buttons.
#include "app/panels/category_tree.h"

#include "app/core/list_views.h"
#include "app/panels/panels.h"
#include "app_fixture.h"
#include "i18n/tr.h"
#include "imgui_headless.h"

namespace ostrel {
namespace {

using namespace testing_app;
using S = DownloadStatus;

// The tree drawn in a panel of its own, as the layout does it.
struct TreeFixture {
    AppState app;
    FakeHost host;
    // An 800x700 screen with room for the 220x650 panel and for clicks outside it, such as at
    // (600, 600).
    HeadlessImGui ui{800, 700};

    TreeFixture() {
        // Two queues, the main one (0) and "Night" (3), so every test has two queue rows.
        app.settings.theme = Theme::Light;
        app.settings.queues = {QueueDef{0, "Main download queue", {}}, QueueDef{3, "Night", {}}};
    }
    // Some tests switch to Persian; this restores English.
    ~TreeFixture() { set_persian_ui(false); }

    std::function<void()> draw() {
        return [this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            // A fixed position and size keep row positions the same from frame to frame, so
            // positions found in one frame still hold in the next.
            ImGui::SetNextWindowSize(ImVec2(220, 650));
            ImGui::Begin("tree", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize);
            draw_category_tree(app);
            ImGui::End();
        };
    }

    // The id of a tree row's button under the ids the tree pushes around it.
    ImGuiID row_id(std::initializer_list<const char*> path) {
        // Draws one frame so the "tree" window exists before its id is read.
        ui.frame(draw());
        ImGuiID seed = ui.window("tree")->ID;
        // Hashes each pushed label in turn, starting from the window's id, the way ImGui builds an
        // id stack. If the tree pushes different ids, the ids here stop matching and click_row
        // returns false.
        for (const char* p : path) seed = ImHashStr(p, 0, seed);
        return ImHashStr("##tree_row", 0, seed);
    }

    // Clicks a row at `x_offset` from its left edge (the arrow zone lies left of 16 + 16 * depth).
    bool click_row(std::initializer_list<const char*> path, float x_offset) {
        auto at = ui.find_item("tree", row_id(path), draw());
        // A row that is not drawn, for example under a collapsed parent, cannot be found.
        if (!at) return false;
        // Offsets are measured from the content's left edge. For a top-level row, 6 falls in the
        // arrow zone and 80 on the text.
        const float left = ui.window("tree")->ContentRegionRect.Min.x;
        ui.click_at(ImVec2(left + x_offset, at->y), draw());
        return true;
    }

    // Three frames: move the mouse, press the right button, release it. This gives ImGui a full
    // right click at that point.
    void right_click(ImVec2 at) {
        ui.io().MousePos = at;
        ui.frame(draw());
        ui.io().MouseDown[1] = true;
        ui.frame(draw());
        ui.io().MouseDown[1] = false;
        ui.frame(draw());
    }

    ImVec2 queue_row_centre(std::uint32_t queue_id) {
        ui.frame(draw());
        // The frame above refreshes queue_drop_targets. Each rectangle is stored as x0, y0, x1,
        // y1.
        for (const auto& [id, r] : app.queue_drop_targets)
            if (id == queue_id) return ImVec2((r[0] + r[2]) / 2, (r[1] + r[3]) / 2);
        ADD_FAILURE() << "no drop target for queue " << queue_id;
        // A point outside the window, so a click there hits nothing.
        return ImVec2(-100, -100);
    }

    // The popup open on top, if any.
    ImGuiWindow* popup() {
        auto& stack = ImGui::GetCurrentContext()->OpenPopupStack;
        // The last entry of the open-popup stack is the popup on top.
        return stack.empty() ? nullptr : stack.back().Window;
    }

    // Whether the popup's entry with this English label can be clicked (none when not drawn).
    std::optional<bool> menu_entry_enabled(const std::string& label) {
        ImGuiWindow* p = popup();
        if (p == nullptr) return std::nullopt;
        const std::string name = p->Name;
        if (!ui.find_item(name, HeadlessImGui::item_id(p, "###" + label), draw())) return std::nullopt;
        // Reads ImGui's hovered-disabled flag left by find_item, so the answer refers to the entry
        // that was just looked up.
        return !ImGui::GetCurrentContext()->HoveredIdDisabled;
    }
};

TEST(TreeCounts, CountsAndLabels) {
    AppState app;
    // Three of the five records are unfinished (Stopped, Downloading, Error) and two are Complete.
    // Being in a queue does not change these counts.
    for (const auto& [id, st, queued] : {std::tuple{1, S::Complete, false},
                                         {2, S::Stopped, true},
                                         {3, S::Downloading, false},
                                         {4, S::Error, false},
                                         {5, S::Complete, true}})
        add_record(app, id, st, queued);
    const TreeCounts c = tree_counts(list_figures(current_list_index(app)));
    EXPECT_EQ(c.all, 5u);
    EXPECT_EQ(c.unfinished, 3u);
    EXPECT_EQ(c.finished, 2u);
    EXPECT_EQ(counted_label("Finished", 2), "Finished (2)");
    // A zero count shows the bare label, without "(0)".
    EXPECT_EQ(counted_label("Finished", 0), "Finished");
    const TreeCounts none = tree_counts({});
    EXPECT_EQ(none.all + none.unfinished + none.finished, 0u);

    // Category filters built here always carry queue id 0.
    const ListFilter f = filter_finished_in_category(static_cast<std::uint8_t>(Category::Music));
    EXPECT_EQ(f, (ListFilter{ListFilter::Finished, static_cast<std::uint8_t>(Category::Music), 0}));
    EXPECT_EQ(filter_all_in_category(kEveryCategory), (ListFilter{ListFilter::All, kEveryCategory, 0}));
    EXPECT_EQ(filter_unfinished_in_category(1), (ListFilter{ListFilter::Unfinished, 1, 0}));
}

TEST(QueueActions, EachActionsEffect) {
    AppState app;
    app.settings.queues = {QueueDef{0, "Main download queue", {}}, QueueDef{3, "Night", {}}};
    auto running = add_record(app, 1, S::Downloading, true, 3);
    auto connecting = add_record(app, 2, S::Connecting, true, 3);
    auto stopped = add_record(app, 3, S::Stopped, true, 3);
    auto error = add_record(app, 4, S::Error, true, 3);
    auto other = add_record(app, 5, S::Stopped, true, 0);

    apply_queue_action(app, {3, QueueAction::Start});
    EXPECT_TRUE(app.running_queues.contains(3));
    // Stopping the queue takes it out of running_queues and requests a stop on its Downloading
    // member. The main queue's member is left alone.
    apply_queue_action(app, {3, QueueAction::Stop});
    EXPECT_FALSE(app.running_queues.contains(3));
    EXPECT_TRUE(running->stop_requested.load());
    EXPECT_FALSE(other->stop_requested.load());

    apply_queue_action(app, {3, QueueAction::EditQueue});
    EXPECT_EQ(app.scheduler_state.queue_id, 3u);
    // EditQueue opens the scheduler on tab 1; Scheduler opens it on tab 0.
    EXPECT_EQ(app.scheduler_state.tab, 1);
    apply_queue_action(app, {0, QueueAction::Scheduler});
    EXPECT_EQ(app.scheduler_state.queue_id, 0u);
    EXPECT_EQ(app.scheduler_state.tab, 0);

    // Clear leaves running members in the queue and keeps everyone's queue id.
    apply_queue_action(app, {3, QueueAction::Clear});
    EXPECT_TRUE(running->snapshot().in_queue);
    EXPECT_TRUE(connecting->snapshot().in_queue);
    EXPECT_FALSE(stopped->snapshot().in_queue);
    EXPECT_FALSE(error->snapshot().in_queue);
    // A cleared member keeps queue id 3 even though it is no longer in the queue.
    EXPECT_EQ(stopped->snapshot().queue_id, 3u);
    EXPECT_TRUE(other->snapshot().in_queue);

    app.queue_name = QueueNameState{1, 3, "old"};
    // A leftover rename state for queue 3 is replaced by a blank create state, mode 0.
    apply_queue_action(app, {3, QueueAction::CreateNew});
    ASSERT_TRUE(app.queue_name);
    EXPECT_EQ(app.queue_name->mode, 0);
    EXPECT_EQ(app.queue_name->name, "");
}

TEST(QueueButtons, DeleteAndRename) {
    AppState app;
    app.settings.queues = {QueueDef{0, "Main download queue", {}}, QueueDef{3, "Night", {}}, QueueDef{4, "Day", {}}};
    auto queued = add_record(app, 1, S::Stopped, true, 3);
    auto left = add_record(app, 2, S::Stopped, false, 3);
    auto day = add_record(app, 3, S::Stopped, true, 4);
    app.running_queues = {3, 4};
    app.list_filter = ListFilter{ListFilter::Queue, 2, 3};

    // Deleting queue 3 also takes it out of running_queues. Its members move to queue 0, each
    // keeping its in_queue flag. The filter that showed queue 3 now shows queue 0 and keeps
    // category 2.
    delete_queue(app, 3);
    EXPECT_EQ(app.running_queues, (std::set<std::uint32_t>{4}));
    EXPECT_EQ(queued->snapshot().queue_id, 0u);
    EXPECT_TRUE(queued->snapshot().in_queue);  // waits in the main queue now
    EXPECT_EQ(left->snapshot().queue_id, 0u);
    EXPECT_FALSE(left->snapshot().in_queue);
    EXPECT_EQ(day->snapshot().queue_id, 4u);
    ASSERT_EQ(app.settings.queues.size(), 2u);
    EXPECT_EQ(app.settings.queues[1].id, 4u);
    EXPECT_EQ(app.list_filter, (ListFilter{ListFilter::Queue, 2, 0}));

    delete_queue(app, 0);  // never offered; the main queue stays whatever calls it
    EXPECT_EQ(app.settings.queues.size(), 2u);

    // Renaming opens in mode 1, with the queue's current name filled in.
    open_rename_queue_window(app, 4);
    EXPECT_EQ(app.queue_name->mode, 1);
    EXPECT_EQ(app.queue_name->queue_id, 4u);
    EXPECT_EQ(app.queue_name->name, "Day");
    app.settings.queues.erase(app.settings.queues.begin());
    // The main queue's definition is gone from settings, yet renaming queue 0 still offers "Main
    // download queue".
    open_rename_queue_window(app, 0);
    EXPECT_EQ(app.queue_name->name, "Main download queue");
}

TEST(CategoryTreeDrawing, RowsChooseTheFilterAndArrowsExpand) {
    TreeFixture t;
    add_record(t.app, 1, S::Complete, false, 0, Category::Music);
    add_record(t.app, 2, S::Stopped, true, 3, Category::Music);

    // "Finished" is collapsed: its arrow expands it, the row itself chooses it.
    ASSERT_TRUE(t.click_row({"Finished"}, 6));
    // Index 2 of tree_expanded is the "Finished" row. Expanding it through the arrow left the
    // filter as it was.
    EXPECT_TRUE(t.app.tree_expanded[2]);
    EXPECT_EQ(t.app.list_filter, (ListFilter{ListFilter::All, kEveryCategory, 0}));
    ASSERT_TRUE(t.click_row({"Finished"}, 80));
    EXPECT_EQ(t.app.list_filter, (ListFilter{ListFilter::Finished, kEveryCategory, 0}));
    EXPECT_TRUE(t.app.tree_expanded[2]);

    // A category under Finished, then a queue row: the category stays but the queue decides.
    ASSERT_TRUE(t.click_row({"Finished", "Music"}, 80));
    const auto music = static_cast<std::uint8_t>(Category::Music);
    EXPECT_EQ(t.app.list_filter, (ListFilter{ListFilter::Finished, music, 0}));
    // Only download 1 is both finished and Music.
    EXPECT_EQ(current_list_index(t.app).ids, (std::vector<std::uint64_t>{1}));
    const ImVec2 night = t.queue_row_centre(3);
    t.ui.click_at(night, t.draw());
    // The queue row switches the kind to Queue and keeps the Music category. The list then holds
    // only queue 3's member, which is not finished.
    EXPECT_EQ(t.app.list_filter, (ListFilter{ListFilter::Queue, music, 3}));
    EXPECT_EQ(current_list_index(t.app).ids, (std::vector<std::uint64_t>{2}));

    // Collapsing "Queues" removes the rows and their drop targets in the same frame.
    ASSERT_EQ(t.app.queue_drop_targets.size(), 2u);
    ASSERT_TRUE(t.click_row({"Queues"}, 6));
    // Index 3 of tree_expanded is the "Queues" row.
    EXPECT_FALSE(t.app.tree_expanded[3]);
    EXPECT_TRUE(t.app.queue_drop_targets.empty());
    // A click on its text does nothing.
    ASSERT_TRUE(t.click_row({"Queues"}, 80));
    EXPECT_FALSE(t.app.tree_expanded[3]);
    // The "Queues" row chooses no filter, so both the filter and the collapsed state stay as they
    // were.
    EXPECT_EQ(t.app.list_filter, (ListFilter{ListFilter::Queue, music, 3}));
}

TEST(CategoryTreeDrawing, GrabberRowOpensTheGrabber) {
    TreeFixture t;
    // Clicked on its text, 80 pixels in.
    ASSERT_TRUE(t.click_row({"Grabber projects"}, 80));
    EXPECT_TRUE(t.app.grabber.has_value());
}

TEST(CategoryTreeDrawing, DropTargetsFollowTheQueueRows) {
    TreeFixture t;
    t.ui.frame(t.draw());
    ASSERT_EQ(t.app.queue_drop_targets.size(), 2u);
    EXPECT_EQ(t.app.queue_drop_targets[0].first, 0u);
    EXPECT_EQ(t.app.queue_drop_targets[1].first, 3u);
    const auto& a = t.app.queue_drop_targets[0].second;
    const auto& b = t.app.queue_drop_targets[1].second;
    // Each queue row's target is 22 pixels tall.
    EXPECT_FLOAT_EQ(a[3] - a[1], 22.0f);
    EXPECT_LE(a[3], b[1]);           // the second row below the first
    // Wider than 150 pixels, so a target covers most of the 220-pixel panel.
    EXPECT_GT(a[2] - a[0], 150.0f);  // across the panel
    // A new queue appears as a new target in the next frame.
    t.app.settings.queues.push_back(QueueDef{7, "Seven", {}});
    t.ui.frame(t.draw());
    ASSERT_EQ(t.app.queue_drop_targets.size(), 3u);
    // The new queue's target appears last, in the order of settings.queues.
    EXPECT_EQ(t.app.queue_drop_targets[2].first, 7u);
}

TEST(CategoryTreeDrawing, QueueMenuEntriesAndClear) {
    TreeFixture t;
    // Queue 3: one Downloading and two Stopped members; the main queue has none.
    auto busy = add_record(t.app, 1, S::Downloading, true, 3);
    auto a = add_record(t.app, 2, S::Stopped, true, 3);
    auto b = add_record(t.app, 3, S::Stopped, true, 3);

    t.right_click(t.queue_row_centre(0));
    ASSERT_NE(t.popup(), nullptr);
    // The main queue has no members: Start, Clear and Stop are all disabled.
    EXPECT_EQ(t.menu_entry_enabled("Start"), false);
    EXPECT_EQ(t.menu_entry_enabled("Clear"), false);
    EXPECT_EQ(t.menu_entry_enabled("Stop"), false);
    EXPECT_EQ(t.menu_entry_enabled("Edit queue"), true);
    EXPECT_EQ(t.menu_entry_enabled("Create new queue"), true);
    t.ui.click_at(ImVec2(600, 600), t.draw());  // a click elsewhere closes it
    ASSERT_EQ(t.popup(), nullptr);

    t.app.running_queues = {3};
    t.right_click(t.queue_row_centre(3));
    ASSERT_NE(t.popup(), nullptr);
    // While queue 3 runs, Start and Clear are disabled and only Stop is on.
    EXPECT_EQ(t.menu_entry_enabled("Start"), false);
    EXPECT_EQ(t.menu_entry_enabled("Clear"), false);
    EXPECT_EQ(t.menu_entry_enabled("Stop"), true);
    t.ui.click_at(ImVec2(600, 600), t.draw());

    t.app.running_queues.clear();
    t.right_click(t.queue_row_centre(3));
    ASSERT_NE(t.popup(), nullptr);
    // A stopped queue with Stopped members can be started.
    EXPECT_EQ(t.menu_entry_enabled("Start"), true);
    ImGuiWindow* p = t.popup();
    ASSERT_TRUE(t.ui.click(p->Name, "###Clear", t.draw()));
    // Clicking an entry closes the popup.
    EXPECT_EQ(t.popup(), nullptr);
    // Clear leaves the Downloading member in the queue and takes out the two Stopped ones.
    EXPECT_TRUE(busy->snapshot().in_queue);
    EXPECT_FALSE(a->snapshot().in_queue);
    EXPECT_FALSE(b->snapshot().in_queue);
}

TEST(CategoryTreeDrawing, QueueButtonsFollowTheShownQueue) {
    TreeFixture t;
    t.ui.frame(t.draw());
    ImGuiWindow* w = t.ui.window("tree");
    ASSERT_NE(w, nullptr);
    // A category view offers only "New".
    EXPECT_FALSE(t.ui.find_item("tree", HeadlessImGui::item_id(w, "###queue_rename"), t.draw()));
    ASSERT_TRUE(t.ui.click("tree", "###queue_new", t.draw()));
    ASSERT_TRUE(t.app.queue_name);
    EXPECT_EQ(t.app.queue_name->mode, 0);

    // The main queue: "Rename" but no "Delete".
    t.app.list_filter = ListFilter{ListFilter::Queue, kEveryCategory, 0};
    // The main queue cannot be deleted, so no Delete button is drawn for it.
    EXPECT_FALSE(t.ui.find_item("tree", HeadlessImGui::item_id(w, "###queue_delete"), t.draw()));
    ASSERT_TRUE(t.ui.click("tree", "###queue_rename", t.draw()));
    EXPECT_EQ(t.app.queue_name->mode, 1);
    EXPECT_EQ(t.app.queue_name->queue_id, 0u);
    EXPECT_EQ(t.app.queue_name->name, "Main download queue");

    // Another queue: "Delete" removes it at once and shows the main queue.
    t.app.list_filter = ListFilter{ListFilter::Queue, kEveryCategory, 3};
    t.app.running_queues = {3};
    // Deleting needs no confirmation. It also takes a running queue out of running_queues.
    ASSERT_TRUE(t.ui.click("tree", "###queue_delete", t.draw()));
    EXPECT_EQ(t.app.settings.queues.size(), 1u);
    EXPECT_TRUE(t.app.running_queues.empty());
    EXPECT_EQ(t.app.list_filter.queue_id, 0u);
}

TEST(CategoryTree, QueueRowLabels) {
    set_persian_ui(true);
    // Makes sure a translation exists, so the checks below compare against a real translation.
    ASSERT_NE(find_translation("Main download queue"), nullptr);
    EXPECT_EQ(queue_row_label("Main download queue", 2), tr("Main download queue") + " (2)");
    // In Persian the built-in name is translated even with no count.
    EXPECT_NE(queue_row_label("Main download queue", 0), "Main download queue");
    // A name the user chose is never translated.
    EXPECT_EQ(queue_row_label("My own", 0), "My own");
    set_persian_ui(false);
    EXPECT_EQ(queue_row_label("Main download queue", 0), "Main download queue");
    // In English the count follows in parentheses.
    EXPECT_EQ(queue_row_label("Night", 12), "Night (12)");
}

}  // namespace
}  // namespace ostrel
