// The download list's rules without drawing: status and rate texts, the selection rules of
// clicks and drags, and dropping dragged rows onto a queue.
#include "app/panels/download_table.h"

#include "app_fixture.h"
#include "app/core/row_status.h"
#include "i18n/tr.h"

namespace ostrel {
namespace {

using namespace testing_app;
using S = DownloadStatus;
using Ids = std::set<std::uint64_t>;

// Builds a part whose received bytes the expectations count as pos minus start: part(0, 500, 250)
// gives 250 and part(500, 1000, 750) also gives 250.
Part part(std::uint64_t start, std::uint64_t end, std::uint64_t pos) {
    Part p;
    p.start = start;
    p.end = end;
    p.pos = pos;
    return p;
}

// Sets only the fields the status text reads; by default the record is not queued and has no
// stream state.
Download with(S status, std::optional<std::uint64_t> size, std::vector<Part> parts, bool in_queue = false,
              std::optional<HlsState> hls = std::nullopt) {
    Download d;
    d.status = status;
    d.size = size;
    d.parts = std::move(parts);
    d.in_queue = in_queue;
    d.hls = hls;
    return d;
}

TEST(RowStatusText, ByStatusProgressAndQueue) {
    const Part half = part(0, 500, 250);
    const Part other_half = part(500, 1000, 750);
    struct Case {
        Download d;
        std::string text;
    };
    // The first three statuses show their own word, even when queued. For the rest the percentage
    // is received bytes over size, to two decimals: 250 of 1000 is 25.00%, and two halves give 500
    // of 1000, 50.00%. With no bytes, a download shows "Receiving data..." and a queued stopped
    // one shows "Queued". Size 0 and not queued gives an empty text. The stream case with four
    // segments and one done gives 25.00% whatever its byte count.
    const Case cases[] = {
        {with(S::Connecting, 1000, {half}), "Connecting..."},
        {with(S::Complete, 1000, {half}), "Complete"},
        {with(S::Error, 1000, {half}, true), "Error"},
        {with(S::Stopped, 1000, {half, other_half}), "50.00%"},
        {with(S::Downloading, 1000, {half}), "25.00%"},
        {with(S::Downloading, 1000, {part(0, 1000, 0)}), "Receiving data..."},
        {with(S::Stopped, 1000, {part(0, 1000, 0)}, true), "Queued"},
        {with(S::Stopped, std::nullopt, {half}, true), "Queued"},  // unknown size: no percentage
        {with(S::Stopped, 0, {half}), ""},
        {with(S::Stopped, 10000, {part(0, 10000, 3712)}), "37.12%"},
        // A stream counts segments when it knows how many there are...
        {with(S::Downloading, std::nullopt, {}, false, HlsState{4, 1, 999, false}), "25.00%"},
        // ...and its bytes against the size otherwise.
        {with(S::Stopped, 2000, {}, false, HlsState{0, 0, 500, false}), "25.00%"},
        {with(S::Downloading, std::nullopt, {}, false, HlsState{4, 0, 0, false}), "Receiving data..."},
        // A record that claims more than its size never shows more than 100%.
        {with(S::Stopped, 100, {part(0, 1000, 400)}), "100.00%"},
    };
    // The status number in the failure message tells which case failed.
    for (const auto& c : cases) EXPECT_EQ(row_status_text(c.d), c.text) << static_cast<int>(c.d.status);

    // The language switch is global, so it is turned back off before the test ends to keep later
    // tests in English.
    set_persian_ui(true);
    EXPECT_EQ(row_status_text(with(S::Complete, 1, {})), tr("Complete"));
    // Proves that the translation really differs, so the check above is not passing on an
    // untranslated fallback.
    EXPECT_NE(row_status_text(with(S::Complete, 1, {})), "Complete");
    set_persian_ui(false);
}

// The note of a file left: the sentence as a whole in the interface's language, the path and the
// name put in (a name holding a placeholder stays as it is), and nothing without a file left.
TEST(FileLeftText, TheSentenceInTheInterfacesLanguage) {
    // No file was left yet, so the text is empty even though a file name is set.
    Download d = with(S::Stopped, 1000, {});
    d.file_name = "movie {path} (2).mkv";
    EXPECT_EQ(file_left_text(d), "");
    d.file_left = "/home/u/Downloads/movie {path}.mkv.part";
    // The path and name are wrapped in the Unicode first-strong isolate and pop isolate marks. The
    // "{path}" inside them stays literal, so substitution is not applied again to inserted text.
    const std::string path = "\u2068/home/u/Downloads/movie {path}.mkv.part\u2069";
    const std::string name = "\u2068movie {path} (2).mkv\u2069";
    EXPECT_EQ(file_left_text(d), "The file " + path +
                                     " is not this download's own and was left as it is; the download goes on as " +
                                     name + ".");
    set_persian_ui(true);
    // The translated template holds the placeholders "{path}" and "{name}"; the expected text is
    // rebuilt from it below.
    const std::string_view* persian = find_translation(kFileLeftNote);
    ASSERT_NE(persian, nullptr);
    const std::string text = file_left_text(d);
    // English is restored before the assertions, so a failing ASSERT cannot leave the Persian
    // interface on.
    set_persian_ui(false);
    const auto path_at = persian->find("{path}"), name_at = persian->find("{name}");
    // The rebuild below assumes the path comes before the name in the translated sentence.
    ASSERT_LT(path_at, name_at);
    // Both placeholders are six characters long, hence the offsets of 6 when cutting the template
    // around them.
    EXPECT_EQ(text, std::string(persian->substr(0, path_at)) + path +
                        std::string(persian->substr(path_at + 6, name_at - path_at - 6)) + name +
                        std::string(persian->substr(name_at + 6)));
    // No English fragment remains, so the whole sentence came from the translation.
    EXPECT_EQ(text.find("left as it is"), std::string::npos);
}

TEST(TransferRateText, Steps) {
    // Below one byte a second the text is empty. 1.0 / 1024 rounds to 0.00 KB. 1048575 / 1024 is
    // 1023.999, which shows as 1024.00 KB, because the switch to MB happens only at exactly
    // 1048576.
    const std::pair<double, std::string> cases[] = {
        {0.0, ""},
        {0.99, ""},
        {1.0, "0.00 KB/sec"},
        {1536.0, "1.50 KB/sec"},
        {1048575.0, "1024.00 KB/sec"},
        {1048576.0, "1.00 MB/sec"},
        {3.5 * 1048576.0, "3.50 MB/sec"},
    };
    for (const auto& [speed, text] : cases) EXPECT_EQ(transfer_rate_text(speed), text) << speed;
}

TEST(SelectionRules, Clicks) {
    const std::vector<std::uint64_t> visible = {10, 11, 12, 13, 14};
    struct Case {
        const char* what;
        Ids selection;
        std::optional<std::uint64_t> anchor;
        std::uint64_t clicked;
        bool ctrl, shift;
        Ids want;
        std::optional<std::uint64_t> want_anchor;
    };
    // Ranges follow the order of the visible list, and Shift keeps the anchor. Plain Shift drops
    // ids outside the range, such as 99, while Ctrl+Shift adds to them. When the anchor is missing
    // or not visible, Shift acts as a plain click and Ctrl+Shift as a Ctrl click, and the anchor
    // becomes the clicked row.
    const Case cases[] = {
        {"plain click", {10, 12}, 10, 13, false, false, {13}, 13},
        {"ctrl adds", {10}, 10, 12, true, false, {10, 12}, 12},
        {"ctrl removes and still moves the anchor", {10, 12}, 10, 12, true, false, {10}, 12},
        {"shift replaces by the range", {10, 99}, 11, 13, false, true, {11, 12, 13}, 11},
        {"shift upwards", {}, 13, 11, false, true, {11, 12, 13}, 13},
        {"ctrl+shift adds the range", {10, 99}, 12, 14, true, true, {10, 99, 12, 13, 14}, 12},
        {"shift without an anchor", {10}, std::nullopt, 12, false, true, {12}, 12},
        {"shift with a hidden anchor", {10}, 50, 12, false, true, {12}, 12},
        {"ctrl+shift with a hidden anchor toggles", {10}, 50, 12, true, true, {10, 12}, 12},
    };
    for (const auto& c : cases) {
        // A fresh state per case keeps one case's selection from leaking into the next.
        AppState app;
        app.selection = c.selection;
        app.range_anchor = c.anchor;
        apply_click(app, visible, c.clicked, c.ctrl, c.shift);
        EXPECT_EQ(app.selection, c.want) << c.what;
        EXPECT_EQ(app.range_anchor, c.want_anchor) << c.what;
    }
}

TEST(SelectionRules, DragStartOnSelectedRowDragsTheWholeSelection) {
    AppState app;
    app.selection = {3, 7, 9};
    app.range_anchor = 3;
    apply_drag_start(app, 7);
    // The dragged ids are compared as a set because the test does not fix their order.
    EXPECT_EQ(Ids(app.dragged_ids.begin(), app.dragged_ids.end()), (Ids{3, 7, 9}));
    EXPECT_FALSE(app.drag_select_origin);
    EXPECT_EQ(app.range_anchor, 3u);

    // Starting on an unselected row begins a rubber-band selection from that row instead of a
    // queue drag, and moves the anchor there.
    AppState other;
    other.selection = {3};
    apply_drag_start(other, 5);
    EXPECT_TRUE(other.dragged_ids.empty());
    EXPECT_EQ(other.drag_select_origin, 5u);
    EXPECT_EQ(other.range_anchor, 5u);
}

// Rows 20..24 visible; rows 21..23 laid out at y 100..125, 125..150, 150..175.
struct DragSelect : ::testing::Test {
    AppState app;
    std::vector<std::uint64_t> visible = {20, 21, 22, 23, 24};
    // Only rows 21 to 23 have rectangles, so a pointer above or below them clamps to 21 or 23.
    std::vector<std::pair<std::uint64_t, Rect4>> rects = {
        {21, {0, 100, 500, 125}}, {22, {0, 125, 500, 150}}, {23, {0, 150, 500, 175}}};
    void drag_to(float y, bool ctrl = false, bool down = true) {
        follow_drag_select(app, visible, rects, PointerState{std::make_pair(10.0f, y), down, ctrl});
    }
};

TEST_F(DragSelect, SelectsTheRangeUnderThePointerAndClampsToTheRowsInView) {
    app.selection = {99};
    app.drag_select_origin = 22;
    // y 160 lies in row 23's rectangle, 150 to 175, so the range is 22 to 23 and replaces 99.
    drag_to(160);
    EXPECT_EQ(app.selection, (Ids{22, 23}));
    drag_to(125);  // on the edge between two rows: the first one holding it
    EXPECT_EQ(app.selection, (Ids{21, 22}));
    drag_to(20);  // above the rows in view
    EXPECT_EQ(app.selection, (Ids{21, 22}));
    drag_to(900);  // below them
    EXPECT_EQ(app.selection, (Ids{22, 23}));
    drag_to(900, false, false);  // released
    EXPECT_FALSE(app.drag_select_origin);
    EXPECT_EQ(app.selection, (Ids{22, 23}));
}

TEST_F(DragSelect, WithCtrlTheSelectionOnlyGrows) {
    app.selection = {99};
    app.drag_select_origin = 22;
    // At y 110 the range 21 to 22 is added. At y 140 the range shrinks to 22 alone, yet 21 stays
    // selected.
    drag_to(110, true);
    drag_to(140, true);
    EXPECT_EQ(app.selection, (Ids{99, 21, 22}));
}

TEST_F(DragSelect, NothingWhenTheOriginIsHiddenOrThePointerUnknown) {
    app.selection = {99};
    app.drag_select_origin = 77;
    drag_to(160);
    EXPECT_EQ(app.selection, (Ids{99}));
    app.drag_select_origin = 22;
    // While the button is still down, a missing pointer and an empty layout each leave both the
    // selection and the origin untouched.
    follow_drag_select(app, visible, rects, PointerState{std::nullopt, true, false});
    follow_drag_select(app, visible, {}, PointerState{std::make_pair(1.0f, 160.0f), true, false});
    EXPECT_EQ(app.selection, (Ids{99}));
    EXPECT_EQ(app.drag_select_origin, 22u);
}

struct QueueDrop : ::testing::Test {
    fs::path dir = make_temp_dir();
    AppState app;
    void SetUp() override {
        // Saving writes into a temporary directory, so state_file_written can tell whether a save
        // happened.
        app.state_path = dir / "downloads.json";
        add_record(app, 1, S::Stopped);
        add_record(app, 2, S::Complete, true, 4);
        add_record(app, 3, S::Error, false, 0, Category::Video);
        // Queue 0 occupies y 0 to 22 and queue 5 occupies y 22 to 44, both 100 wide.
        app.queue_drop_targets = {{0, {0, 0, 100, 22}}, {5, {0, 22, 100, 44}}};
        app.dragged_ids = {1, 2, 3, 42};  // 42 has left the list meanwhile
    }
    Download rec(std::size_t i) { return app.downloads[i]->snapshot(); }
};

TEST_F(QueueDrop, ReleaseOverAQueueRowMovesTheUnfinishedOnesAndSaves) {
    // y 44 is the bottom edge of queue 5's rectangle. The count of 4 includes id 42, so it counts
    // dragged ids, not surviving records.
    const auto held = follow_queue_drag(app, PointerState{std::make_pair(50.0f, 44.0f), true, false});
    ASSERT_TRUE(held.target);
    EXPECT_EQ(*held.target, (Rect4{0, 22, 100, 44}));  // edges count
    EXPECT_TRUE(held.show_tooltip);
    EXPECT_EQ(held.count, 4u);
    // Holding over a target saves nothing; only the release does.
    EXPECT_FALSE(state_file_written(app));

    follow_queue_drag(app, PointerState{std::make_pair(50.0f, 30.0f), false, false});
    EXPECT_TRUE(app.dragged_ids.empty());
    EXPECT_TRUE(rec(0).in_queue);
    EXPECT_EQ(rec(0).queue_id, 5u);
    EXPECT_TRUE(rec(2).in_queue);
    EXPECT_EQ(rec(2).queue_id, 5u);
    // The complete record keeps queue 4, so only unfinished records, the stopped and the errored,
    // move.
    EXPECT_EQ(rec(1).queue_id, 4u);  // Complete keeps its queue fields
    EXPECT_TRUE(state_file_written(app));
}

TEST_F(QueueDrop, ReleaseElsewhereChangesNothing) {
    // x 300 is outside both targets, which are 100 wide. The tooltip still shows with no target.
    const auto held = follow_queue_drag(app, PointerState{std::make_pair(300.0f, 30.0f), true, false});
    EXPECT_FALSE(held.target);
    EXPECT_TRUE(held.show_tooltip);
    follow_queue_drag(app, PointerState{std::make_pair(300.0f, 30.0f), false, false});
    EXPECT_TRUE(app.dragged_ids.empty());
    EXPECT_FALSE(rec(0).in_queue);
    EXPECT_FALSE(rec(2).in_queue);
    EXPECT_FALSE(state_file_written(app));

    app.dragged_ids = {1};
    // Releasing without a pointer position still ends the drag.
    follow_queue_drag(app, PointerState{std::nullopt, false, false});  // pointer gone: no target
    EXPECT_TRUE(app.dragged_ids.empty());
    EXPECT_FALSE(rec(0).in_queue);
}

TEST(TableEventsOrder, ClickThenDragStartThenMenuChoices) {
    AppState app;
    add_record(app, 1, S::Stopped);
    add_record(app, 2, S::Stopped, true, 3);
    TableEvents ev;
    // The header from x 300 to 385 is stored as the size column's left edge and width, 300 and 85.
    ev.size_header = Rect4{300, 0, 385, 22};
    ev.click = 1;
    ev.drag_start = 1;  // on the row the click has just selected: a queue drag
    ev.row_action = RowAction{2, UserAction::RemoveFromQueue};
    ev.queue_move = QueueMove{1, 7};
    FakeHost host;
    // One call applies the click, then the drag start, then the menu choices, with rows 1 and 2
    // visible.
    const auto fb = apply_table_events(app, host, {1, 2}, ev, PointerState{std::make_pair(0.0f, 0.0f), true, false});
    EXPECT_EQ(app.size_column, std::make_pair(300.0f, 85.0f));
    EXPECT_EQ(app.selection, (Ids{1}));
    EXPECT_EQ(app.dragged_ids, std::vector<std::uint64_t>{1});
    EXPECT_TRUE(fb.dragging);
    EXPECT_FALSE(app.downloads[1]->snapshot().in_queue);
    // Removing from the queue clears the queued flag but keeps the old queue id of 3.
    EXPECT_EQ(app.downloads[1]->snapshot().queue_id, 3u);
    EXPECT_TRUE(app.downloads[0]->snapshot().in_queue);
    EXPECT_EQ(app.downloads[0]->snapshot().queue_id, 7u);
}

}  // namespace
}  // namespace ostrel
