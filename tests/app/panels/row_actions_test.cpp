// The row menu: which entries are enabled, and what each chosen entry does to the state, the
// files and the desktop.
#include "app/panels/row_actions.h"

#include <algorithm>

#include "app/panels/download_table.h"
#include "app_fixture.h"
#include "i18n/tr.h"
#include "imgui_headless.h"
#include "model/rules.h"

namespace ostrel {
namespace {

using namespace testing_app;
using S = DownloadStatus;

std::vector<std::string> enabled_labels(const RowMenuRow& row) {
    std::vector<std::string> out;
    for (const auto& e : row_menu_entries(row))
        if (!e.label.empty() && e.enabled) out.emplace_back(e.label);
    return out;
}

TEST(RowMenu, EnabledEntriesFollowTheRow) {
    using L = std::vector<std::string>;
    EXPECT_EQ(enabled_labels({1, true, false, false}),
              (L{"Open", "Open with...", "Open folder", "Move/Rename...    (Ctrl+M)", "Redownload", "Delete",
                 "Copy URL", "Properties"}));
    EXPECT_EQ(enabled_labels({1, false, true, true}), (L{"Open folder", "Stop", "Show progress", "Remove from queue",
                                                         "Move to queue", "Delete", "Copy URL", "Properties"}));
    EXPECT_EQ(enabled_labels({1, false, false, false}),
              (L{"Open folder", "Move/Rename...    (Ctrl+M)", "Redownload", "Resume", "Show progress",
                 "Refresh download address...", "Add to queue", "Move to queue", "Delete", "Copy URL", "Properties"}));
    // Entry order, separators included, and the keys the list applies.
    std::vector<std::string> layout;
    for (const auto& e : row_menu_entries({1, false, false, true}))
        layout.push_back(e.label.empty() ? "-" : std::string(e.label) + "=" + std::string(e.key));
    EXPECT_EQ(layout, (L{"Open=Open", "Open with...=Open with", "Open folder=Open folder", "-",
                         "Move/Rename...    (Ctrl+M)=Rename", "Redownload=Redownload", "-", "Resume=Resume",
                         "Stop=Stop", "Show progress=Show progress", "Refresh download address...=Refresh address", "-",
                         "Remove from queue=Remove from queue", "Move to queue=", "Delete=Delete", "-",
                         "Copy URL=Copy URL", "Properties=Properties"}));
}

TEST(RowMenu, DragTooltipText) {
    EXPECT_EQ(drag_tooltip_text(1), "1 file(s) - drop on a queue");
    EXPECT_EQ(drag_tooltip_text(3), "3 file(s) - drop on a queue");
    // In Persian the number leads the sentence, which is drawn from the right.
    set_persian_ui(true);
    const std::string fa = drag_tooltip_text(3);
    set_persian_ui(false);
    EXPECT_NE(fa.find(" 3"), std::string::npos);
    EXPECT_EQ(fa.rfind('3'), fa.size() - 1) << fa;
}

struct RowActions : ::testing::Test {
    fs::path dir = make_temp_dir();
    AppState app;
    SharedDownloadPtr add(std::uint64_t id, S status, bool in_queue = false, std::uint32_t queue_id = 0) {
        auto h = add_record(app, id, status, in_queue, queue_id);
        std::lock_guard lk(h->download_mutex);
        h->download.save_dir = dir;
        return h;
    }
    void act(std::uint64_t id, const std::string& key) { apply_row_action(app, RowAction{id, key}); }
    // Stops a download the test started and waits until its job has let go of it.
    static void stop_and_wait(const SharedDownloadPtr& h) {
        h->stop_requested.store(true);
        wait_job_end(h);
    }
};

TEST_F(RowActions, QueueDeleteRefreshAndProperties) {
    auto h = add(1, S::Stopped, false, 3);
    act(1, "Add to queue");
    EXPECT_TRUE(h->snapshot().in_queue);
    EXPECT_EQ(h->snapshot().queue_id, 3u);  // back in the queue it was last in
    act(1, "Remove from queue");
    EXPECT_FALSE(h->snapshot().in_queue);
    EXPECT_EQ(h->snapshot().queue_id, 3u);

    app.delete_confirm = DeleteConfirm{{7, 8}, true};
    act(1, "Delete");
    ASSERT_TRUE(app.delete_confirm);
    EXPECT_EQ(app.delete_confirm->ids, std::vector<std::uint64_t>{1});
    EXPECT_FALSE(app.delete_confirm->delete_files);
    EXPECT_EQ(app.downloads.size(), 1u);  // nothing removed before the user confirms

    act(1, "Refresh address");
    ASSERT_TRUE(app.refresh_window);
    EXPECT_EQ(app.refresh_window->id, 1u);
    EXPECT_EQ(app.refresh_window->address, "http://127.0.0.1:9/file1.bin");

    act(1, "Properties");
    EXPECT_EQ(app.properties_id, 1u);

    act(1, "Rename");
    ASSERT_TRUE(app.move_rename);
    EXPECT_EQ(app.move_rename->file_name, "file1.bin");

    act(1, "Stop");
    EXPECT_TRUE(h->stop_requested.load());

    apply_queue_move(app, QueueMove{1, 6});
    EXPECT_TRUE(h->snapshot().in_queue);
    EXPECT_EQ(h->snapshot().queue_id, 6u);
}

TEST_F(RowActions, ActionsOnAVanishedDownloadOrWithAnUnknownKeyDoNothing) {
    auto h = add(1, S::Stopped);
    const Download before = h->snapshot();
    for (const char* key : {"Delete", "Properties", "Resume", "Add to queue", "Copy URL"}) act(2, key);
    apply_queue_move(app, QueueMove{2, 1});
    act(1, "Explode");
    act(1, "open");
    EXPECT_FALSE(app.delete_confirm);
    EXPECT_FALSE(app.properties_id);
    EXPECT_TRUE(app.progress_windows.empty());
    EXPECT_TRUE(app.last_clipboard.empty());
    EXPECT_EQ(h->snapshot(), before);
}

TEST_F(RowActions, RedownloadOfACompleteDownloadDeletesBothFilesAndStartsAgain) {
    auto h = add(1, S::Complete);
    {
        std::lock_guard lk(h->download_mutex);
        h->download.size = 10;
        h->download.parts = {Part{0, 10, 10, "", 0}};
        h->download.message = "done";
    }
    const fs::path final_file = dir / "file1.bin";
    const fs::path partial = part_file_path(h->snapshot());
    write_file(final_file, "0123456789");
    write_file(partial, "0123456789");
    app.progress_windows = {1};
    act(1, "Redownload");
    EXPECT_FALSE(fs::exists(final_file));
    EXPECT_FALSE(fs::exists(partial));
    const Download d = h->snapshot();
    EXPECT_TRUE(d.parts.empty());
    EXPECT_FALSE(d.size);
    EXPECT_NE(d.status, S::Complete);  // started again
    EXPECT_EQ(app.progress_windows, std::vector<std::uint64_t>{1});
    stop_and_wait(h);
}

TEST_F(RowActions, RedownloadKeepsTheFinalNameOfAnUnfinishedDownload) {
    // A file under the final name of a download that never finished is someone else's.
    auto h = add(1, S::Error);
    const fs::path final_file = dir / "file1.bin";
    const fs::path partial = part_file_path(h->snapshot());
    write_file(final_file, "the user's own file");
    write_file(partial, "half");
    act(1, "Redownload");
    EXPECT_TRUE(fs::exists(final_file));
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(app.progress_windows, std::vector<std::uint64_t>{1});
    stop_and_wait(h);
}

// Redownload deletes files by the rule of the confirmed Delete: never a file that another
// download of the list still uses (here an unfinished namesake in the same folder, as older
// lists can hold), and nothing at all while the finish step moves the download's file.
TEST_F(RowActions, RedownloadSparesFilesOtherDownloadsUse) {
    // The namesake's partial file and the name it will finish under are both its files.
    struct Case {
        const char* label;
        S status;
        bool finishing;
    } cases[] = {
        {"unfinished beside an unfinished namesake", S::Error, false},
        {"complete beside an unfinished namesake", S::Complete, false},
        {"being finished", S::Stopped, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        app.downloads.clear();
        auto h = add(1, c.status);
        auto namesake = add(2, S::Stopped);
        for (const auto& x : {h, namesake}) {
            std::lock_guard lk(x->download_mutex);
            x->download.file_name = "setup.bin";
        }
        {
            std::lock_guard lk(namesake->download_mutex);
            namesake->download.size = 10;
            namesake->download.resumable = true;
            namesake->download.parts = {Part{0, 10, 4, "", 0}};
        }
        const fs::path partial = dir / "setup.bin.part", final_file = dir / "setup.bin";
        write_file(partial, "0123");
        write_file(final_file, "finished");
        h->finishing.store(c.finishing);
        act(1, "Redownload");
        h->finishing.store(false);
        EXPECT_EQ(read_file(partial), "0123");  // the namesake's bytes
        EXPECT_EQ(read_file(final_file), "finished");
        if (c.finishing) {
            EXPECT_EQ(h->snapshot().status, S::Stopped);
            EXPECT_TRUE(app.progress_windows.empty());
        } else {
            stop_and_wait(h);
        }
        app.progress_windows.clear();
    }
}

TEST_F(RowActions, RedownloadAndResumeLeaveARunningDownloadAlone) {
    auto h = add(1, S::Downloading);
    const fs::path partial = part_file_path(h->snapshot());
    write_file(partial, "half");
    act(1, "Redownload");
    EXPECT_TRUE(fs::exists(partial));
    EXPECT_EQ(h->snapshot().status, S::Downloading);
    EXPECT_TRUE(app.progress_windows.empty());
    // Resume opens the progress window all the same, and only once.
    act(1, "Resume");
    act(1, "Resume");
    EXPECT_EQ(h->snapshot().status, S::Downloading);
    EXPECT_EQ(app.progress_windows, std::vector<std::uint64_t>{1});
}

TEST_F(RowActions, OpenAndDoubleClickOpenTheFileOrTheProgressWindowOnce) {
    PathStubs stubs({"xdg-open", "gio"});
    add(1, S::Complete);
    add(2, S::Stopped);
    open_download(app, 2);
    open_download(app, 2);
    act(2, "Show progress");
    EXPECT_EQ(app.progress_windows, std::vector<std::uint64_t>{2});
    open_download(app, 1);
    auto calls = stubs.calls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"xdg-open", (dir / "file1.bin").string()}));
    EXPECT_EQ(app.progress_windows, std::vector<std::uint64_t>{2});

    act(1, "Open");
    calls = stubs.calls(2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], (std::vector<std::string>{"xdg-open", (dir / "file1.bin").string()}));

    // "Open with..." asks the desktop for the file's applications; with none it opens the file.
    act(1, "Open with");
    ASSERT_TRUE(app.open_with);
    ASSERT_TRUE(app.open_with->apps_rx->wait_ready(ostrel::test::kEventLimit));
    poll_open_with(app);
    calls = stubs.calls(4);
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[2][0], "gio");
    EXPECT_EQ(calls.back(), (std::vector<std::string>{"xdg-open", (dir / "file1.bin").string()}));
    EXPECT_FALSE(app.open_with);
}

TEST_F(RowActions, CopyUrlUpdatesTheWatchedTextEvenWithoutAClipboard) {
    HeadlessImGui ui;
    add(1, S::Stopped);
    ImGui::SetClipboardText("before");
    app.clipboard_usable = false;
    act(1, "Copy URL");
    EXPECT_EQ(app.last_clipboard, "http://127.0.0.1:9/file1.bin");
    EXPECT_STREQ(ImGui::GetClipboardText(), "before");
    app.clipboard_usable = true;
    app.last_clipboard.clear();
    act(1, "Copy URL");
    EXPECT_EQ(app.last_clipboard, "http://127.0.0.1:9/file1.bin");
    EXPECT_STREQ(ImGui::GetClipboardText(), "http://127.0.0.1:9/file1.bin");
}

}  // namespace
}  // namespace ostrel
