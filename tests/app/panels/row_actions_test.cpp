// The row menu: which entries are enabled and the action each one records, the drag tooltip,
// and the "Move to queue" choice. What each action does is tested with carry_out
// (tests/app/core/user_action_test.cpp).
#include "app/panels/row_actions.h"

#include <algorithm>

#include "app/panels/download_table.h"
#include "app_fixture.h"
#include "i18n/tr.h"

namespace ostrel {
namespace {

using namespace testing_app;
using S = DownloadStatus;

// Keeps only the entries that can be clicked and drops the separators, which carry an empty label,
// so each list below holds just the live entries in menu order.
std::vector<std::string> enabled_labels(const RowMenuRow& row) {
    std::vector<std::string> out;
    for (const auto& e : row_menu_entries(row))
        if (!e.label.empty() && e.enabled) out.emplace_back(e.label);
    return out;
}

TEST(RowMenu, EnabledEntriesFollowTheRow) {
    using L = std::vector<std::string>;
    // The three flags after the id decide what is enabled. In this row, opening the file,
    // Move/Rename and Redownload are on, while Resume, Stop and both queue entries are off.
    EXPECT_EQ(enabled_labels({1, true, false, false}),
              (L{"Open", "Open with...", "Open folder", "Move/Rename...    (Ctrl+M)", "Redownload", "Delete",
                 "Copy URL", "Properties"}));
    // Here Stop and Show progress are on, and Resume, Open and Redownload are off. Because the
    // last flag is set, the queue entry is "Remove from queue" instead of "Add to queue".
    EXPECT_EQ(enabled_labels({1, false, true, true}), (L{"Open folder", "Stop", "Show progress", "Remove from queue",
                                                         "Move to queue", "Delete", "Copy URL", "Properties"}));
    // With every flag clear, Resume, Refresh download address and Add to queue are enabled, along
    // with Move/Rename and Redownload.
    EXPECT_EQ(enabled_labels({1, false, false, false}),
              (L{"Open folder", "Move/Rename...    (Ctrl+M)", "Redownload", "Resume", "Show progress",
                 "Refresh download address...", "Add to queue", "Move to queue", "Delete", "Copy URL", "Properties"}));
    // Entry order, separators included, and the actions the list carries out.
    using A = UserAction;
    using Entry = std::pair<std::string, UserAction>;
    std::vector<Entry> layout;
    // Disabled entries and separators are kept here, so this checks the full order and each
    // entry's action, whatever is enabled.
    for (const auto& e : row_menu_entries({1, false, false, true})) layout.emplace_back(e.label, e.action);
    // A separator is an empty label with A::None. "Move to queue" also records no action, because
    // it leads to the choice of queue that apply_queue_move carries out.
    EXPECT_EQ(layout, (std::vector<Entry>{{"Open", A::OpenFile},
                                          {"Open with...", A::OpenWith},
                                          {"Open folder", A::OpenFolder},
                                          {"", A::None},
                                          {"Move/Rename...    (Ctrl+M)", A::MoveRename},
                                          {"Redownload", A::Redownload},
                                          {"", A::None},
                                          {"Resume", A::Resume},
                                          {"Stop", A::Stop},
                                          {"Show progress", A::OpenDownload},
                                          {"Refresh download address...", A::RefreshAddress},
                                          {"", A::None},
                                          {"Remove from queue", A::RemoveFromQueue},
                                          {"Move to queue", A::None},
                                          {"Delete", A::Delete},
                                          {"", A::None},
                                          {"Copy URL", A::CopyUrl},
                                          {"Properties", A::Properties}}));
    // Outside a queue the entry adds to one.
    const auto entries = row_menu_entries({1, false, false, false});
    // Searched for rather than indexed, so the check does not depend on the entry's position.
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const RowMenuEntry& e) {
        return e.label == "Add to queue" && e.action == A::AddToQueue;
    }));
}

TEST(RowMenu, DragTooltipText) {
    // The count is written as given, with no singular form for 1.
    EXPECT_EQ(drag_tooltip_text(1), "1 file(s) - drop on a queue");
    EXPECT_EQ(drag_tooltip_text(3), "3 file(s) - drop on a queue");
    // In Persian the number leads the sentence, which is drawn from the right.
    set_persian_ui(true);
    const std::string fa = drag_tooltip_text(3);
    // Switched back before the checks, so the English language is restored even when an
    // expectation fails.
    set_persian_ui(false);
    EXPECT_NE(fa.find(" 3"), std::string::npos);
    // The last '3' is the final character, so the number ends the stored text; this is where a
    // sentence drawn from the right starts.
    EXPECT_EQ(fa.rfind('3'), fa.size() - 1) << fa;
}

TEST(RowQueueMove, PutsTheDownloadIntoTheChosenQueueAndSkipsAVanishedOne) {
    AppState app;
    // Starts outside any queue, with queue id 3.
    auto h = add_record(app, 1, S::Stopped, false, 3);
    apply_queue_move(app, QueueMove{1, 6});
    EXPECT_TRUE(h->snapshot().in_queue);
    // The move sets both the flag and the queue id.
    EXPECT_EQ(h->snapshot().queue_id, 6u);
    const Download before = h->snapshot();
    // Download 2 does not exist. Comparing the whole snapshot shows that not even download 1's
    // fields were changed by the move that was skipped.
    apply_queue_move(app, QueueMove{2, 1});
    EXPECT_EQ(h->snapshot(), before);
}

}  // namespace
}  // namespace ostrel
