// The download list drawn headless: real clicks, drags and the row menu, checked on the state.
#include <imgui.h>
#include <imgui_internal.h>

#include "app/panels/download_table.h"
#include "app/panels/panels.h"
#include "app_fixture.h"
#include "i18n/tr.h"
#include "imgui_headless.h"

namespace ostrel {
namespace {

using namespace testing_app;
using S = DownloadStatus;
using Ids = std::set<std::uint64_t>;

// Fixture that draws the download table alone in a fixed 900 by 500 undecorated window at the
// origin, so row positions are the same from frame to frame; `last` holds the events of the most
// recent frame, and the tests read row rectangles and results from it.
struct ListPanel : ::testing::Test {
    HeadlessImGui ui{1000, 600};
    AppState app;
    FakeHost host;
    TableEvents last;
    std::function<void()> draw = [this] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(900, 500));
        ImGui::Begin("List", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
        last = draw_download_table(app, host);
        ImGui::End();
    };

    void SetUp() override {
        app.fonts = ui.fonts;
        // Two queues with ids 0 and 4, and five records with ids 1 to 5 where only 5 is Complete;
        // the tests reach record id n as `app.downloads[n - 1]`.
        app.settings.queues = {QueueDef{0, "Main queue", {}}, QueueDef{4, "Night", {}}};
        for (std::uint64_t id = 1; id <= 5; ++id) add_record(app, id, id == 5 ? S::Complete : S::Stopped);
    }
    // Draws a frame first so `row_rects` is current, then aims at x 400, inside the window,
    // halfway between the row's top `r[1]` and bottom `r[3]`. A row the filter hides gives a test
    // failure and (-1, -1).
    ImVec2 row_centre(std::uint64_t id) {
        ui.frame(draw);
        for (const auto& [rid, r] : last.row_rects)
            if (rid == id) return ImVec2(400, (r[1] + r[3]) / 2);
        ADD_FAILURE() << "row " << id << " not drawn";
        return ImVec2(-1, -1);
    }
    void click_row(std::uint64_t id, bool ctrl = false, bool shift = false) {
        const ImVec2 at = row_centre(id);
        // The modifiers are held only for this click and cleared afterwards, so later frames see
        // no Ctrl or Shift.
        ui.io().KeyCtrl = ctrl;
        ui.io().KeyShift = shift;
        ui.click_at(at, draw);
        ui.io().KeyCtrl = ui.io().KeyShift = false;
    }
    // Presses on one row, moves to `to` in small steps, one frame each, and keeps the button down.
    void press_and_move(ImVec2 from, ImVec2 to) {
        ui.io().MousePos = from;
        ui.frame(draw);
        // The press gets a frame of its own at `from`, before any move, so the table sees the
        // press on that row. Each of the 8 steps covers an eighth of the way: from y 100 to 300
        // that is 25 points a frame.
        ui.io().MouseDown[0] = true;
        ui.frame(draw);
        for (int i = 1; i <= 8; ++i) {
            ui.io().MousePos = ImVec2(from.x + (to.x - from.x) * i / 8, from.y + (to.y - from.y) * i / 8);
            ui.frame(draw);
        }
    }
    void release() {
        ui.io().MouseDown[0] = false;
        ui.frame(draw);
    }
    std::string open_popup_window() {
        const auto& stack = ImGui::GetCurrentContext()->OpenPopupStack;
        // Empty when no popup is open or its window has not been created yet; otherwise the name
        // of the topmost popup's window.
        if (stack.empty() || stack.back().Window == nullptr) return {};
        return stack.back().Window->Name;
    }
    void right_click(ImVec2 at) {
        ui.io().MousePos = at;
        ui.frame(draw);
        // Press and release come in separate frames, and one more frame follows so the menu opened
        // by the click is drawn before the test looks it up.
        ui.io().MouseDown[1] = true;
        ui.frame(draw);
        ui.io().MouseDown[1] = false;
        ui.frame(draw);
        ui.frame(draw);
    }
};

TEST_F(ListPanel, EmptyViewShowsTheTitlesOnlyAndIgnoresClicks) {
    // Queue 9 does not exist, so the view has no rows; the selection {2} must survive the click
    // and the drag below.
    app.list_filter = ListFilter{ListFilter::Queue, 255, 9};
    app.selection = {2};
    ui.frame(draw);
    ui.frame(draw);
    EXPECT_TRUE(last.row_rects.empty());
    ASSERT_TRUE(app.size_column);
    // The Size column's place is recorded even with no rows.
    EXPECT_GT(app.size_column->first, 290.0f);  // right of the File Name column
    EXPECT_GE(app.size_column->second, 50.0f);
    ui.click_at(ImVec2(400, 200), draw);
    press_and_move(ImVec2(400, 100), ImVec2(400, 300));
    release();
    EXPECT_EQ(app.selection, (Ids{2}));
    EXPECT_TRUE(app.dragged_ids.empty());
}

TEST_F(ListPanel, RowsStandInListOrderUnderTheFilter) {
    // The Unfinished filter leaves out the Complete record 5.
    app.list_filter = ListFilter{ListFilter::Unfinished, 255, 0};
    ui.frame(draw);
    ui.frame(draw);
    std::vector<std::uint64_t> ids;
    for (const auto& r : last.row_rects) ids.push_back(r.first);
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 3, 4}));
    // Each row sits below the previous one at the same pitch: 21 points plus the item spacing.
    const float pitch = kRowHeight + ImGui::GetStyle().ItemSpacing.y;
    for (std::size_t i = 1; i < last.row_rects.size(); ++i)
        EXPECT_FLOAT_EQ(last.row_rects[i].second[1] - last.row_rects[i - 1].second[1], pitch);
}

TEST_F(ListPanel, OnlyTheRowsInViewAreBuilt) {
    // With 2000 rows only those within the 500-point window are built, starting from the top,
    // while the scroll range is still sized for all of them.
    for (std::uint64_t id = 6; id <= 2000; ++id) add_record(app, id, S::Stopped);
    ui.frame(draw);
    ui.frame(draw);
    ASSERT_FALSE(last.row_rects.empty());
    EXPECT_LT(last.row_rects.size(), 30u);
    EXPECT_EQ(last.row_rects.front().first, 1u);
    // The scroll range still covers every row.
    const float pitch = kRowHeight + ImGui::GetStyle().ItemSpacing.y;
    // The table's body is the child window whose parent is "List".
    ImGuiWindow* body = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->ParentWindow == ui.window("List")) body = w;
    ASSERT_NE(body, nullptr);
    EXPECT_GE(body->ScrollMax.y + body->InnerRect.GetHeight(), 2000 * pitch);
}

TEST_F(ListPanel, ColumnsAreTheirWidthsInEveryLanguageAndKeepTheirLeastWidths) {
    ui.frame(draw);
    ui.frame(draw);
    // The table's ID is hashed from "##downloads" under the List window's ID.
    ImGuiTable* table = ImGui::TableFindByID(ImHashStr("##downloads", 0, ui.window("List")->ID));
    ASSERT_NE(table, nullptr);
    // A column as drawn: from its left edge (the table's, for the first) to the next one's,
    // padding and line included.
    const auto drawn = [&](int n) {
        return table->Columns[n + 1].MinX - (n == 0 ? table->OuterRect.Min.x : table->Columns[n].MinX);
    };
    // Switches back to English on leaving the test, even when an assertion returns early.
    struct English {
        ~English() { set_persian_ui(false); }
    } back_to_english;
    const struct {
        const char* what;
        bool persian;
    } languages[] = {{"English", false}, {"Persian", true}, {"English after Persian", false}};
    for (const auto& language : languages) {
        set_persian_ui(language.persian);
        // Three frames give the table time to settle its widths after the language switch.
        for (int i = 0; i < 3; ++i) ui.frame(draw);
        for (int n = 0; n < 7; ++n)
            EXPECT_NEAR(drawn(n), kColumnWidths[n], 0.5f) << language.what << ": " << kColumnTitles[n];
    }
    // As if the user had dragged every border far to the left.
    for (int n = 0; n < 7; ++n) table->Columns[n].WidthRequest = 5.0f;
    ui.frame(draw);
    ui.frame(draw);
    // Every column is held at its least width instead of the 5 points requested.
    for (int n = 0; n < 7; ++n) EXPECT_NEAR(drawn(n), kColumnMinWidths[n], 0.5f) << kColumnTitles[n];
}

// Ctrl adds 4, giving {2, 4}. Shift on 5 replaces the selection with the range from anchor 4,
// giving {4, 5}. Ctrl+Shift on 2 then adds the range 2..4 to {4, 5}, giving {2, 3, 4, 5}.
TEST_F(ListPanel, ClicksWithCtrlAndShift) {
    click_row(2);
    EXPECT_EQ(app.selection, (Ids{2}));
    click_row(4, true);
    EXPECT_EQ(app.selection, (Ids{2, 4}));
    click_row(5, false, true);  // from the anchor 4
    EXPECT_EQ(app.selection, (Ids{4, 5}));
    EXPECT_EQ(app.range_anchor, 4u);
    click_row(2, true, true);
    EXPECT_EQ(app.selection, (Ids{2, 3, 4, 5}));
}

// A double click replaces {1, 3} with {2} and opens row 2's progress window; a second double click
// adds no duplicate entry.
TEST_F(ListPanel, DoubleClickSelectsTheRowAndOpensItsProgressOnce) {
    app.selection = {1, 3};
    const ImVec2 at = row_centre(2);
    for (int i = 0; i < 2; ++i) ui.click_at(at, draw);
    EXPECT_EQ(app.selection, (Ids{2}));
    EXPECT_EQ(app.progress_windows, std::vector<std::uint64_t>{2});
    for (int i = 0; i < 2; ++i) ui.click_at(at, draw);
    EXPECT_EQ(app.progress_windows, std::vector<std::uint64_t>{2});
}

// A press on an unselected row starts a rubber-band selection and not a drag of downloads: the
// rows passed over are selected, and moving back from 3 to 2 shrinks the range to {1, 2}. Release
// ends the band and keeps the selection.
TEST_F(ListPanel, DraggingFromAnUnselectedRowSelectsTheRowsPassedOver) {
    app.selection = {5};
    press_and_move(row_centre(1), row_centre(3));
    EXPECT_EQ(app.selection, (Ids{1, 2, 3}));
    EXPECT_EQ(app.drag_select_origin, 1u);
    EXPECT_TRUE(app.dragged_ids.empty());
    ui.io().MousePos = row_centre(2);
    ui.frame(draw);
    EXPECT_EQ(app.selection, (Ids{1, 2}));
    release();
    EXPECT_FALSE(app.drag_select_origin);
    EXPECT_EQ(app.selection, (Ids{1, 2}));
}

TEST_F(ListPanel, DraggingTheSelectionOntoAQueueRow) {
    app.selection = {2, 3, 5};
    app.downloads[1]->download.category = Category::Video;
    app.list_filter = ListFilter{ListFilter::All, 5, 0};  // General only: 2 is hidden but selected
    // The drop target lies right of the 900-point list window, and the pointer at (950, 110) falls
    // inside it.
    app.queue_drop_targets = {{4, {920, 100, 990, 122}}};
    press_and_move(row_centre(3), ImVec2(950, 110));
    // Dragging from the selected row 3 carries the whole selection, including id 2, which the
    // filter hides.
    EXPECT_EQ(Ids(app.dragged_ids.begin(), app.dragged_ids.end()), (Ids{2, 3, 5}));
    EXPECT_EQ(app.selection, (Ids{2, 3, 5}));  // the press was no click
    EXPECT_NE(ui.window("##drag_tooltip"), nullptr);
    EXPECT_FALSE(host.repaints.empty());
    // While dragging, the table asks for an immediate repaint of 0 ms.
    EXPECT_EQ(host.repaints.back(), std::chrono::milliseconds(0));
    release();
    EXPECT_TRUE(app.dragged_ids.empty());
    for (std::uint64_t id : {2, 3}) {
        EXPECT_TRUE(app.downloads[id - 1]->snapshot().in_queue) << id;
        EXPECT_EQ(app.downloads[id - 1]->snapshot().queue_id, 4u) << id;
    }
    EXPECT_FALSE(app.downloads[4]->snapshot().in_queue);  // Complete stays out
    EXPECT_FALSE(app.downloads[0]->snapshot().in_queue);  // not selected
}

TEST_F(ListPanel, RowMenuActsOnItsRowOnly) {
    // A right click on row 3, which is not selected, leaves the selection {1}; the menu acts on
    // `row_menu_id` 3 alone, so Delete asks about {3} only and closes the menu.
    app.selection = {1};
    right_click(row_centre(3));
    EXPECT_EQ(app.selection, (Ids{1}));
    const std::string popup = open_popup_window();
    ASSERT_FALSE(popup.empty());
    EXPECT_EQ(app.row_menu_id, 3u);
    ASSERT_TRUE(ui.click(popup, "Delete", draw));
    ASSERT_TRUE(app.delete_confirm);
    EXPECT_EQ(app.delete_confirm->ids, std::vector<std::uint64_t>{3});
    EXPECT_TRUE(open_popup_window().empty());
}

TEST_F(ListPanel, RowMenuClosesWhenItsDownloadLeavesTheList) {
    right_click(row_centre(3));
    ASSERT_FALSE(open_popup_window().empty());
    // Erasing index 2 removes id 3; within two frames the menu closes and `row_menu_id` is
    // cleared.
    app.downloads.erase(app.downloads.begin() + 2);
    ui.frame(draw);
    ui.frame(draw);
    EXPECT_TRUE(open_popup_window().empty());
    EXPECT_FALSE(app.row_menu_id);
}

TEST_F(ListPanel, RowMenuLabelsStayEnglishInPersianAndGreyedEntriesDoNothing) {
    set_persian_ui(true);
    // The entries are found by their English labels with Persian switched on. The greyed Resume
    // neither acts nor closes the menu.
    right_click(row_centre(5));  // Complete: "Resume" greyed
    const std::string popup = open_popup_window();
    ASSERT_FALSE(popup.empty());
    ui.click(popup, "Resume", draw);
    EXPECT_TRUE(app.progress_windows.empty());
    ASSERT_EQ(open_popup_window(), popup);  // still open
    ASSERT_TRUE(ui.click(popup, "Properties", draw));
    set_persian_ui(false);
    EXPECT_EQ(app.properties_id, 5u);
    EXPECT_TRUE(app.progress_windows.empty());
}

TEST_F(ListPanel, MoveToQueueSubMenu) {
    right_click(row_centre(2));
    const std::string popup = open_popup_window();
    ASSERT_FALSE(popup.empty());
    ImGuiWindow* w = ui.window(popup);
    ASSERT_NE(w, nullptr);
    // Hovering the sub-menu entry opens the sub-menu, which then becomes the topmost popup.
    const auto at = ui.find_item(popup, HeadlessImGui::item_id(w, "###move_to_queue"), draw);
    ASSERT_TRUE(at);
    ui.frame(draw);
    const std::string sub = open_popup_window();
    ASSERT_NE(sub, popup);
    ImGuiWindow* s = ui.window(sub);
    ASSERT_NE(s, nullptr);
    const int queue_id = 4;
    // The item ID is built as the menu builds it, the int queue id pushed and then the queue's
    // name, so two queues with the same name stay apart.
    const ImGuiID item = ImHashStr("Night", 0, ImHashData(&queue_id, sizeof queue_id, s->ID));
    const auto night = ui.find_item(sub, item, draw);
    ASSERT_TRUE(night);
    ui.click_at(*night, draw);
    EXPECT_TRUE(app.downloads[1]->snapshot().in_queue);
    EXPECT_EQ(app.downloads[1]->snapshot().queue_id, 4u);
    EXPECT_TRUE(open_popup_window().empty());
}

TEST_F(ListPanel, OpenWithOffersTheDesktopsApplications) {
    // `gio` is stubbed on the path and its calls are recorded.
    PathStubs stubs({"gio"});
    auto [tx, rx] = make_channel<std::vector<OpenWithApp>>();
    app.open_with = OpenWithChoice{"/tmp/x/file5.bin", std::move(rx), {}, false};
    ui.frame(draw);
    // No popup opens until the list of applications arrives on the channel.
    EXPECT_TRUE(open_popup_window().empty());  // the desktop has not answered yet
    tx.send({{"viewer.desktop", "Viewer", "/usr/share/applications/viewer.desktop"}});
    ui.frame(draw);
    const std::string popup = open_popup_window();
    ASSERT_FALSE(popup.empty());
    ImGuiWindow* w = ui.window(popup);
    ASSERT_NE(w, nullptr);
    // The entry's ID is the application's name under its desktop-file id. Clicking it runs `gio`
    // with the file's path and clears `open_with`.
    const ImGuiID item = ImHashStr("Viewer", 0, ImHashStr("viewer.desktop", 0, w->ID));
    const auto at = ui.find_item(popup, item, draw);
    ASSERT_TRUE(at);
    ui.click_at(*at, draw);
    EXPECT_FALSE(app.open_with);
    const auto calls = stubs.calls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][0], "gio");
    EXPECT_NE(std::find(calls[0].begin(), calls[0].end(), "/tmp/x/file5.bin"), calls[0].end());
}

}  // namespace
}  // namespace ostrel
