#include "app/core/persistence.h"

#include "app_fixture.h"

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <thread>

#include "engine/finish.h"
#include "files/disk.h"
#include "i18n/tr.h"
#include "support/test_hooks.h"

namespace ostrel {
namespace {

using namespace testing_app;

TEST(SaveState, WritesAtomicallyAndNothingWithoutAPath) {
    const fs::path dir = make_temp_dir();
    AppState app;
    add_record(app, 4, DownloadStatus::Complete);
    app.next_id = 5;
    save_state(app);  // no path: nothing anywhere
    EXPECT_TRUE(fs::is_empty(dir));

    app.state_path = dir / "OstrelDownloadManager" / "downloads.json";
    save_state(app);
    ASSERT_TRUE(fs::exists(*app.state_path));
    EXPECT_FALSE(fs::exists(dir / "OstrelDownloadManager" / "downloads.json.tmp"));
    auto loaded = deserialize_saved_state(read_file(*app.state_path));
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(loaded->next_id, 5u);
    ASSERT_EQ(loaded->downloads.size(), 1u);
    EXPECT_EQ(loaded->downloads[0].id, 4u);
}

TEST(SaveState, AnUnreadableStateFileIsSetAsideNotOverwritten) {
    const fs::path dir = make_temp_dir();
    const fs::path state = dir / "downloads.json";
    write_file(state, "{ this is the user's damaged list");
    AppState app;
    app.state_path = state;
    app.state_file_unreadable = true;
    save_state(app);
    std::vector<fs::path> bad;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with("downloads.json.bad-")) bad.push_back(e.path());
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(read_file(bad[0]), "{ this is the user's damaged list");
    EXPECT_TRUE(deserialize_saved_state(read_file(state)).has_value());
    // Later saves replace the new file only.
    save_state(app);
    std::size_t count = 0;
    for (const auto& e : fs::directory_iterator(dir))
        count += e.path().filename().string().starts_with("downloads.json.bad-");
    EXPECT_EQ(count, 1u);
}

TEST(SaveState, AnIdleProgramWritesNothing) {
    const TempHome home;  // saving a password makes the user's key there
    const fs::path dir = make_temp_dir();
    AppState app;
    app.state_path = dir / "downloads.json";
    auto h = add_record(app, 1, DownloadStatus::Stopped);
    Credential login;
    login.pattern = "http://127.0.0.1:9";
    login.user = "u";
    login.password = "first";
    app.settings.credentials = {login};
    save_state(app);
    // Each write replaces the file (a new inode), so an unchanged inode means nothing was written.
    ino_t written = inode_of(*app.state_path);
    for (int autosave = 0; autosave < 5; ++autosave) save_state(app);
    EXPECT_EQ(inode_of(*app.state_path), written) << "saved again with nothing changed";

    struct Change {
        const char* what;
        std::function<void()> make;
    } changes[] = {
        {"a download's progress",
         [&] {
             std::lock_guard lk(h->download_mutex);
             h->download.parts = {{0, 10, 5, "", 0}};
         }},
        {"a setting", [&] { app.settings.max_at_once = 9; }},
        {"a password (not in the text as itself)", [&] { app.settings.credentials[0].password = "second"; }},
        {"next_id", [&] { app.next_id += 1; }},
        {"a new download", [&] { add_record(app, 2, DownloadStatus::Stopped); }},
        {"the file removed behind our back", [&] { fs::remove(*app.state_path); }},
        {"the file replaced behind our back", [&] { write_file(*app.state_path, "{}"); }},
    };
    for (auto& c : changes) {
        c.make();
        save_state(app);
        if (!fs::exists(*app.state_path)) {
            ADD_FAILURE() << c.what << ": not written again";
            continue;
        }
        // (A removed file's inode may come back for the new one; its content tells.)
        if (std::string(c.what).find("removed") != std::string::npos)
            EXPECT_TRUE(deserialize_saved_state(read_file(*app.state_path)).has_value()) << c.what;
        else
            EXPECT_NE(inode_of(*app.state_path), written) << c.what;
        written = inode_of(*app.state_path);
        save_state(app);
        EXPECT_EQ(inode_of(*app.state_path), written) << c.what << ", then nothing";
    }
    auto loaded = deserialize_saved_state(read_file(*app.state_path));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->downloads.size(), 2u);
    // The exit writes in any case.
    save_state(app, SaveWhen::Always);
    EXPECT_NE(inode_of(*app.state_path), written);
}

// A list that cannot be saved says so, in the user's language, until a save succeeds.
TEST(SaveState, AFailingSaveIsReportedUntilASaveSucceeds) {
    set_persian_ui(false);
    const fs::path dir = make_temp_dir();
    AppState app;
    add_record(app, 1, DownloadStatus::Stopped);
    // A folder the program may not write: as root no mode stops a write, so the state file's
    // folder is a plain file instead (the same refusal, ENOTDIR, for every user).
    write_file(dir / "state", "not a folder");
    app.state_path = dir / "state" / "downloads.json";
    save_state(app);
    ASSERT_TRUE(app.save_error.has_value());
    EXPECT_TRUE(app.save_error->starts_with("The download list could not be saved: ")) << *app.save_error;
    const std::string english = *app.save_error;
    set_persian_ui(true);
    const std::string persian = tr("The download list could not be saved");
    save_state(app);
    set_persian_ui(false);
    ASSERT_TRUE(app.save_error.has_value());
    EXPECT_NE(persian, "The download list could not be saved");
    EXPECT_TRUE(app.save_error->starts_with(persian + ": ")) << *app.save_error;
    EXPECT_NE(*app.save_error, english);
    if (::geteuid() != 0) {
        // A read-only folder, where the mode can refuse.
        fs::create_directories(dir / "ro");
        fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
        AppState ro;
        ro.state_path = dir / "ro" / "downloads.json";
        save_state(ro);
        EXPECT_TRUE(ro.save_error.has_value());
        fs::permissions(dir / "ro", fs::perms::owner_all);
    }
    fs::remove(dir / "state");
    save_state(app);
    EXPECT_FALSE(app.save_error.has_value());
    EXPECT_TRUE(fs::exists(*app.state_path));
}

// A state file that had to be mended to be read (text that was not UTF-8) is kept as it was,
// beside the new one, before the first save writes over it.
TEST(SaveState, AMendedStateFileIsKeptBeforeTheFirstSave) {
    const TempHome temp_home;
    const fs::path home = temp_home.path();
    const fs::path state = home / "OstrelDownloadManager" / "downloads.json";
    SavedState s;
    s.settings = Settings::defaults();
    s.next_id = 3;
    std::string text = *serialize_saved_state(s);
    text.replace(text.find("\"user_agent\": \"\""), 16, "\"user_agent\": \"caf\xE9\"");
    write_file(state, text);
    FakeHost host;
    auto [tx, rx] = make_channel<AddRequest>();
    auto app = AppState::create(host, std::move(rx), std::nullopt, AppStartOptions{});
    ASSERT_EQ(app->state_path, state);
    EXPECT_EQ(app->settings.user_agent, "caf\xEF\xBF\xBD");
    save_state(*app);
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(state.parent_path()))
        if (e.path().filename().string().starts_with("downloads.json.bad-")) kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0]), text);
    EXPECT_TRUE(deserialize_saved_state(read_file(state)).has_value());
}

// Start-up: a list the program saved itself is not written again while nothing changes, and
// the hidden copies a move to another file system left in a download's folder are gone.
TEST(SaveState, AListLoadedAsSavedIsNotWrittenAgainAndStaleMoveCopiesGo) {
    const TempHome temp_home;
    const fs::path home = temp_home.path();
    const fs::path folder = home / "Downloads";
    write_file(folder / ".ostrel-move-Ab12Cd", "half of a copy");
    write_file(folder / "kept.bin", "a file of the user's");
    {
        AppState first;
        first.state_path = home / "OstrelDownloadManager" / "downloads.json";
        first.settings = Settings::defaults();
        auto h = add_record(first, 1, DownloadStatus::Complete);
        h->download.save_dir = folder;
        first.next_id = 2;
        save_state(first, SaveWhen::Always);
    }
    const fs::path state = home / "OstrelDownloadManager" / "downloads.json";
    const ino_t written = inode_of(state);
    FakeHost host;
    auto [tx, rx] = make_channel<AddRequest>();
    AppStartOptions options;
    options.query_run_on_startup = false;
    auto app = AppState::create(host, std::move(rx), std::nullopt, std::move(options));
    ASSERT_EQ(app->downloads.size(), 1u);
    EXPECT_FALSE(fs::exists(folder / ".ostrel-move-Ab12Cd"));
    EXPECT_EQ(read_file(folder / "kept.bin"), "a file of the user's");
    for (int autosave = 0; autosave < 3; ++autosave) save_state(*app);
    EXPECT_EQ(inode_of(state), written);
    EXPECT_FALSE(app->save_error.has_value());
}

// A list that loading had to change (a download the file says is running is stopped, run at
// log-in now follows the autostart entry) is written by the first save.
TEST(SaveState, AListChangedByLoadingIsWrittenByTheFirstSave) {
    struct Case {
        const char* what;
        DownloadStatus status;
        bool run_on_startup_in_file;
    } cases[] = {
        {"a running download", DownloadStatus::Downloading, false},
        {"run at log-in", DownloadStatus::Stopped, true},
    };
    for (const auto& c : cases) {
        const TempHome temp_home;
        const fs::path home = temp_home.path();
        const fs::path state = home / "OstrelDownloadManager" / "downloads.json";
        {
            AppState first;
            first.state_path = state;
            first.settings = Settings::defaults();
            first.settings.run_on_startup = c.run_on_startup_in_file;
            add_record(first, 1, c.status);
            first.next_id = 2;
            save_state(first, SaveWhen::Always);
        }
        const ino_t written = inode_of(state);
        FakeHost host;
        auto [tx, rx] = make_channel<AddRequest>();
        auto app = AppState::create(host, std::move(rx), std::nullopt, AppStartOptions{});
        ASSERT_EQ(app->downloads.size(), 1u) << c.what;
        ASSERT_FALSE(app->settings.run_on_startup) << c.what;  // no autostart entry in this home
        save_state(*app);
        EXPECT_NE(inode_of(state), written) << c.what;
        auto loaded = deserialize_saved_state(read_file(state));
        ASSERT_TRUE(loaded.has_value()) << c.what;
        EXPECT_EQ(loaded->downloads[0].status, DownloadStatus::Stopped) << c.what;
        EXPECT_FALSE(loaded->settings.run_on_startup) << c.what;
    }
}

TEST(ExportImport, RoundTripAndCounts) {
    const fs::path dir = make_temp_dir();
    AppState app;
    export_list_to(app, dir / "empty.json");
    EXPECT_EQ(app.info_message, "0 download(s) exported to " + (dir / "empty.json").string());
    EXPECT_NE(read_file(dir / "empty.json").find("\"downloads\": []"), std::string::npos);

    add_record(app, 1, DownloadStatus::Stopped);
    add_record(app, 2, DownloadStatus::Error);
    export_list_to(app, dir / "list.json");
    EXPECT_EQ(app.info_message, "2 download(s) exported to " + (dir / "list.json").string());
    import_list_from(app, dir / "list.json");
    EXPECT_EQ(app.info_message, "0 download(s) imported, 2 already in the list.");
    EXPECT_EQ(app.downloads.size(), 2u);

    AppState fresh;
    fresh.next_id = 40;
    import_list_from(fresh, dir / "list.json");
    EXPECT_EQ(fresh.info_message, "2 download(s) imported, 0 already in the list.");
    ASSERT_EQ(fresh.downloads.size(), 2u);
    EXPECT_EQ(fresh.downloads[0]->snapshot().id, 40u);
    EXPECT_EQ(fresh.downloads[1]->snapshot().id, 41u);
    EXPECT_EQ(fresh.next_id, 42u);

    export_list_to(app, dir / "empty.json" / "list.json");  // a file stands where the folder should be
    EXPECT_TRUE(app.info_message->starts_with("Export failed: ")) << *app.info_message;
}

TEST(ExportImport, ErrorsAddNothing) {
    const fs::path dir = make_temp_dir();
    struct Case {
        std::string content;
        std::string message;
    };
    const Case cases[] = {
        {"hello", "Import failed: expected value at line 1 column 1"},
        {"", "Import failed: EOF while parsing a value at line 1 column 0"},
        {"{\"downloads\": [], \"x\": \"\xff\"}", "Import failed: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        write_file(dir / "in.json", c.content);
        AppState app;
        import_list_from(app, dir / "in.json");
        EXPECT_EQ(app.info_message, c.message);
        EXPECT_TRUE(app.downloads.empty());
    }
    AppState app;
    import_list_from(app, dir / "missing.json");
    EXPECT_EQ(app.info_message, "Import failed: No such file or directory");
}

TEST(ExportImport, ImportTrustsNoPaths) {
    const fs::path dir = make_temp_dir();
    const fs::path real = dir / "real";
    write_file(real / "present.bin", "data");
    AppState app;
    app.settings.base_dir = dir / "base";
    app.settings.temp_dir = "";
    app.settings.queues = default_queues();
    app.next_id = 1;

    std::vector<Download> recs(4);
    recs[0].url = "http://127.0.0.1:9/a";
    recs[0].file_name = "../../etc/evil";
    recs[0].save_dir = "../../somewhere";
    recs[0].category = Category::Music;
    recs[0].temp_dir = "/tmp/foreign";
    recs[0].status = DownloadStatus::Downloading;
    recs[0].in_queue = true;
    recs[0].queue_id = 77;
    recs[1].url = "http://127.0.0.1:9/b";
    recs[1].file_name = "present.bin";
    recs[1].save_dir = real;
    recs[1].status = DownloadStatus::Complete;
    recs[2].url = "http://127.0.0.1:9/c";
    recs[2].file_name = "gone.bin";
    recs[2].save_dir = real;
    recs[2].status = DownloadStatus::Complete;
    recs[3].url = "http://127.0.0.1:9/a";  // twice in the file: imported once
    ASSERT_TRUE(write_export_file(dir / "in.json", recs).has_value());

    import_list_from(app, dir / "in.json");
    EXPECT_EQ(app.info_message, "3 download(s) imported, 1 already in the list.");
    ASSERT_EQ(app.downloads.size(), 3u);
    const Download a = app.downloads[0]->snapshot();
    EXPECT_EQ(a.file_name.find('/'), std::string::npos);
    EXPECT_NE(a.file_name, "..");
    EXPECT_EQ(a.save_dir, category_dir(app.settings, Category::Music));
    EXPECT_EQ(a.temp_dir, std::nullopt);
    EXPECT_EQ(a.status, DownloadStatus::Stopped);
    EXPECT_TRUE(a.in_queue);
    EXPECT_EQ(a.queue_id, 0u);
    EXPECT_EQ(app.downloads[1]->snapshot().status, DownloadStatus::Complete);
    EXPECT_EQ(app.downloads[1]->snapshot().save_dir, real);
    EXPECT_EQ(app.downloads[2]->snapshot().status, DownloadStatus::Stopped);
}

// A name in an import file cannot lie about its type with a right-to-left override or other
// invisible characters.
TEST(ExportImport, ImportedNamesLoseInvisibleCharacters) {
    const fs::path dir = make_temp_dir();
    AppState app;
    app.settings.base_dir = dir / "base";
    app.settings.queues = default_queues();
    std::vector<Download> recs(2);
    recs[0].url = "http://127.0.0.1:9/invoice";
    recs[0].file_name = "invoice\u202Etxt.exe";
    recs[0].save_dir = dir;
    recs[1].url = "http://127.0.0.1:9/only-marks";
    recs[1].file_name = "\u202E\u2066\u200F";
    recs[1].save_dir = dir;
    ASSERT_TRUE(write_export_file(dir / "in.json", recs).has_value());
    import_list_from(app, dir / "in.json");
    ASSERT_EQ(app.downloads.size(), 2u);
    EXPECT_EQ(app.downloads[0]->snapshot().file_name, "invoicetxt.exe");
    EXPECT_EQ(app.downloads[1]->snapshot().file_name, "download");
}

// A download that completes while the program exits is saved Complete: the exit waits for the
// finish step under way (held here at its start until the exit asks the downloads to stop, so
// that it runs while the exit goes on) before its last save, and the final file is the one the
// list names.
SharedDownload* g_held = nullptr;
std::atomic<bool> g_held_reached{false};
void hold_until_stop(FinishPoint point) {
    if (point != FinishPoint::Start || !g_held) return;
    g_held_reached = true;
    g_held_reached.notify_all();
    while (!g_held->stop_requested.load()) std::this_thread::yield();  // set by the exit, which wakes no one
}

TEST(SaveState, AnExitSavesADownloadThatCompletesMeanwhile) {
    const fs::path dir = make_temp_dir();
    AppState app;
    app.state_path = dir / "downloads.json";
    add_record(app, 1, DownloadStatus::Stopped);
    auto h = add_record(app, 2, DownloadStatus::Downloading);
    const std::string data(200000, 'f');
    {
        std::lock_guard lk(h->download_mutex);
        h->download.save_dir = dir;
        h->download.size = data.size();
        h->download.parts = {Part{0, data.size(), data.size(), "", 0}};
    }
    write_file(part_file_path(h->snapshot()), data);
    g_held = h.get();
    g_held_reached = false;
    TestHooks hooks;
    hooks.reopen_commits_at_end();  // the exit below closes them for the whole process
    hooks.finish_point(&hold_until_stop);
    std::thread finishing([h] { finish_download(h, {}); });
    g_held_reached.wait(false);
    save_state_at_exit(app, std::chrono::milliseconds(0));
    finishing.join();
    hooks.reset();
    g_held = nullptr;
    auto saved = deserialize_saved_state(read_file(*app.state_path));
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ(saved->downloads.size(), 2u);
    EXPECT_EQ(saved->downloads[1].status, DownloadStatus::Complete) << "the finish that ended meanwhile is lost";
    EXPECT_EQ(read_file(dir / saved->downloads[1].file_name), data);
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// A finish step that outlasts the exit's wait for finish steps. Once the exit closes the commit
// gate (before its save), a step held before its final name stops there: no final name, no copy
// left, the partial file and the progress as they were, so the next start finishes it. A step
// held after its final name (committed) is waited for, and the save holds it Complete.
std::atomic<FinishPoint> g_gate_hold{FinishPoint::Start};
std::atomic<bool> g_gate_reached{false};
void hold_until_gate_closes(FinishPoint point) {
    if (point != g_gate_hold.load()) return;
    g_gate_reached = true;
    g_gate_reached.notify_all();
    while (!commits_closed()) std::this_thread::yield();  // closed by the exit, which wakes no one
}

int renameat2_except_copies(int a, const char* from, int b, const char* to, unsigned flags) {
    if (!fs::path(from).filename().string().starts_with(kMoveFilePrefix)) {
        errno = EXDEV;
        return -1;
    }
    return ::renameat2(a, from, b, to, flags);
}
int link_across(const char*, const char*) {
    errno = EXDEV;
    return -1;
}

TEST(SaveState, NoFinishStepCommitsAfterTheExitHasBegunItsSave) {
    struct Case {
        const char* what;
        FinishPoint hold;
        bool across;  // the final name is on another file system: a copy is made first
        bool saved_complete;
    } cases[] = {
        {"held before its final name", FinishPoint::Start, false, false},
        {"held before its copy to another file system", FinishPoint::Start, true, false},
        {"held after its final name", FinishPoint::Named, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = make_temp_dir();
        AppState app;
        app.state_path = dir / "downloads.json";
        auto h = add_record(app, 1, DownloadStatus::Downloading);
        const std::string data(300000, 'g');
        const std::vector<Part> parts{Part{0, data.size(), data.size(), "", 0}};
        {
            std::lock_guard lk(h->download_mutex);
            h->download.save_dir = dir;
            h->download.size = data.size();
            h->download.parts = parts;
        }
        const fs::path partial = part_file_path(h->snapshot());
        write_file(partial, data);
        TestHooks hooks;
        hooks.reopen_commits_at_end();
        if (c.across)
            hooks.file_calls(FileCalls{&renameat2_except_copies, &link_across, &::rename, &::fdatasync, &::fsync});
        g_gate_hold = c.hold;
        hooks.finish_point(&hold_until_gate_closes);
        g_gate_reached = false;
        std::thread finishing([h] { finish_download(h, {}); });
        g_gate_reached.wait(false);
        save_state_at_exit(app, std::chrono::milliseconds(0), std::chrono::milliseconds(0));
        finishing.join();
        hooks.reset();

        auto saved = deserialize_saved_state(read_file(*app.state_path));
        ASSERT_TRUE(saved.has_value());
        ASSERT_EQ(saved->downloads.size(), 1u);
        const Download& s = saved->downloads[0];
        EXPECT_EQ(s.status == DownloadStatus::Complete, c.saved_complete);
        if (c.saved_complete) {
            EXPECT_TRUE(read_file(dir / s.file_name) == data);
        } else {
            // The disk agrees with the list: no final name, no copy, the partial file whole and
            // its progress kept, in the list saved and in memory.
            EXPECT_FALSE(fs::exists(dir / "file1.bin")) << "a final name made after the exit's save";
            EXPECT_TRUE(read_file(partial) == data);
            EXPECT_EQ(s.parts.size(), 1u);
            EXPECT_EQ(h->snapshot().parts.size(), 1u);
            EXPECT_NE(h->snapshot().status, DownloadStatus::Complete);
            for (const auto& e : fs::directory_iterator(dir))
                EXPECT_FALSE(e.path().filename().string().starts_with(kMoveFilePrefix)) << e.path();
        }
        wait_for_saves(app);
        fs::remove_all(dir);
    }
}

}  // namespace
}  // namespace ostrel
