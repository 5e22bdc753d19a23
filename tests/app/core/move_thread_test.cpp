// "Move / Rename" to another file system runs on a thread of its own: the window goes on, the row
// shows "Moving..." while the copy is made, the download cannot be started, moved or deleted
// meanwhile, the copy is on record before it is made, and the exit cancels a move that has not
// given its copy the name.
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "app/core/delete_downloads.h"
#include "app/core/download_files.h"
#include "app/core/frame_logic.h"
#include "app/core/move_rename.h"
#include "app/core/persistence.h"
#include "app/core/queue_ops.h"
#include "app/core/row_status.h"
#include "app_fixture.h"
#include "engine/finish.h"
#include "engine/partial_file.h"
#include "i18n/tr.h"
#include "model/saved_state.h"
#include "model/state_file.h"
#include "support/test_hooks.h"

namespace ostrel {
namespace {

using namespace testing_app;
using S = DownloadStatus;

// Every rename but that of a move's own copy fails with EXDEV: each move here crosses file
// systems, wherever the test folders are.
int renameat2_across(int a, const char* from, int b, const char* to, unsigned flags) {
    if (!fs::path(from).filename().string().starts_with(kMoveCopyPrefix)) {
        errno = EXDEV;
        return -1;
    }
    return ::renameat2(a, from, b, to, flags);
}

// A second link is refused as on another file system.
int linkat_across(int, const char*, int, const char*, int) {
    errno = EXDEV;
    return -1;
}

// Holds a move at "copying" until released; tells when it got there and when the move ended.
struct HeldMove {
    std::mutex m;
    std::condition_variable cv;
    bool reached = false, released = false, woken = false;
    std::function<bool()> release_when;  // also released once this holds (checked while held)
    TestHooks hooks;

    HeldMove() {
        hooks.reopen_commits_at_end();
        hooks.file_calls(FileCalls{&renameat2_across, &::link, &::rename, &::fdatasync, &::fsync, &linkat_across});
        hooks.move_point([this](MovePoint p) {
            if (p != MovePoint::Copying) return;
            std::unique_lock lk(m);
            reached = true;
            cv.notify_all();
            cv.wait(lk, [this] { return released || (release_when && release_when()); });
        });
    }
    ~HeldMove() {
        release();  // a test that failed while the move was held lets it go
        hooks.reset();
    }
    std::function<void()> waker() {
        return [this] {
            std::lock_guard lk(m);
            woken = true;
            cv.notify_all();
        };
    }
    void wait_reached() {
        std::unique_lock lk(m);
        cv.wait(lk, [this] { return reached; });
    }
    void release() {
        std::lock_guard lk(m);
        released = true;
        cv.notify_all();
    }
    void poke() {
        std::lock_guard lk(m);
        cv.notify_all();
    }
    void wait_woken() {
        std::unique_lock lk(m);
        cv.wait(lk, [this] { return woken; });
    }
};

std::vector<fs::path> copies_in(const fs::path& dir) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with(kMoveCopyPrefix)) found.push_back(e.path());
    return found;
}

struct MoveThreadFixture : ::testing::Test {
    fs::path root = make_temp_dir();
    AppState app;
    const std::string data = std::string(3 << 20, 'm');  // three pieces of the copy

    MoveThreadFixture() {
        fs::create_directories(root / "state");
        fs::create_directories(root / "from");
        app.state_path = root / "state" / "downloads.json";
        app.move_folders = std::make_shared<MoveFolders>(root / "state" / kMoveRecordName);
    }
    ~MoveThreadFixture() override { remove_after_saves(app, root); }

    SharedDownloadPtr add_complete(std::uint64_t id, const std::string& name) {
        auto h = add_record(app, id, S::Complete);
        std::lock_guard lk(h->download_mutex);
        h->download.file_name = name;
        h->download.save_dir = root / "from";
        h->download.size = data.size();
        write_file(root / "from" / name, data);
        return h;
    }
    // Download `id`, Complete, with its file "film<id>.mkv" in "from", and a folder to move it to.
    std::tuple<std::string, fs::path, SharedDownloadPtr> add_numbered(std::uint64_t id) {
        const std::string name = "film" + std::to_string(id) + ".mkv";
        return {name, root / ("to" + std::to_string(id)), add_complete(id, name)};
    }
    std::expected<void, std::string> move(std::uint64_t id, const std::string& name, const fs::path& folder) {
        return apply_move_rename(app, MoveRenameState{name, folder.string(), std::nullopt, id});
    }
};

// The window thread only begins the move: OK returns while the copy is held half made, and until
// it ends the row says "Moving...", the copy is on record, and Start, Move / Rename and Delete of
// that download are refused with a message. Then the download names its new file.
TEST_F(MoveThreadFixture, MoveToAnotherFileSystemLeavesTheWindowFree) {
    HeldMove held;
    app.wake_window = held.waker();
    auto h = add_complete(1, "film.mkv");
    const fs::path to_dir = root / "stick";
    ASSERT_TRUE(move(1, "film.mkv", to_dir).has_value());
    held.wait_reached();

    EXPECT_TRUE(h->moving.load());
    EXPECT_EQ(row_status_text(h->snapshot(), h->moving.load()), tr("Moving..."));
    // Its copy was recorded before it was made.
    const auto recorded = app.move_folders->read();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded.begin()->copy.parent_path(), to_dir);
    EXPECT_EQ(recorded.begin()->from, root / "from" / "film.mkv");
    EXPECT_EQ(copies_in(to_dir).size(), 1u);

    struct Refusal {
        const char* what;
        std::function<void()> act;
    } refusals[] = {
        {"start", [&] { begin_download(app, h); }},
        {"open Move / Rename", [&] { open_move_rename(app, 1); }},
        {"delete",
         [&] {
             apply_delete_confirm(app, DeleteConfirm{{1}, true});
         }},
        {"delete all completed", [&] { delete_all_completed(app); }},
        {"redownload", [&] { (void)reset_for_redownload(app, h); }},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.what);
        app.info_message.reset();
        r.act();
        EXPECT_EQ(app.info_message.value_or(""), tr(kBeingMoved));
        ASSERT_EQ(app.downloads.size(), 1u);
        EXPECT_EQ(h->snapshot().status, S::Complete);
        EXPECT_FALSE(app.move_rename.has_value());
    }
    auto again = move(1, "other.mkv", root / "from");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), kBeingMoved);
    EXPECT_TRUE(read_file(root / "from" / "film.mkv") == data);

    held.release();
    held.wait_woken();
    // Committed: the new name is made and the list names it, but the original stays until a
    // saved list names the new place; until then the row still says "Moving...".
    EXPECT_TRUE(read_file(root / "from" / "film.mkv") == data);
    EXPECT_TRUE(read_file(to_dir / "film.mkv") == data);
    EXPECT_TRUE(h->moving.load());
    take_ended_moves(app);  // asks for that save
    app.saver->wait_idle();
    EXPECT_TRUE(app.moves.empty());
    EXPECT_FALSE(h->moving.load());
    EXPECT_NE(row_status_text(h->snapshot(), h->moving.load()), tr("Moving..."));
    const Download d = h->snapshot();
    EXPECT_EQ(d.save_dir, to_dir);
    EXPECT_TRUE(read_file(to_dir / "film.mkv") == data);
    EXPECT_FALSE(fs::exists(root / "from" / "film.mkv"));
    EXPECT_TRUE(copies_in(to_dir).empty());
    EXPECT_TRUE(app.move_folders->read().empty()) << "an ended move stays on record";
}

// The exit cancels a move that has not given its copy the name, within its bound: the copy goes,
// the original and the record (and the list saved) are as they were.
TEST_F(MoveThreadFixture, ExitCancelsAMoveThatHasNotCommitted) {
    HeldMove held;
    auto h = add_complete(1, "film.mkv");
    const fs::path to_dir = root / "stick";
    ASSERT_TRUE(move(1, "film.mkv", to_dir).has_value());
    held.wait_reached();
    ASSERT_EQ(app.moves.size(), 1u);
    // Held until the exit asks it to stop (the exit wakes no one: it is poked below).
    const auto job = app.moves.front();
    {
        std::lock_guard lk(held.m);
        held.release_when = [job] { return job->cancel.load(); };
    }
    std::thread poker([&] {
        while (!job->cancel.load()) std::this_thread::yield();
        held.poke();
    });
    save_state_at_exit(app, std::chrono::milliseconds(0));
    poker.join();

    EXPECT_TRUE(read_file(root / "from" / "film.mkv") == data);
    EXPECT_FALSE(fs::exists(to_dir / "film.mkv"));
    EXPECT_TRUE(copies_in(to_dir).empty()) << "the cancelled copy stays behind";
    EXPECT_TRUE(app.move_folders->read().empty());
    const Download d = h->snapshot();
    EXPECT_EQ(d.save_dir, root / "from");
    EXPECT_EQ(d.file_name, "film.mkv");
    auto saved = deserialize_saved_state(read_file(*app.state_path));
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ(saved->downloads.size(), 1u);
    EXPECT_EQ(saved->downloads[0].save_dir, root / "from");
}

// A second link is refused as on a file system without hard links (FAT, many FUSE mounts).
int linkat_refused(int, const char*, int, const char*, int) {
    errno = EPERM;
    return -1;
}

// The folder of the file open at `fd`.
std::string folder_name_of(int fd) {
    std::error_code ec;
    const fs::path p = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    return ec ? std::string() : p.parent_path().filename().string();
}

// A folder whose name holds "-nomarks" plays a file system that keeps no owner marks; one whose
// name holds "-newinodes" one that numbers its files anew (a file renamed into it reports another
// inode number there).
bool in_folder_without_marks(int fd) { return folder_name_of(fd).find("-nomarks") != std::string::npos; }
void new_inode_numbers(int fd, struct stat& st) {
    if (folder_name_of(fd).find("-newinodes") != std::string::npos) st.st_ino ^= 0x5a5a0000;
}

// The partial file of a stopped download, moved with Move / Rename, is still that download's own
// at its new place only when it was its own at the old one: where the new file system keeps
// owner marks the copy carries the download's, where it keeps none the list records what a save
// would (a digest of the bytes the progress counts). A Resume goes on from the saved progress, and
// so does a Resume after a kill that came before any save, though the Resume wrote to the file
// (its modification time changed). A file that was not the download's own (another download's
// mark; where no marks are kept, one that is not as its list recorded) is not taken up after the
// move either: Resume leaves it and names it in the message.
TEST_F(MoveThreadFixture, AMovedPartialFileIsItsDownloadsOwnOnlyWhenItWasBefore) {
    enum class How { Across, Link, Rename };
    enum class Whose { Own, Another, NotAsRecorded };
    struct Case {
        const char* what;
        How how;
        const char* from_dir;
        const char* to_dir;
        Whose whose;
    } cases[] = {
        {"marks to marks", How::Across, "from", "to", Whose::Own},
        {"marks to none", How::Across, "from", "to-nomarks", Whose::Own},
        {"none to marks", How::Across, "from-nomarks", "to", Whose::Own},
        {"none to none", How::Across, "from-nomarks", "to-nomarks", Whose::Own},
        {"one file system, links, marks", How::Link, "from", "to", Whose::Own},
        {"one file system, links, no marks", How::Link, "from-nomarks", "to-nomarks", Whose::Own},
        {"one file system, no links, marks", How::Rename, "from", "to", Whose::Own},
        {"one file system, no links, no marks, new inode numbers", How::Rename, "from-nomarks", "to-nomarks-newinodes",
         Whose::Own},
        {"another download's mark, to marks", How::Across, "from", "to", Whose::Another},
        {"another download's mark, to none", How::Across, "from", "to-nomarks", Whose::Another},
        {"not as recorded, none to none", How::Across, "from-nomarks", "to-nomarks", Whose::NotAsRecorded},
        {"not as recorded, none to marks", How::Across, "from-nomarks", "to", Whose::NotAsRecorded},
        {"not as recorded, one file system, links", How::Link, "from-nomarks", "to-nomarks", Whose::NotAsRecorded},
    };
    std::string bytes(3 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 5);
    const auto keep_all = [](std::uint64_t) { return true; };
    const auto saved_record = [&](std::uint64_t id) {
        auto saved = deserialize_saved_state(read_file(*app.state_path));
        EXPECT_TRUE(saved.has_value());
        for (const auto& d : saved->downloads)
            if (d.id == id) return d;
        ADD_FAILURE() << "download " << id << " not saved";
        return Download{};
    };
    std::uint64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ++id;
        const fs::path from_dir = root / (std::to_string(id) + c.from_dir);
        const fs::path to_dir = root / (std::to_string(id) + c.to_dir);
        fs::create_directories(from_dir);
        TestHooks hooks;
        hooks.no_owner_marks_where(&in_folder_without_marks);
        hooks.file_status(&new_inode_numbers);
        auto h = add_record(app, id, S::Stopped);
        const std::string name = "p" + std::to_string(id) + ".bin";
        fs::path partial;
        {
            std::lock_guard lk(h->download_mutex);
            Download& d = h->download;
            d.file_name = name;
            d.save_dir = from_dir;
            d.size = bytes.size();
            d.resumable = true;
            // Two parts of 1.5 MiB, each partly written.
            d.parts = {Part{0, 3 << 19, 1 << 20, {}, 0}, Part{3 << 19, 3 << 20, 2 << 20, {}, 0}};
            partial = part_file_path(d);
        }
        {
            auto opened = open_partial_file(partial, c.whose == Whose::Another ? id + 1000 : id, keep_all);
            ASSERT_TRUE(opened.has_value()) << opened.error();
            ASSERT_EQ(::pwrite(opened->lock.fd(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
            std::lock_guard lk(h->download_mutex);
            // What the last save recorded (a file not as recorded: the list recorded another one).
            if (c.whose != Whose::NotAsRecorded)
                h->download.partial_identity = synced_identity_of(opened->lock.fd(), h->download);
        }
        save_state(app, SaveWhen::Always);
        std::optional<HeldMove> held;
        TestHooks calls;
        if (c.how == How::Across) {
            held.emplace();
            held->release();
            app.wake_window = held->waker();
        } else if (c.how == How::Rename) {
            calls.file_calls(FileCalls{&::renameat2, &::link, &::rename, &::fdatasync, &::fsync, &linkat_refused});
        }
        ASSERT_TRUE(move(id, name, to_dir).has_value());
        if (held) held->wait_woken();
        take_ended_moves(app);
        app.saver->wait_idle();
        app.wake_window = nullptr;
        ASSERT_FALSE(app.info_message.has_value()) << *app.info_message;
        Download d = h->snapshot();
        ASSERT_EQ(d.save_dir, to_dir);
        const fs::path moved = part_file_path(d);
        EXPECT_FALSE(fs::exists(partial));
        ASSERT_TRUE(read_file(moved) == bytes);

        // Resume, as a download's job opens its partial file.
        auto resumed = open_own_partial_file(d, keep_all);
        ASSERT_TRUE(resumed.has_value()) << resumed.error();
        if (c.whose != Whose::Own) {
            EXPECT_FALSE(resumed->kept);
            EXPECT_NE(d.file_name, name);
            EXPECT_EQ(d.file_left, moved);
            EXPECT_TRUE(read_file(moved) == bytes) << "a file not the download's own was written";
            continue;
        }
        EXPECT_TRUE(resumed->kept);
        EXPECT_EQ(d.file_name, name);
        EXPECT_EQ(d.message, "");
        // The Resume writes on, and the program is killed before any save.
        const std::string more(4096, 'x');
        ASSERT_EQ(::pwrite(resumed->lock.fd(), more.data(), more.size(), 1 << 20), static_cast<ssize_t>(more.size()));
        struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
        ASSERT_EQ(::futimens(resumed->lock.fd(), later), 0);
        resumed = std::unexpected(std::string("killed"));

        Download after_kill = saved_record(id);
        ASSERT_EQ(after_kill.save_dir, to_dir);
        auto again = open_own_partial_file(after_kill, keep_all);
        ASSERT_TRUE(again.has_value()) << again.error();
        EXPECT_TRUE(again->kept) << "the progress saved before the kill was lost";
        EXPECT_EQ(after_kill.file_name, name);
        EXPECT_EQ(after_kill.parts, d.parts);
    }
}

// A Move without hard links on a file system that numbers a renamed file anew, cut by a crash
// before the list naming the new place was saved: the next start puts the new place in the list,
// with the partial file's record naming the file by its new numbers, and Resume goes on from the
// saved progress.
TEST_F(MoveThreadFixture, ARenamedPartialFileCutBeforeTheSaveIsTakenUpAtItsNewPlace) {
    TestHooks hooks;
    hooks.no_owner_marks_where(&in_folder_without_marks);
    hooks.file_status(&new_inode_numbers);
    hooks.file_calls(FileCalls{&::renameat2, &::link, &::rename, &::fdatasync, &::fsync, &linkat_refused});
    const fs::path from_dir = root / "from-nomarks", to_dir = root / "to-nomarks-newinodes";
    fs::create_directories(from_dir);
    auto h = add_record(app, 1, S::Stopped);
    fs::path partial;
    {
        std::lock_guard lk(h->download_mutex);
        Download& d = h->download;
        d.file_name = "r.bin";
        d.save_dir = from_dir;
        d.size = data.size();
        d.resumable = true;
        d.parts = {Part{0, data.size(), 1 << 20, {}, 0}};
        partial = part_file_path(d);
    }
    {
        auto opened = open_partial_file(partial, 1, [](std::uint64_t) { return true; });
        ASSERT_TRUE(opened.has_value()) << opened.error();
        ASSERT_EQ(::pwrite(opened->lock.fd(), data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
        std::lock_guard lk(h->download_mutex);
        h->download.partial_identity = synced_identity_of(opened->lock.fd(), h->download);
    }
    save_state(app, SaveWhen::Always);
    const fs::path good = *app.state_path;
    // No later save reaches the disk: the program ends with the list naming the old place.
    write_file(root / "blocked", "a file where the state folder should be");
    app.state_path = root / "blocked" / "downloads.json";
    ASSERT_TRUE(move(1, "r.bin", to_dir).has_value());
    app.saver->wait_idle();
    app.info_message.reset();
    ASSERT_FALSE(fs::exists(partial));

    auto saved = deserialize_saved_state(read_file(good));
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ(saved->downloads.size(), 1u);
    ASSERT_EQ(saved->downloads[0].save_dir, from_dir);
    const std::vector<SharedDownloadPtr> list{SharedDownload::make(saved->downloads[0])};
    MoveFolders at_start(app.move_folders->record());
    recover_moves_at_start({}, &at_start, list);
    Download d = list[0]->snapshot();
    ASSERT_EQ(d.save_dir, to_dir);
    auto resumed = open_own_partial_file(d, [](std::uint64_t) { return true; });
    ASSERT_TRUE(resumed.has_value()) << resumed.error();
    EXPECT_TRUE(resumed->kept) << "the progress saved before the move was lost";
    EXPECT_EQ(d.file_name, "r.bin");
    EXPECT_EQ(d.message, "");
    app.state_path = good;
}

// The list naming the new place is on the disk before the old name goes. While no save can be
// made (a file stands where the state file's folder should be) a move keeps both names and the
// row says "Moving..."; the saved list still names the old place. The first save that succeeds
// names the new place, and only after it does the old name go: a save of the running program, or
// the exit's.
TEST_F(MoveThreadFixture, OldNameGoesOnlyAfterTheListNamingTheNewPlaceIsSaved) {
    struct Case {
        const char* what;
        bool across;
        bool at_exit;
    } cases[] = {
        {"one file system, saved while running", false, false},
        {"another file system, saved while running", true, false},
        {"one file system, the exit's save", false, true},
        {"another file system, the exit's save", true, true},
    };
    const fs::path good = *app.state_path;
    write_file(root / "blocked", "a file where the state folder should be");
    std::uint64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [name, to_dir, h] = add_numbered(++id);
        app.state_path = good;
        save_state(app, SaveWhen::Always);
        app.state_path = root / "blocked" / "downloads.json";
        std::optional<HeldMove> held;
        if (c.across) {
            held.emplace();
            held->release();
            app.wake_window = held->waker();
        }
        ASSERT_TRUE(move(id, name, to_dir).has_value());
        if (c.across) {
            held->wait_woken();
            take_ended_moves(app);
        }
        app.saver->wait_idle();  // the save asked for failed
        app.info_message.reset();
        const auto listed_dir = [&] {
            auto saved = deserialize_saved_state(read_file(good));
            EXPECT_TRUE(saved.has_value());
            for (const auto& d : saved->downloads)
                if (d.id == id) return fs::path(d.save_dir);
            return fs::path();
        };
        EXPECT_EQ(h->snapshot().save_dir, to_dir);
        EXPECT_TRUE(h->moving.load());
        EXPECT_EQ(listed_dir(), root / "from");
        EXPECT_TRUE(read_file(root / "from" / name) == data) << "the old name went before the save";
        EXPECT_TRUE(read_file(to_dir / name) == data);

        app.state_path = good;
        if (c.at_exit)
            save_state_at_exit(app, std::chrono::milliseconds(0));
        else
            save_state(app, SaveWhen::Always);
        EXPECT_EQ(listed_dir(), to_dir);
        EXPECT_FALSE(fs::exists(root / "from" / name));
        EXPECT_TRUE(read_file(to_dir / name) == data);
        EXPECT_FALSE(h->moving.load());
        if (held) {
            app.wake_window = nullptr;
            held.reset();
        }
        reopen_commits_for_tests();
    }
}

// A move that cannot be made leaves the download, the list and both folders as they were, and
// the information window says why: the thread that would copy cannot be started, or the file was
// written to while it was copied.
TEST_F(MoveThreadFixture, AMoveThatCannotBeMadeChangesNothingAndSaysWhy) {
    struct Case {
        const char* what;
        bool no_thread;
        const char* told;
    } cases[] = {
        {"no thread can be started", true, "The file could not be moved"},
        {"the file was written to while it was copied", false, kSourceChanged},
    };
    std::uint64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [name, to_dir, h] = add_numbered(++id);
        HeldMove held;
        app.wake_window = held.waker();
        app.info_message.reset();
        if (c.no_thread)
            app.start_thread = [](ThreadBody) -> std::expected<void, std::string> {
                return std::unexpected(std::string("Resource temporarily unavailable"));
            };
        ASSERT_TRUE(move(id, name, to_dir).has_value());
        std::string expected_data = data;
        if (!c.no_thread) {
            held.wait_reached();
            std::ofstream(root / "from" / name, std::ios::binary | std::ios::app) << "more";
            expected_data += "more";
            held.release();
            held.wait_woken();
            take_ended_moves(app);
        }
        app.start_thread = start_detached_thread<ThreadBody>;
        app.wake_window = nullptr;
        app.saver->wait_idle();
        const std::string told = c.no_thread ? tr(c.told) + ": Resource temporarily unavailable" : tr(c.told);
        EXPECT_EQ(app.info_message.value_or(""), told);
        EXPECT_TRUE(app.moves.empty());
        EXPECT_FALSE(h->moving.load());
        EXPECT_EQ(h->snapshot().save_dir, root / "from");
        EXPECT_TRUE(read_file(root / "from" / name) == expected_data);
        EXPECT_FALSE(fs::exists(to_dir / name));
        if (fs::exists(to_dir)) {
            EXPECT_TRUE(copies_in(to_dir).empty());
        }
    }
}

}  // namespace
}  // namespace ostrel
