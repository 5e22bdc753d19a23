#include "app/core/app_state.h"

#include "app/core/persistence.h"
#include "app_fixture.h"
#include "i18n/tr.h"
#include "server/config_store.h"

namespace ostrel {
namespace {

using namespace testing_app;

struct CreateFixture : ::testing::Test {
    TempHome temp_home;
    fs::path home = temp_home.path();
    FakeHost host;
    fs::path state() const { return home / "OstrelDownloadManager" / "downloads.json"; }
    std::unique_ptr<AppState> create(std::optional<fs::path> shot = std::nullopt,
                                     std::optional<fs::path> read_ahead = std::nullopt) {
        AppStartOptions o;
        if (read_ahead) o.read_list = std::async(std::launch::async, read_download_list, *read_ahead);
        auto [tx, rx] = make_channel<AddRequest>();
        return AppState::create(host, std::move(rx), std::move(shot), std::move(o));
    }
};

TEST_F(CreateFixture, LoadsTheStateFileRunningDownloadsStoppedAndIdsFresh) {
    SavedState saved;
    saved.settings.show_start_dialog = false;
    saved.settings.block_key = BlockKey::Off;
    saved.next_id = 0;  // and lower than the ids in the list
    Download a;
    a.id = 7;
    a.url = "http://127.0.0.1:9/a.zip";
    a.file_name = "a.zip";
    a.status = DownloadStatus::Downloading;
    a.referer = "http://ref/";
    Download b = a;
    b.id = 3;
    b.url = "http://127.0.0.1:9/b.zip";
    b.status = DownloadStatus::Connecting;
    Download c = a;
    c.id = 4;
    c.url = "http://127.0.0.1:9/c.zip";
    c.status = DownloadStatus::Complete;
    saved.downloads = {a, b, c};
    ASSERT_TRUE(save_state_file(state(), saved).has_value());
    host.clipboard = "http://127.0.0.1:9/already-there.zip";

    auto app = create();
    EXPECT_EQ(app->state_path, std::optional<fs::path>(state()));
    EXPECT_FALSE(app->settings.show_start_dialog);
    ASSERT_EQ(app->downloads.size(), 3u);
    EXPECT_EQ(app->downloads[0]->snapshot().status, DownloadStatus::Stopped);
    EXPECT_EQ(app->downloads[1]->snapshot().status, DownloadStatus::Stopped);
    EXPECT_EQ(app->downloads[2]->snapshot().status, DownloadStatus::Complete);
    EXPECT_EQ(app->next_id, 8u);
    EXPECT_EQ(app->last_clipboard, "http://127.0.0.1:9/already-there.zip");
    EXPECT_TRUE(app->clipboard_usable);
    EXPECT_EQ(app->list_filter, ListFilter{});
    EXPECT_NE(config_json_copy().find("\"block_key\":\"None\""), std::string::npos);
    // Nothing is restarted at start.
    for (const auto& h : app->downloads) EXPECT_FALSE(h->stop_requested.load());
    EXPECT_TRUE(app->running_queues.empty());
}

TEST_F(CreateFixture, AnUnreadableStateFileSurvives) {
    // Broken in the settings, and broken in the list after a download that was read whole (the
    // list is read straight into the handles: what came before the fault must not stay).
    SavedState two;
    for (std::uint64_t id : {5u, 6u}) {
        Download d;
        d.id = id;
        d.url = "http://127.0.0.1:9/" + std::to_string(id) + ".zip";
        d.file_name = std::to_string(id) + ".zip";
        two.downloads.push_back(d);
    }
    const std::string list = *serialize_saved_state(two);
    const std::string damaged_texts[] = {"{\"settings\": {\"connections\": \"eight\"",
                                         list.substr(0, list.find("\"id\": 6"))};
    for (const std::string& damaged : damaged_texts) {
        SCOPED_TRACE(damaged.substr(0, 40));
        fs::remove_all(state().parent_path());
        write_file(state(), damaged);
        auto app = create();
        EXPECT_TRUE(app->downloads.empty());
        EXPECT_EQ(app->next_id, 1u);
        EXPECT_EQ(app->settings, Settings{} /* defaults, apart from run-at-log-in */);
        EXPECT_EQ(read_file(state()), damaged);
        save_state(*app);
        bool kept = false;
        for (const auto& e : fs::directory_iterator(state().parent_path()))
            if (e.path().filename().string().starts_with("downloads.json.bad-")) kept = read_file(e.path()) == damaged;
        EXPECT_TRUE(kept);
        EXPECT_TRUE(deserialize_saved_state(read_file(state())).has_value());
    }
}

TEST_F(CreateFixture, RunAtLogInComesFromTheAutostartEntry) {
    write_file(home / ".config" / "autostart" / "OstrelDownloadManager.desktop", "[Desktop Entry]\n");
    SavedState saved;
    saved.settings.run_on_startup = false;
    ASSERT_TRUE(save_state_file(state(), saved).has_value());
    EXPECT_TRUE(create()->settings.run_on_startup);
}

TEST_F(CreateFixture, ScreenshotModeUsesItsOwnStateFileAndLanguage) {
    const fs::path shot_state = home / "shot" / "state.json";
    SavedState saved;
    saved.next_id = 12;
    ASSERT_TRUE(save_state_file(shot_state, saved).has_value());
    setenv("QVR_SHOT_DATA", shot_state.c_str(), 1);
    setenv("QVR_LANG", "FA", 1);
    host.clipboard = "http://127.0.0.1:9/x.zip";
    auto app = create(home / "s.png");
    EXPECT_EQ(app->state_path, std::optional<fs::path>(shot_state));
    EXPECT_EQ(app->next_id, 12u);
    EXPECT_EQ(app->settings.language, Language::English);
    EXPECT_FALSE(app->clipboard_usable);
    EXPECT_EQ(app->last_clipboard, "");
    setenv("QVR_LANG", "fa", 1);
    EXPECT_EQ(create(home / "s.png")->settings.language, Language::Persian);
    EXPECT_TRUE(is_persian_ui());
    set_persian_ui(false);
    unsetenv("QVR_SHOT_DATA");
    EXPECT_EQ(create(home / "s.png")->state_path, std::nullopt);
}

// The program reads its list while the window starts: that list is the one shown (the file is not
// read again), unless it was read from another file than the one create() settles on.
TEST_F(CreateFixture, AListReadAheadIsTakenOnlyForItsOwnFile) {
    const auto list_of = [](std::uint64_t id, DownloadStatus status) {
        SavedState s;
        Download d;
        d.id = id;
        d.url = "http://127.0.0.1:9/" + std::to_string(id) + ".zip";
        d.file_name = std::to_string(id) + ".zip";
        d.status = status;
        s.downloads = {d};
        return s;
    };
    const fs::path other = home / "other.json";
    ASSERT_TRUE(save_state_file(other, list_of(9, DownloadStatus::Stopped)).has_value());
    ASSERT_TRUE(save_state_file(state(), list_of(7, DownloadStatus::Downloading)).has_value());

    // Read ahead, then the file changes: what was read is what the window shows, the running
    // download stopped and the file known to need a save.
    std::future<ReadList> ahead = std::async(std::launch::async, read_download_list, state());
    ahead.wait();
    ASSERT_TRUE(save_state_file(state(), list_of(8, DownloadStatus::Stopped)).has_value());
    AppStartOptions o;
    o.read_list = std::move(ahead);
    auto [tx, rx] = make_channel<AddRequest>();
    auto app = AppState::create(host, std::move(rx), std::nullopt, std::move(o));
    ASSERT_EQ(app->downloads.size(), 1u);
    EXPECT_EQ(app->downloads[0]->snapshot().id, 7u);
    EXPECT_EQ(app->downloads[0]->snapshot().status, DownloadStatus::Stopped);
    save_state(*app);
    EXPECT_NE(read_file(state()).find("\"id\": 7"), std::string::npos);

    // A list read from another file is left: the state file is read.
    app = create(std::nullopt, other);
    ASSERT_EQ(app->downloads.size(), 1u);
    EXPECT_EQ(app->downloads[0]->snapshot().id, 7u);

    // An unreadable file read ahead is kept aside as when create() reads it.
    write_file(state(), "{\"settings\": ");
    app = create(std::nullopt, state());
    EXPECT_TRUE(app->downloads.empty());
    EXPECT_TRUE(app->state_file_unreadable);
}

TEST_F(CreateFixture, FindDownloadTakesTheFirst) {
    AppState app;
    auto first = add_record(app, 5, DownloadStatus::Stopped);
    add_record(app, 5, DownloadStatus::Error);
    EXPECT_EQ(find_download(app, 5), first);
    EXPECT_EQ(find_download(app, 6), nullptr);
}

}  // namespace
}  // namespace ostrel
