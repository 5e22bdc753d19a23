// What each user action does to the application state, the files and the desktop, carried out
// as the menu bar, the toolbar and a row's menu pass it: a table of the actions whose effect
// shows in the state and the window host, then the actions on one download in detail.
#include "app/core/user_action.h"

#include <functional>

#include "app/core/desktop.h"
#include "app_fixture.h"
#include "i18n/tr.h"
#include "model/rules.h"

namespace ostrel {
namespace {

using namespace testing_app;
using S = DownloadStatus;
using A = UserAction;

// A fresh state for each action: downloads 1 (Downloading, in queue 3), 2 (Stopped) and
// 3 (Complete); download 1 selected; queue 3 shown; queues 0, 3 and 7 defined, 0 and 3 running;
// an edited options copy open on page 4; the clipboard holds an address.
struct World {
    // The fake window host records what an action asks of the window: clipboard text and writes,
    // close requests, hides and each theme installed.
    FakeHost host;
    AppState app;
    SharedDownloadPtr d1, d2, d3;
    // Persian is switched off first so that messages compare as English. The options draft open on
    // page 4 marks untouched state: every action but OpenOptions must leave it on page 4, as the
    // loop below checks.
    World() {
        set_persian_ui(false);
        // Eight connections in the live settings is what OpenOptions must copy into its fresh
        // draft; the draft opened below holds default Settings{}, so the two can be told apart.
        app.settings.connections = 8;
        app.settings.queues = {QueueDef{0, "Main download queue", {}}, QueueDef{3, "three", {}},
                               QueueDef{7, "seven", {}}};
        // Download 1 is the only one in queue 3, the queue shown below, so stopping that queue
        // must stop it and no other.
        d1 = add_record(app, 1, S::Downloading, true, 3);
        d2 = add_record(app, 2, S::Stopped);
        d3 = add_record(app, 3, S::Complete);
        // With only download 1 selected, StopSelected and RemoveSelected must act on it alone; the
        // Stopped download 2 serves as the one left untouched.
        app.selection = {1};
        // The filter shows queue 3: StartShownQueue, StopShownQueue and OpenScheduler take their
        // queue from here, and ShowAllDownloads keeps the 3 while changing the kind to All.
        app.list_filter = ListFilter{ListFilter::Queue, kEveryCategory, 3};
        // Queue 7 is defined but not running, so StartAllQueues must add exactly that one, giving
        // {0, 3, 7}.
        app.running_queues = {0, 3};
        app.options_draft = OptionsDraft{Settings{}, 4};
        host.clipboard = "https://example.com/file.zip";
    }
    // LanguagePersian switches the interface language that is_persian_ui reads, so each World puts
    // English back when it ends, for the next case and the next test.
    ~World() { set_persian_ui(false); }
};

// Each case builds its own World, so no action's effect reaches the next case; its check runs
// after carry_out and may carry out the action again for a second step.
TEST(UserActions, EachActionChangesWhatItShould) {
    struct Case {
        const char* what;
        UserAction action;
        // The row id handed to carry_out; 0 for actions on the selection, a queue or the whole
        // program.
        std::uint64_t download;
        std::function<void(World&)> check;
    };
    const Case cases[] = {
        {"nothing", A::None, 0,
         [](World& w) {
             EXPECT_EQ(w.app.running_queues, (std::set<std::uint32_t>{0, 3}));
             EXPECT_FALSE(w.app.exiting);
             EXPECT_FALSE(w.app.delete_confirm);
         }},
        {"the Add URL window with the clipboard's address", A::AddNewDownload, 0,
         [](World& w) { EXPECT_EQ(w.app.add_url, "https://example.com/file.zip"); }},
        {"the site grabber", A::RunSiteGrabber, 0, [](World& w) { EXPECT_TRUE(w.app.grabber.has_value()); }},
        {"exit: a real close", A::Exit, 0,
         [](World& w) {
             EXPECT_TRUE(w.app.exiting);
             EXPECT_EQ(w.host.close_requests, 1);
             EXPECT_EQ(w.host.hides, 0);
         }},
        {"stop the selection", A::StopSelected, 0,
         [](World& w) {
             EXPECT_TRUE(w.d1->stop_requested.load());
             EXPECT_FALSE(w.d2->stop_requested.load());
         }},
        {"remove the selection: asked first, files kept", A::RemoveSelected, 0,
         [](World& w) {
             ASSERT_TRUE(w.app.delete_confirm);
             EXPECT_EQ(w.app.delete_confirm->ids, std::vector<std::uint64_t>{1});
             EXPECT_FALSE(w.app.delete_confirm->delete_files);
             EXPECT_EQ(w.app.downloads.size(), 3u);
         }},
        {"stop all: every download and every queue", A::StopAll, 0,
         [](World& w) {
             EXPECT_TRUE(w.app.running_queues.empty());
             for (const auto& h : {w.d1, w.d2, w.d3}) EXPECT_TRUE(h->stop_requested.load());
         }},
        {"start all queues", A::StartAllQueues, 0,
         [](World& w) {
             EXPECT_EQ(w.app.running_queues, (std::set<std::uint32_t>{0, 3, 7}));
         }},
        {"stop all queues", A::StopAllQueues, 0,
         [](World& w) {
             EXPECT_TRUE(w.app.running_queues.empty());
             EXPECT_TRUE(w.d1->stop_requested.load());
         }},
        {"start the shown queue", A::StartShownQueue, 0,
         [](World& w) {
             // The first carry_out already ran on {0, 3}; emptying the set first shows that
             // starting the shown queue adds queue 3 alone, not queue 0.
             w.app.running_queues.clear();
             carry_out(w.app, w.host, A::StartShownQueue);
             EXPECT_EQ(w.app.running_queues, std::set<std::uint32_t>{3});
         }},
        {"stop the shown queue: queue 0 runs on", A::StopShownQueue, 0,
         [](World& w) {
             // Of {0, 3} only the shown queue 3 is removed, and download 1 is stopped because it
             // is in that queue.
             EXPECT_EQ(w.app.running_queues, std::set<std::uint32_t>{0});
             EXPECT_TRUE(w.d1->stop_requested.load());
         }},
        {"the scheduler on the shown queue", A::OpenScheduler, 0,
         [](World& w) {
             EXPECT_EQ(w.app.scheduler_state.queue_id, 3u);
             EXPECT_EQ(w.app.scheduler_state.tab, 0);
         }},
        {"the options on a fresh copy of the settings", A::OpenOptions, 0,
         [](World& w) {
             ASSERT_TRUE(w.app.options_draft);
             EXPECT_EQ(w.app.options_draft->page, 0);
             EXPECT_EQ(w.app.options_draft->settings.connections, 8u);
         }},
        {"all downloads", A::ShowAllDownloads, 0,
         [](World& w) {
             // Only the kind changes to All; the queue id 3 stays in the filter.
             EXPECT_EQ(w.app.list_filter, (ListFilter{ListFilter::All, kEveryCategory, 3}));
         }},
        {"the main queue", A::ShowMainQueue, 0,
         [](World& w) {
             EXPECT_EQ(w.app.list_filter, (ListFilter{ListFilter::Queue, kEveryCategory, 0}));
         }},
        {"Persian", A::LanguagePersian, 0,
         [](World& w) {
             EXPECT_EQ(w.app.settings.language, Language::Persian);
             EXPECT_TRUE(is_persian_ui());
         }},
        {"About", A::About, 0, [](World& w) { EXPECT_TRUE(w.app.about_open); }},
        {"Tell a Friend", A::TellAFriend, 0, [](World& w) { EXPECT_TRUE(w.app.tell_a_friend_open); }},
        {"the other theme, its look installed at once", A::SwitchTheme, 0,
         [](World& w) {
             // From the World's starting theme the switch gives Light and a second switch gives
             // Dark; host.themes lists each installed look in order, one entry per switch.
             EXPECT_EQ(w.app.settings.theme, Theme::Light);
             EXPECT_EQ(w.host.themes, std::vector<Theme>{Theme::Light});
             carry_out(w.app, w.host, A::SwitchTheme);
             EXPECT_EQ(w.app.settings.theme, Theme::Dark);
             EXPECT_EQ(w.host.themes, (std::vector<Theme>{Theme::Light, Theme::Dark}));
         }},
        {"stop one download", A::Stop, 2,
         [](World& w) {
             EXPECT_TRUE(w.d2->stop_requested.load());
             EXPECT_FALSE(w.d1->stop_requested.load());
         }},
        {"the Move/Rename window", A::MoveRename, 2,
         [](World& w) {
             ASSERT_TRUE(w.app.move_rename);
             EXPECT_EQ(w.app.move_rename->file_name, "file2.bin");
         }},
        {"the Refresh address window", A::RefreshAddress, 2,
         [](World& w) {
             ASSERT_TRUE(w.app.refresh_window);
             EXPECT_EQ(w.app.refresh_window->id, 2u);
             EXPECT_EQ(w.app.refresh_window->address, "http://127.0.0.1:9/file2.bin");
         }},
        {"into the queue it was last in", A::AddToQueue, 2,
         [](World& w) {
             // Download 2 was added with queue 0 and out of the queue, so AddToQueue puts it back
             // in queue 0.
             EXPECT_TRUE(w.d2->snapshot().in_queue);
             EXPECT_EQ(w.d2->snapshot().queue_id, 0u);
         }},
        {"out of its queue", A::RemoveFromQueue, 1,
         [](World& w) {
             // RemoveFromQueue clears in_queue but keeps queue_id 3, so a later AddToQueue returns
             // the download to the same queue.
             EXPECT_FALSE(w.d1->snapshot().in_queue);
             EXPECT_EQ(w.d1->snapshot().queue_id, 3u);
         }},
        {"delete one download: asked first", A::Delete, 3,
         [](World& w) {
             ASSERT_TRUE(w.app.delete_confirm);
             EXPECT_EQ(w.app.delete_confirm->ids, std::vector<std::uint64_t>{3});
             EXPECT_EQ(w.app.downloads.size(), 3u);
         }},
        {"the progress window of an unfinished download", A::OpenDownload, 2,
         [](World& w) { EXPECT_EQ(w.app.progress_windows, std::vector<std::uint64_t>{2}); }},
        {"the address to the clipboard", A::CopyUrl, 3,
         [](World& w) {
             EXPECT_EQ(w.host.clipboard, "http://127.0.0.1:9/file3.bin");
             EXPECT_EQ(w.app.last_clipboard, "http://127.0.0.1:9/file3.bin");
         }},
        {"the properties", A::Properties, 3, [](World& w) { EXPECT_EQ(w.app.properties_id, 3u); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        carry_out(w.app, w.host, c.action, c.download);
        c.check(w);
        // Nothing else is opened or asked of the window.
        if (c.action != A::OpenOptions) {
            EXPECT_EQ(w.app.options_draft->page, 4);
        }
        if (c.action != A::Exit) {
            EXPECT_EQ(w.host.close_requests, 0);
        }
        if (c.action != A::SwitchTheme) {
            EXPECT_TRUE(w.host.themes.empty());
        }
        if (c.action != A::About) {
            EXPECT_FALSE(w.app.about_open);
        }
    }
}

// Every row added through add saves into a fresh temporary folder, so file actions touch only
// files the test writes there.
struct RowActions : ::testing::Test {
    fs::path dir = make_temp_dir();
    FakeHost host;
    AppState app;
    SharedDownloadPtr add(std::uint64_t id, S status, bool in_queue = false, std::uint32_t queue_id = 0) {
        auto h = add_record(app, id, status, in_queue, queue_id);
        std::lock_guard lk(h->download_mutex);
        h->download.save_dir = dir;
        return h;
    }
    // Takes the row id first, the reverse of carry_out's order.
    void act(std::uint64_t id, UserAction action) { carry_out(app, host, action, id); }
    // Stops a download the test started and waits until its job has let go of it.
    static void stop_and_wait(const SharedDownloadPtr& h) {
        // A download that an action has started must have its job ended before the fixture's
        // folder and state go away.
        h->stop_requested.store(true);
        wait_job_end(h);
    }
};

TEST_F(RowActions, QueueDeleteRefreshAndProperties) {
    auto h = add(1, S::Stopped, false, 3);
    act(1, A::AddToQueue);
    EXPECT_TRUE(h->snapshot().in_queue);
    EXPECT_EQ(h->snapshot().queue_id, 3u);  // back in the queue it was last in
    act(1, A::RemoveFromQueue);
    EXPECT_FALSE(h->snapshot().in_queue);
    EXPECT_EQ(h->snapshot().queue_id, 3u);

    // A stale confirmation for ids 7 and 8 with files to delete: Delete on row 1 replaces both the
    // ids and the files flag.
    app.delete_confirm = DeleteConfirm{{7, 8}, true};
    act(1, A::Delete);
    ASSERT_TRUE(app.delete_confirm);
    EXPECT_EQ(app.delete_confirm->ids, std::vector<std::uint64_t>{1});
    EXPECT_FALSE(app.delete_confirm->delete_files);
    EXPECT_EQ(app.downloads.size(), 1u);  // nothing removed before the user confirms

    act(1, A::RefreshAddress);
    ASSERT_TRUE(app.refresh_window);
    EXPECT_EQ(app.refresh_window->id, 1u);
    EXPECT_EQ(app.refresh_window->address, "http://127.0.0.1:9/file1.bin");

    act(1, A::Properties);
    EXPECT_EQ(app.properties_id, 1u);

    act(1, A::MoveRename);
    ASSERT_TRUE(app.move_rename);
    EXPECT_EQ(app.move_rename->file_name, "file1.bin");

    act(1, A::Stop);
    EXPECT_TRUE(h->stop_requested.load());
}

TEST_F(RowActions, ActionsOnAVanishedDownloadDoNothing) {
    auto h = add(1, S::Stopped);
    // Id 2 is not in the list: none of these actions may open anything or change row 1, which is
    // compared by value with its state before.
    const Download before = h->snapshot();
    for (UserAction a : {A::Delete, A::Properties, A::Resume, A::AddToQueue, A::CopyUrl, A::OpenDownload}) act(2, a);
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
        // file_left names another download's file: starting over clears the field, and the file
        // itself must survive with its text "theirs".
        h->download.file_left = dir / "someone's.bin.part";  // starting over from zero forgets it
    }
    const fs::path final_file = dir / "file1.bin";
    // Taken before the action, while the snapshot still holds the parts and size the partial name
    // may depend on.
    const fs::path partial = part_file_path(h->snapshot());
    write_file(final_file, "0123456789");
    write_file(partial, "0123456789");
    write_file(dir / "someone's.bin.part", "theirs");
    // The progress window is already open for download 1; Redownload keeps it and adds no second
    // entry.
    app.progress_windows = {1};
    act(1, A::Redownload);
    EXPECT_FALSE(fs::exists(final_file));
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(read_file(dir / "someone's.bin.part"), "theirs");
    const Download d = h->snapshot();
    EXPECT_FALSE(d.file_left);
    EXPECT_TRUE(d.parts.empty());
    // Starting over forgets the known size as well as the parts.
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
    act(1, A::Redownload);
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
        // The list is emptied each round so ids 1 and 2 can be added afresh; both files are
        // written again each round.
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
            // Four of ten bytes written, matching the "0123" in the shared partial file.
            namesake->download.parts = {Part{0, 10, 4, "", 0}};
        }
        const fs::path partial = dir / "setup.bin.part", final_file = dir / "setup.bin";
        write_file(partial, "0123");
        write_file(final_file, "finished");
        // While finishing is set Redownload deletes nothing and starts nothing: the status stays
        // Stopped and no progress window opens. The flag is cleared at once so the next round and
        // stop_and_wait see it unset.
        h->finishing.store(c.finishing);
        act(1, A::Redownload);
        h->finishing.store(false);
        EXPECT_EQ(read_file(partial), "0123");  // the namesake's bytes
        EXPECT_EQ(read_file(final_file), "finished");
        if (c.finishing) {
            EXPECT_EQ(h->snapshot().status, S::Stopped);
            EXPECT_TRUE(app.progress_windows.empty());
        } else {
            // In the other rounds Redownload started the download, so its job is ended before the
            // next round clears the list.
            stop_and_wait(h);
        }
        app.progress_windows.clear();
    }
}

TEST_F(RowActions, RedownloadAndResumeLeaveARunningDownloadAlone) {
    auto h = add(1, S::Downloading);
    const fs::path partial = part_file_path(h->snapshot());
    write_file(partial, "half");
    // On a running download Redownload deletes no partial file, keeps the status and opens no
    // window.
    act(1, A::Redownload);
    EXPECT_TRUE(fs::exists(partial));
    EXPECT_EQ(h->snapshot().status, S::Downloading);
    EXPECT_TRUE(app.progress_windows.empty());
    // Resume opens the progress window all the same, and only once.
    act(1, A::Resume);
    act(1, A::Resume);
    EXPECT_EQ(h->snapshot().status, S::Downloading);
    EXPECT_EQ(app.progress_windows, std::vector<std::uint64_t>{1});
}

TEST_F(RowActions, OpenAndDoubleClickOpenTheFileOrTheProgressWindowOnce) {
    // The stubs record each run of xdg-open and gio with its arguments, so nothing is really
    // opened on the desktop.
    PathStubs stubs({"xdg-open", "gio"});
    add(1, S::Complete);
    add(2, S::Stopped);
    // On an unfinished row a double click opens the progress window; a second click adds no second
    // entry.
    act(2, A::OpenDownload);  // as a double click
    act(2, A::OpenDownload);
    EXPECT_EQ(app.progress_windows, std::vector<std::uint64_t>{2});
    // On a Complete row the same action opens the file with xdg-open and leaves the progress
    // windows as they were.
    act(1, A::OpenDownload);
    auto calls = stubs.calls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"xdg-open", (dir / "file1.bin").string()}));
    EXPECT_EQ(app.progress_windows, std::vector<std::uint64_t>{2});

    act(1, A::OpenFile);
    calls = stubs.calls(2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], (std::vector<std::string>{"xdg-open", (dir / "file1.bin").string()}));

    // "Open with..." asks the desktop for the file's applications; with none it opens the file.
    act(1, A::OpenWith);
    ASSERT_TRUE(app.open_with);
    // OpenWith asks the desktop on the side and answers through apps_rx; the test waits up to its
    // event limit for the answer before poll_open_with takes it.
    ASSERT_TRUE(app.open_with->apps_rx->wait_ready(ostrel::test::kEventLimit));
    poll_open_with(app);
    calls = stubs.calls(4);
    ASSERT_GE(calls.size(), 4u);
    // After the two earlier opens, the third run is the gio query and the last is xdg-open on the
    // file, after which the Open with state is closed.
    EXPECT_EQ(calls[2][0], "gio");
    EXPECT_EQ(calls.back(), (std::vector<std::string>{"xdg-open", (dir / "file1.bin").string()}));
    EXPECT_FALSE(app.open_with);
}

TEST_F(RowActions, CopyUrlUpdatesTheWatchedTextEvenWithoutAClipboard) {
    add(1, S::Stopped);
    host.clipboard = "before";
    // Without a usable clipboard, CopyUrl still records the address as the watched text but writes
    // nothing to the host's clipboard.
    app.clipboard_usable = false;
    act(1, A::CopyUrl);
    EXPECT_EQ(app.last_clipboard, "http://127.0.0.1:9/file1.bin");
    EXPECT_EQ(host.clipboard, "before");
    EXPECT_TRUE(host.clipboard_writes.empty());
    app.clipboard_usable = true;
    // Cleared so the second CopyUrl must set the watched text again, now alongside one write to
    // the host's clipboard.
    app.last_clipboard.clear();
    act(1, A::CopyUrl);
    EXPECT_EQ(app.last_clipboard, "http://127.0.0.1:9/file1.bin");
    EXPECT_EQ(host.clipboard_writes, std::vector<std::string>{"http://127.0.0.1:9/file1.bin"});
}

}  // namespace
}  // namespace ostrel
