// The state file written on the saver's thread while the window goes on.
#include "app/core/state_saver.h"

#include "app_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <mutex>

#include "app/core/frame_logic.h"
#include "app/core/persistence.h"
#include "i18n/tr.h"
#include "model/model.h"

namespace ostrel {
namespace {

using namespace testing_app;

std::vector<std::uint64_t> ids_in_file(const fs::path& path) {
    auto loaded = deserialize_saved_state(read_file(path));
    EXPECT_TRUE(loaded.has_value());
    std::vector<std::uint64_t> ids;
    if (loaded)
        for (const auto& d : loaded->downloads) ids.push_back(d.id);
    return ids;
}

// The saver holds the list's handles, not the window's vector: a download deleted while a save
// reads the list stays readable to it, and the window never waits for the disk. Held back by a
// record lock the test keeps, the save in flight is still the one that began; orders handed over
// meanwhile collapse into the newest.
TEST(StateSaver, TheWindowGoesOnWhileASaveReadsTheList) {
    const fs::path dir = make_temp_dir();
    AppState app;
    app.state_path = dir / "downloads.json";
    for (std::uint64_t id = 1; id <= 3; ++id) add_record(app, id, DownloadStatus::Stopped);
    SharedDownloadPtr second = app.downloads[1];
    {
        std::unique_lock held(second->download_mutex);
        request_save(app);
        // Meanwhile, on the window thread: the second download is deleted and a fourth added,
        // the first changes, and two more saves are asked for.
        app.downloads.erase(app.downloads.begin() + 1);
        std::weak_ptr<SharedDownload> gone = second;
        second.reset();
        EXPECT_FALSE(gone.expired()) << "the save in flight no longer holds the deleted download";
        {
            std::lock_guard lk(app.downloads[0]->download_mutex);
            app.downloads[0]->download.message = "changed meanwhile";
        }
        request_save(app);
        add_record(app, 4, DownloadStatus::Stopped);
        request_save(app);
        held.unlock();
        wait_for_saves(app);
    }
    EXPECT_EQ(ids_in_file(*app.state_path), (std::vector<std::uint64_t>{1, 3, 4}));
    EXPECT_NE(read_file(*app.state_path).find("changed meanwhile"), std::string::npos);
    EXPECT_FALSE(app.save_error.has_value());
    // Nothing changed since: the next background save writes nothing.
    const ino_t written = inode_of(*app.state_path);
    request_save(app);
    wait_for_saves(app);
    EXPECT_EQ(inode_of(*app.state_path), written);
}

// A save whose disk holds it up never holds up a download: records are copied under their lock
// and written after it. The temporary file is a pipe of one page that the test does not read, so
// the save's first write of a piece blocks; meanwhile every download's lock is free.
TEST(StateSaver, AStalledWriteHoldsNoDownloadsLock) {
    const fs::path dir = make_temp_dir();
    AppState app;
    app.state_path = dir / "downloads.json";
    for (std::uint64_t id = 1; id <= 3000; ++id) {
        auto h = add_record(app, id, DownloadStatus::Stopped);
        h->download.description = std::string(1000, 'd');  // 3 MB of text: several pieces
    }
    const fs::path temp = dir / "downloads.json.tmp";
    ASSERT_EQ(::mkfifo(temp.c_str(), 0600), 0);
    const int in = ::open(temp.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(in, 0);
    ::fcntl(in, F_SETPIPE_SZ, 4096);
    request_save(app);
    // The first bytes in the pipe: the save is in its first write of a piece, which cannot end
    // while nobody reads.
    pollfd p{in, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, static_cast<int>(test::kEventLimit.count())), 1);
    std::size_t held = 0;
    for (const auto& h : app.downloads) {
        std::unique_lock lk(h->download_mutex, std::try_to_lock);
        if (!lk.owns_lock()) ++held;
    }
    EXPECT_EQ(held, 0u) << "a download's lock is held while the save waits for the disk";
    // Read it all: the save then ends (at its sync, which a pipe refuses), and what it wrote is
    // the whole list.
    std::string text;
    ::fcntl(in, F_SETFL, 0);
    char buf[65536];
    for (ssize_t n; (n = ::read(in, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(in);
    wait_for_saves(app);
    auto loaded = deserialize_saved_state(text);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->downloads.size(), 3000u);
    remove_after_saves(app, dir);
}

// A background save that fails is shown by the next frame, in the user's language, until a save
// succeeds; an old failure never comes back after a newer save went well.
TEST(StateSaver, ABackgroundFailureReachesTheStatusBarUntilASaveSucceeds) {
    set_persian_ui(false);
    const fs::path dir = make_temp_dir();
    ManualClock mc;
    FakeHost host;
    AppState app;
    app.clock = mc.clock();
    app.settings.watch_clipboard = false;
    add_record(app, 1, DownloadStatus::Stopped);
    write_file(dir / "state", "not a folder");
    app.state_path = dir / "state" / "downloads.json";
    frame_logic(app, host);  // the first frame's autosave, on the saver's thread
    app.saver->wait_idle();
    EXPECT_FALSE(app.save_error.has_value()) << "taken before the next frame";
    frame_logic(app, host);
    ASSERT_TRUE(app.save_error.has_value());
    EXPECT_TRUE(app.save_error->starts_with(tr("The download list could not be saved") + ": ")) << *app.save_error;

    // Another failing background save, then the folder is mended and the exit saves at once.
    request_save(app);
    app.saver->wait_idle();
    fs::remove(dir / "state");
    save_state(app, SaveWhen::Always);
    EXPECT_FALSE(app.save_error.has_value());
    frame_logic(app, host);
    EXPECT_FALSE(app.save_error.has_value()) << "the older failure came back";
    EXPECT_EQ(ids_in_file(*app.state_path), (std::vector<std::uint64_t>{1}));
}

// A finished download's partial name goes only once a list that says Complete is on disk, also
// when the background save found the file already saying so.
TEST(StateSaver, PartialNamesGoAfterTheListSayingCompleteIsOnDisk) {
    const fs::path dir = make_temp_dir();
    AppState app;
    app.state_path = dir / "downloads.json";
    auto h = add_record(app, 1, DownloadStatus::Complete);
    {
        std::lock_guard lk(h->download_mutex);
        h->download.save_dir = dir;
        h->download.file_name = "done.bin";
    }
    write_file(dir / "done.bin", "the file");
    ASSERT_EQ(::link((dir / "done.bin").c_str(), (dir / "done.bin.part").c_str()), 0);
    save_state(app);  // the list says Complete already: nothing new to write below
    h->partial_left = std::make_unique<std::filesystem::path>(dir / "done.bin.part");
    const ino_t written = inode_of(*app.state_path);
    request_save(app);
    wait_for_saves(app);
    EXPECT_EQ(inode_of(*app.state_path), written);
    EXPECT_FALSE(fs::exists(dir / "done.bin.part"));
    EXPECT_EQ(read_file(dir / "done.bin"), "the file");
    std::lock_guard lk(h->download_mutex);
    EXPECT_FALSE(h->partial_left);
}

}  // namespace
}  // namespace ostrel
