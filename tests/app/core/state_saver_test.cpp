// The state file written on the saver's thread while the window goes on.
#include "app/core/state_saver.h"

#include "app_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <optional>

#include "app/core/frame_logic.h"
#include "app/core/persistence.h"
#include "engine/finish.h"
#include "files/disk.h"
#include "engine/saved_progress.h"
#include "i18n/tr.h"
#include "model/model.h"
#include "support/test_hooks.h"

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

// A save records no progress whose bytes are not on the disk. The file layer is played: a
// write puts bytes in the file (as a worker's pwrite), and only the data sync puts them on the
// "disk" (an image taken of the file at each sync). After each step the list is saved and every
// range it records as written must hold the right bytes on that disk: while the job runs (each
// save syncs a file whose progress changed), when a sync fails (the positions of the last sync
// are saved), and after the job has let its file go (its end synced, or put back the positions
// of the last sync when that failed).
std::string g_disk;    // what the played disk holds of the partial file
int g_fail_syncs = 0;  // an errno the data syncs fail with, or 0
int imaging_sync(int fd) {
    if (g_fail_syncs) {
        errno = g_fail_syncs;
        return -1;
    }
    struct stat st {};
    ::fstat(fd, &st);
    g_disk.assign(static_cast<std::size_t>(st.st_size), '\0');
    if (::pread(fd, g_disk.data(), g_disk.size(), 0) < 0) g_disk.clear();
    return 0;
}

TEST(StateSaver, ASaveNeverRecordsBytesNotYetSynced) {
    enum class Step { Write, Save, FailSyncs, End };
    struct Case {
        const char* label;
        std::vector<std::pair<Step, std::uint64_t>> steps;  // Write: up to that byte; Save: expected saved bytes
    } cases[] = {
        {"each save while the job runs",
         {{Step::Write, 1000}, {Step::Save, 1000}, {Step::Write, 5000}, {Step::Save, 5000}, {Step::Save, 5000}}},
        {"a failing sync saves the last synced positions",
         {{Step::Write, 1000}, {Step::Save, 1000}, {Step::FailSyncs, 0}, {Step::Write, 4000}, {Step::Save, 1000}}},
        {"the job's end syncs", {{Step::Write, 3000}, {Step::End, 0}, {Step::Save, 3000}}},
        {"a failing sync at the job's end puts the positions back",
         {{Step::Write, 1000},
          {Step::Save, 1000},
          {Step::Write, 6000},
          {Step::FailSyncs, 0},
          {Step::End, 0},
          {Step::Save, 1000}}},
    };
    const std::string data(8000, 'd');  // never zeros, as the disk of a file cut short holds
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path dir = make_temp_dir();
        AppState app;
        app.state_path = dir / "downloads.json";
        auto h = add_record(app, 1, DownloadStatus::Downloading);
        {
            std::lock_guard lk(h->download_mutex);
            h->download.size = data.size();
            h->download.resumable = true;
            h->download.parts = {Part{0, 8000, 0, "", 0}};
        }
        const int fd = ::open((dir / "file1.bin.part").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(data.size())), 0);
        g_disk.assign(data.size(), '\0');
        g_fail_syncs = 0;
        TestHooks hooks;
        hooks.file_calls({&::renameat2, &::link, &::rename, &imaging_sync, &::fsync});
        std::optional<WrittenFileRegistration> job(std::in_place, h, fd);
        std::uint64_t written = 0;
        for (const auto& [step, at] : c.steps) {
            if (step == Step::Write) {
                ASSERT_EQ(::pwrite(fd, data.data() + written, at - written, static_cast<off_t>(written)),
                          static_cast<ssize_t>(at - written));
                written = at;
                std::lock_guard lk(h->download_mutex);
                h->download.parts[0].pos = at;  // right after the write, as a worker does
            } else if (step == Step::FailSyncs) {
                g_fail_syncs = EIO;
            } else if (step == Step::End) {
                job.reset();
            } else {
                save_state(app, SaveWhen::Always);
                auto saved = deserialize_saved_state(read_file(*app.state_path));
                ASSERT_TRUE(saved.has_value());
                ASSERT_EQ(saved->downloads.size(), 1u);
                const Download& d = saved->downloads[0];
                EXPECT_EQ(downloaded_bytes(d), at);
                for (const auto& p : d.parts)
                    EXPECT_TRUE(g_disk.substr(p.start, p.pos - p.start) == data.substr(p.start, p.pos - p.start))
                        << "bytes " << p.start << " to " << p.pos << " are saved as written but are not on the disk";
            }
        }
        job.reset();
        hooks.reset();
        ::close(fd);
    }
}

}  // namespace
}  // namespace ostrel
