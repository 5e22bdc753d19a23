// The finish step: end states, free names, moves across file systems, server dates.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "engine_fixture.h"
#include "engine/partial_file.h"
#include "support/renumbered_links.h"
#include "support/test_hooks.h"

namespace ostrel::test {
namespace {

class FinishTest : public EngineTest {
protected:
    // Makes `other`, a folder on a file system other than dir's (/dev/shm on most machines);
    // false when there is no such file system.
    bool make_other_file_system_folder() { return test::make_other_file_system_folder(dir, other_tmp, other); }

    SharedDownloadPtr complete_download(const std::string& name, const std::string& content) {
        auto h = make("http://x/" + name, name);
        Download& d = h->download;
        d.parts = {Part{0, content.size(), content.size(), "", 0}};
        std::ofstream(part_file_path(d), std::ios::binary) << content;
        return h;
    }

    std::optional<TempDir> other_tmp;
    std::filesystem::path other;  // see make_other_file_system_folder
};

TEST_F(FinishTest, IncompleteEndsStoppedOrError) {
    auto h = make("http://x/a", "a.bin");
    h->download.speed = 100.0;
    h->download.last_speed = 7.0;
    finish_download(h, std::unexpected(std::string("Server answered 500")));
    EXPECT_EQ(h->download.status, DownloadStatus::Error);  // no parts: never complete
    EXPECT_EQ(h->download.message, "Server answered 500");
    EXPECT_EQ(h->download.last_speed, 7.0);  // exactly 100 B/s is not kept
    h->download.parts = {Part{0, 10, 5, "", 0}};
    h->download.speed = 100.5;
    h->stop_requested = true;
    finish_download(h, std::unexpected(std::string("Server answered 500")));
    EXPECT_EQ(h->download.status, DownloadStatus::Stopped);
    EXPECT_EQ(h->download.message, "Stopped");
    EXPECT_EQ(h->download.last_speed, 100.5);
    EXPECT_EQ(h->download.speed, 0.0);
    h->stop_requested = false;
    finish_download(h, {});
    EXPECT_EQ(h->download.status, DownloadStatus::Stopped);
}

TEST_F(FinishTest, CompleteTakesTheNextFreeName) {
    struct Case {
        const char* name;
        std::vector<const char*> taken;
        const char* want;
    } cases[] = {
        {"movie.mp4", {"movie.mp4"}, "movie (2).mp4"},
        {"movie.mp4", {"movie.mp4", "movie (2).mp4"}, "movie (3).mp4"},
        {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (2).gz"},
        {"README", {"README"}, "README (2)"},
        {".profile", {".profile"}, ".profile (2)"},
        {"free.bin", {}, "free.bin"},
    };
    for (auto& c : cases) {
        for (auto t : c.taken) std::ofstream(dir / t) << "old";
        auto h = complete_download(c.name, "new content");
        h->stop_requested = true;  // completeness wins over a late stop
        h->download.in_queue = true;
        const int fd = ::open(part_file_path(h->download).c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        finish_download(h, std::unexpected(std::string("late error")), fd);
        ::close(fd);
        Download d = h->snapshot();
        EXPECT_EQ(d.status, DownloadStatus::Complete) << c.name;
        EXPECT_EQ(d.file_name, c.want);
        EXPECT_FALSE(d.in_queue);
        EXPECT_EQ(d.message, "Download complete. Downloaded 11 Bytes Total");
        EXPECT_EQ(read_file(dir / c.want), "new content");
        for (auto t : c.taken) EXPECT_EQ(read_file(dir / t), "old") << t;  // nothing replaced
        EXPECT_FALSE(std::filesystem::exists(dir / (std::string(c.name) + ".part")));
        for (auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove(e.path());
    }
}

// A job that failed before it held its partial file (another download holds it, or the job
// threw) never finishes whatever sits at the partial name, even with every part recorded done.
TEST_F(FinishTest, AnErrorBeforeTheFileWasHeldFinishesNothing) {
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop);
        auto h = complete_download("held.bin", "someone else's bytes");
        h->stop_requested = stop;
        finish_download(h, std::unexpected(std::string(kPartialFileInUse)));
        const Download d = h->snapshot();
        EXPECT_EQ(d.status, stop ? DownloadStatus::Stopped : DownloadStatus::Error);
        if (!stop) {
            EXPECT_EQ(d.message, kPartialFileInUse);
        }
        EXPECT_FALSE(std::filesystem::exists(dir / "held.bin"));
        EXPECT_EQ(read_file(part_file_path(d)), "someone else's bytes");
        std::filesystem::remove(part_file_path(d));
    }
}

TEST_F(FinishTest, EmptyFileCompletes) {
    auto h = complete_download("empty.txt", "");
    finish_download(h, {});
    EXPECT_EQ(h->download.status, DownloadStatus::Complete);
    EXPECT_EQ(h->download.message, "Download complete. Downloaded 0 Bytes Total");
    EXPECT_TRUE(std::filesystem::exists(dir / "empty.txt"));
}

TEST_F(FinishTest, ServerDateApplied) {
    apply_server_date = true;
    auto h = complete_download("dated.bin", "x");
    h->download.server_date = "Sun, 06 Nov 1994 08:49:37 GMT";
    finish_download(h, {});
    apply_server_date = false;
    struct stat st {};
    ASSERT_EQ(::stat((dir / "dated.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 784111777);
}

TEST_F(FinishTest, MissingPartialFileIsAnError) {
    auto h = make("http://x/a", "a.bin");
    h->download.parts = {Part{0, 3, 3, "", 0}};
    finish_download(h, {});
    EXPECT_EQ(h->download.status, DownloadStatus::Error);
    EXPECT_TRUE(h->download.message.starts_with("Cannot rename the downloaded file: ")) << h->download.message;
    EXPECT_EQ(h->download.file_name, "a.bin");
}

TEST_F(FinishTest, MoveAcrossFileSystemsCopiesThenRenames) {
    // Without a second file system there is nothing to test.
    if (!make_other_file_system_folder()) GTEST_SKIP() << "no second file system";
    auto h = make("http://x/f", "f.bin");
    h->download.temp_dir = other;
    std::string content = test_bytes(300000);
    h->download.parts = {Part{0, content.size(), content.size(), "", 0}};
    std::ofstream(part_file_path(h->download), std::ios::binary) << content;
    std::ofstream(dir / "f.bin") << "taken";
    finish_download(h, {});
    EXPECT_EQ(h->download.status, DownloadStatus::Complete) << h->download.message;
    EXPECT_EQ(h->download.file_name, "f (2).bin");
    EXPECT_EQ(read_file(dir / "f (2).bin"), content);
    EXPECT_EQ(read_file(dir / "f.bin"), "taken");
    EXPECT_TRUE(std::filesystem::is_empty(other));
    std::size_t entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) (void)e, ++entries;
    EXPECT_EQ(entries, 2u);  // no temporary copy left behind
}

// A file system that knows neither renameat2(RENAME_NOREPLACE) nor hard links (some FUSE and
// network mounts): the file still gets the first free name, by a plain rename once the name is
// seen to be free, and no file of the user's is replaced. Only when the plain rename fails too is
// the download an Error, with its partial file kept.
SharedDownload* g_finishing_watch = nullptr;
bool g_seen_finishing = false;
int refuse_renameat2(int, const char*, int, const char*, unsigned) {
    errno = EINVAL;
    return -1;
}
int refuse_link(const char*, const char*) {
    if (g_finishing_watch) g_seen_finishing = g_finishing_watch->finishing.load();
    errno = EPERM;
    return -1;
}
int refuse_linkat(int, const char*, int, const char*, int) {
    errno = EPERM;
    return -1;
}
int refuse_rename(const char*, const char*) {
    errno = EACCES;
    return -1;
}

TEST_F(FinishTest, LastResortRenameWithoutNoReplaceOrLinks) {
    struct Case {
        const char* label;
        std::vector<const char*> taken;
        bool rename_works;
        const char* want;  // final name, or none for an Error
    } cases[] = {
        {"free name", {}, true, "f.bin"},
        {"taken names are skipped", {"f.bin", "f (2).bin"}, true, "f (3).bin"},
        {"plain rename refused too", {}, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TestHooks hooks;
        hooks.file_calls({&refuse_renameat2, &refuse_link, c.rename_works ? &::rename : &refuse_rename, &::fdatasync,
                          &::fsync, &refuse_linkat});
        for (auto t : c.taken) std::ofstream(dir / t) << "mine: " << t;
        const std::string content = test_bytes(50000, 7);
        auto h = complete_download("f.bin", content);
        g_finishing_watch = h.get();
        g_seen_finishing = false;
        finish_download(h, {});
        g_finishing_watch = nullptr;
        hooks.reset();
        // The download was marked as being finished while its file moved, and is not any more.
        EXPECT_TRUE(g_seen_finishing);
        EXPECT_FALSE(h->finishing.load());
        if (c.want) {
            EXPECT_EQ(h->download.status, DownloadStatus::Complete) << h->download.message;
            EXPECT_EQ(h->download.file_name, c.want);
            EXPECT_TRUE(read_file(dir / c.want) == content);
            EXPECT_FALSE(std::filesystem::exists(part_file_path(h->download)));
        } else {
            EXPECT_EQ(h->download.status, DownloadStatus::Error);
            EXPECT_EQ(h->download.message, "Cannot rename the downloaded file: Permission denied");
            EXPECT_EQ(h->download.file_name, "f.bin");
            EXPECT_TRUE(read_file(part_file_path(h->download)) == content);
            EXPECT_FALSE(std::filesystem::exists(dir / "f.bin"));
        }
        for (auto t : c.taken) EXPECT_EQ(read_file(dir / t), std::string("mine: ") + t);
        for (auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove(e.path());
    }
}

// The order of the calls that make a finished file durable, as a file system would see them:
// "data <inode>", "name", "folder <inode>"; and the download's status when the folder was synced.
struct CallLog {
    std::vector<std::string> calls;
    SharedDownload* watch = nullptr;
    std::vector<DownloadStatus> status_at_folder_sync;
    int fail_data_sync = 0;  // an errno the data sync fails with, or 0
};
CallLog* g_log = nullptr;
std::string inode_of(int fd) {
    struct stat st {};
    ::fstat(fd, &st);
    return std::to_string(st.st_ino);
}
std::string inode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return std::to_string(st.st_ino);
}
int logged_sync_data(int fd) {
    g_log->calls.push_back("data " + inode_of(fd));
    if (g_log->fail_data_sync) {
        errno = g_log->fail_data_sync;
        return -1;
    }
    return ::fdatasync(fd);
}
int logged_sync_folder(int fd) {
    g_log->calls.push_back("folder " + inode_of(fd));
    if (g_log->watch) g_log->status_at_folder_sync.push_back(g_log->watch->snapshot().status);
    return ::fsync(fd);
}
int logged_link(const char* a, const char* b) {
    g_log->calls.push_back("name");
    return ::link(a, b);
}
int logged_renameat2(int fa, const char* a, int fb, const char* b, unsigned flags) {
    g_log->calls.push_back("name");
    return ::renameat2(fa, a, fb, b, flags);
}
int logged_linkat(int a, const char* from, int b, const char* to, int flags) {
    g_log->calls.push_back("name");
    return ::linkat(a, from, b, to, flags);
}
int no_link(const char*, const char*) {
    errno = EPERM;
    return -1;
}

// A power cut right after the list says Complete must find the file's bytes: the data is synced
// before the file takes its final name, and the folder entry of that name before the status is
// Complete. For the finish with a hard link, without links (a rename), for a file whose finish
// is passed the job's own descriptor, and for the move the stream downloads finish with.
TEST_F(FinishTest, DataAndNameAreSyncedBeforeTheListSaysComplete) {
    struct Case {
        const char* label;
        bool links;
        bool pass_descriptor;
        bool stream_move;  // move_to_free_name, as the stream downloads' finish calls it
        int fail_data_sync;
    } cases[] = {
        {"second link", true, false, false, 0},       {"second link, the job's descriptor", true, true, false, 0},
        {"no links: rename", false, false, false, 0}, {"stream finish", true, false, true, 0},
        {"data sync fails", true, true, false, EIO},  {"data sync fails, stream finish", true, false, true, EIO},
    };
    keep_partial_until_saved = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string content = test_bytes(70000, 3);
        auto h = complete_download("f.bin", content);
        const auto partial = part_file_path(h->download);
        const std::string file_inode = inode_of(partial);
        const std::string folder_inode = inode_of(dir);
        CallLog log;
        log.watch = h.get();
        log.fail_data_sync = c.fail_data_sync;
        g_log = &log;
        TestHooks hooks;
        hooks.file_calls({&logged_renameat2, c.links ? &logged_link : &no_link, &::rename, &logged_sync_data,
                          &logged_sync_folder, c.links ? &logged_linkat : &refuse_linkat});
        std::expected<std::filesystem::path, std::string> moved;
        if (c.stream_move) {
            moved = move_to_free_name(partial, dir / "f.bin");
        } else {
            const int fd = c.pass_descriptor ? ::open(partial.c_str(), O_RDWR) : -1;
            finish_download(h, {}, fd);
            if (fd >= 0) ::close(fd);
        }
        hooks.reset();
        g_log = nullptr;
        if (c.fail_data_sync) {
            ASSERT_EQ(log.calls, std::vector<std::string>{"data " + file_inode});
            const std::string want = "Cannot write the file: Input/output error";
            if (c.stream_move) {
                ASSERT_FALSE(moved.has_value());
                EXPECT_EQ(moved.error(), want);
            } else {
                EXPECT_EQ(h->download.status, DownloadStatus::Error);
                EXPECT_EQ(h->download.message, want);
            }
            EXPECT_FALSE(std::filesystem::exists(dir / "f.bin"));
            EXPECT_EQ(read_file(partial), content);
        } else {
            // The move may sync again (nothing is left to write then); what counts is the first
            // data sync before the name and the folder sync after it.
            ASSERT_GE(log.calls.size(), 3u);
            EXPECT_EQ(log.calls.front(), "data " + file_inode);
            const auto name_at = std::find(log.calls.begin(), log.calls.end(), "name");
            ASSERT_NE(name_at, log.calls.end());
            EXPECT_TRUE(
                std::all_of(log.calls.begin(), name_at, [](const std::string& s) { return s.starts_with("data"); }));
            EXPECT_EQ(log.calls.back(), "folder " + folder_inode);
            if (!c.stream_move) {
                ASSERT_EQ(log.status_at_folder_sync.size(), 1u);
                EXPECT_NE(log.status_at_folder_sync.front(), DownloadStatus::Complete);
                EXPECT_EQ(h->download.status, DownloadStatus::Complete) << h->download.message;
            } else {
                EXPECT_TRUE(moved.has_value()) << (moved ? "" : moved.error());
            }
            EXPECT_EQ(read_file(dir / "f.bin"), content);
        }
        for (auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove(e.path());
    }
}

// A partial name that no longer names the file the job wrote (replaced by a symlink to a file
// outside the folder, or by another file) never becomes the final name, and the file it points
// to is left as it was.
TEST_F(FinishTest, ReplacedPartialNameIsNeverFinished) {
    struct Case {
        const char* label;
        bool symlink;
        bool pass_descriptor;
        const char* want;
    } cases[] = {
        {"symlink, the job's descriptor", true, true, kPartialFileReplaced},
        {"symlink, no descriptor", true, false, "Cannot rename the downloaded file: Too many levels of symbolic links"},
        {"another file, the job's descriptor", false, true, kPartialFileReplaced},
    };
    const std::filesystem::path outside = dir.string() + "-outside";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string content = test_bytes(5000, 1);
        auto h = complete_download("f.bin", content);
        h->download.file_left = dir / "earlier.bin.part";
        const auto partial = part_file_path(h->download);
        const int fd = ::open(partial.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        std::filesystem::remove(partial);
        std::ofstream(outside) << "not yours";
        if (c.symlink)
            std::filesystem::create_symlink(outside, partial);
        else
            std::ofstream(partial) << "someone else's";
        finish_download(h, {}, c.pass_descriptor ? fd : -1);
        ::close(fd);
        EXPECT_EQ(h->download.status, DownloadStatus::Error);
        EXPECT_EQ(h->download.message, c.want);
        // A replaced partial file drops the progress: the note of an earlier file left goes with it.
        EXPECT_EQ(h->download.file_left.has_value(), std::string_view(c.want) != kPartialFileReplaced);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "f.bin")));
        EXPECT_EQ(read_file(outside), "not yours");
        std::filesystem::remove(outside);
        for (auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove(e.path());
    }
}

// The partial file replaced while the finish step syncs it, by another file of the same length
// or by a symlink to a file outside the folder: on one file system, across two where links and
// renames of the partial name are refused with EXDEV (before the copy, or while it is made), and
// on a real second file system where there is one. The download ends in Error, no final name is
// left (nor a temporary copy), the replacement and what it points to are as they were, and the
// recorded progress is dropped, so that a resume starts over.
struct Swap {
    std::filesystem::path partial, outside;
    std::string replacement;
    bool symlink = false;
    int at = 1;  // the data sync that swaps the file (counted from 1)
    int syncs = 0;
    std::filesystem::path moved_to;  // where the file written is moved by the swap (else removed)
};
Swap* g_swap = nullptr;
int swapping_sync_data(int fd) {
    if (g_swap && ++g_swap->syncs == g_swap->at) {
        if (g_swap->moved_to.empty())
            std::filesystem::remove(g_swap->partial);
        else
            std::filesystem::rename(g_swap->partial, g_swap->moved_to);
        if (g_swap->symlink)
            std::filesystem::create_symlink(g_swap->outside, g_swap->partial);
        else
            write_file(g_swap->partial, g_swap->replacement);
    }
    return ::fdatasync(fd);
}
int exdev_for_partials(int a, const char* from, int b, const char* to, unsigned flags) {
    if (std::string_view(from).ends_with(".part")) {
        errno = EXDEV;
        return -1;
    }
    return ::renameat2(a, from, b, to, flags);
}
int exdev_link(const char*, const char*) {
    errno = EXDEV;
    return -1;
}
int exdev_linkat(int, const char*, int, const char*, int) {
    errno = EXDEV;
    return -1;
}

TEST_F(FinishTest, PartialReplacedDuringTheFinishIsNeverFinished) {
    enum class Fs { One, RefusedLinks, Second };
    struct Case {
        const char* label;
        Fs fs;
        bool symlink;
        int at;
    } cases[] = {
        {"one file system, another file", Fs::One, false, 1},
        {"one file system, a symlink", Fs::One, true, 1},
        {"refused links, a symlink before the copy", Fs::RefusedLinks, true, 1},
        {"refused links, another file while the copy is made", Fs::RefusedLinks, false, 2},
        {"refused links, a symlink while the copy is made", Fs::RefusedLinks, true, 2},
        {"second file system, another file", Fs::Second, false, 2},
        {"second file system, a symlink", Fs::Second, true, 2},
    };
    const bool second = make_other_file_system_folder();
    const std::filesystem::path outside = dir.string() + "-key";
    keep_partial_until_saved = false;
    for (const auto& c : cases) {
        if (c.fs == Fs::Second && !second) continue;
        SCOPED_TRACE(c.label);
        const std::string content = test_bytes(300000, 5);
        auto h = make("http://x/f", "f.bin");
        if (c.fs == Fs::Second) h->download.temp_dir = other;
        h->download.size = content.size();
        h->download.parts = {Part{0, content.size(), content.size(), "", 0}};
        const auto partial = part_file_path(h->download);
        write_file(partial, content);
        write_file(outside, "private key");
        Swap swap{partial, outside, test_bytes(content.size(), 6), c.symlink, c.at, 0, {}};
        g_swap = &swap;
        TestHooks hooks;
        hooks.file_calls({c.fs == Fs::RefusedLinks ? &exdev_for_partials : &::renameat2,
                          c.fs == Fs::RefusedLinks ? &exdev_link : &::link, &::rename, &swapping_sync_data, &::fsync,
                          c.fs == Fs::RefusedLinks ? &exdev_linkat : &::linkat});
        const int fd = ::open(partial.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        finish_download(h, {}, fd);
        ::close(fd);
        hooks.reset();
        g_swap = nullptr;
        const Download d = h->snapshot();
        EXPECT_GE(swap.syncs, c.at) << "the swap never happened";
        std::vector<std::string> left;
        for (auto& e : std::filesystem::directory_iterator(dir)) left.push_back(e.path().filename().string());
        EXPECT_EQ(d.status, DownloadStatus::Error);
        EXPECT_EQ(d.message, kPartialFileReplaced);
        EXPECT_TRUE(d.parts.empty()) << "the recorded progress stays";
        // Only the replacement, under the partial name (in the other folder on a second file system).
        const std::vector<std::string> want = c.fs == Fs::Second ? std::vector<std::string>{}
                                                                 : std::vector<std::string>{"f.bin.part"};
        EXPECT_EQ(left, want) << "a final name or a copy is left";
        EXPECT_EQ(read_file(outside), "private key");
        if (!c.symlink) {
            EXPECT_TRUE(read_file(partial) == swap.replacement) << "the replacement was changed";
        }
        std::filesystem::remove(outside);
        std::filesystem::remove(partial);
        for (auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove(e.path());
    }
}

// A partial-file folder that cannot be looked into any more when the download finishes (made
// unreadable, or here, as root reads everything, put out of reach behind a symlink loop) ends the
// download with the system's reason, not as a replaced file; the file itself is left alone.
TEST_F(FinishTest, AFolderOutOfReachIsNamedByTheSystemsReason) {
    auto h = make("http://x/f", "f.bin");
    h->download.temp_dir = dir / "parts";
    std::filesystem::create_directories(dir / "parts");
    const std::string content = test_bytes(4000, 7);
    h->download.size = content.size();
    h->download.parts = {Part{0, content.size(), content.size(), "", 0}};
    const auto partial = part_file_path(h->download);
    write_file(partial, content);
    const int fd = ::open(partial.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    std::filesystem::rename(dir / "parts", dir / "parts-away");
    std::filesystem::create_directory_symlink(dir / "parts", dir / "parts");
    finish_download(h, {}, fd);
    ::close(fd);
    EXPECT_EQ(h->download.status, DownloadStatus::Error);
    EXPECT_EQ(h->download.message, "Cannot rename the downloaded file: Too many levels of symbolic links");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "f.bin")));
    EXPECT_TRUE(read_file(dir / "parts-away" / partial.filename()) == content) << "the partial file was touched";
}

// A resume whose every byte is recorded as here takes the file at its partial name only when it
// is its own (marked for it, of its size); any other file is left as it is and the download is
// fetched anew under the next free name, ending exact: a short planted file, and one of the right
// length marked as another download's, and the file left by a swap that the finish step caught.
TEST_F(FinishTest, ResumeTakesOnlyItsOwnFile) {
    enum class Found { ShortFile, AnotherDownloadsFile, SwapDuringTheFinish };
    struct Case {
        const char* label;
        Found found;
    } cases[] = {
        {"27 bytes planted", Found::ShortFile},
        {"the right length, another download's", Found::AnotherDownloadsFile},
        {"a swap caught at the finish, then Resume", Found::SwapDuringTheFinish},
    };
    const std::string data = test_bytes(500000, 40);
    srv.add_file("/r.bin", data);
    keep_partial_until_saved = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto h = make_split("/r.bin", "r.bin", data.size(), 2);
        const auto partial = part_file_path(h->download);
        std::string planted;
        if (c.found == Found::SwapDuringTheFinish) {
            Swap swap{partial, dir.string() + "-unused", test_bytes(data.size(), 41), false, 1, 0, {}};
            planted = swap.replacement;
            g_swap = &swap;
            TestHooks hooks;
            hooks.file_calls({&::renameat2, &::link, &::rename, &swapping_sync_data, &::fsync});
            const DownloadStatus first = run(h);
            hooks.reset();
            g_swap = nullptr;
            ASSERT_EQ(first, DownloadStatus::Error);
            ASSERT_EQ(h->snapshot().message, kPartialFileReplaced);
        } else {
            for (auto& p : h->download.parts) p.pos = *p.end;
            planted = c.found == Found::ShortFile ? std::string(27, 'x') : test_bytes(data.size(), 42);
            write_file(partial, planted);
            if (c.found == Found::AnotherDownloadsFile &&
                ::setxattr(partial.c_str(), "user.ostrel.download", "999", 3, 0) != 0) {
                std::filesystem::remove(partial);
                continue;  // no marks on this file system: nothing tells the file apart
            }
        }
        srv.clear_log();
        ASSERT_EQ(run(h), DownloadStatus::Complete) << h->snapshot().message;
        EXPECT_EQ(h->snapshot().file_name, "r (2).bin");
        EXPECT_TRUE(read_file(dir / "r (2).bin") == data) << "the found bytes were finished";
        EXPECT_FALSE(std::filesystem::exists(dir / "r.bin"));
        bool from_the_start = false;
        for (const auto& r : srv.requests_for("/r.bin"))
            if (r.method == "GET")
                from_the_start = from_the_start || r.header("Range").value_or("bytes=0-").starts_with("bytes=0-");
        EXPECT_TRUE(from_the_start) << "the first bytes were never fetched again";
        EXPECT_TRUE(read_file(partial) == planted) << "the file found was written";
        for (auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove(e.path());
    }
}

// Where the file system refuses hard links (FAT, many network mounts; played by refusing the
// link calls), the finish renames the partial name and then checks what it moved. A file put
// under the partial name while the data was synced (another file, or a symlink to one outside)
// is put back under the partial name, never replaced and never deleted; when the partial name has
// been taken again meanwhile, the file stays under the name the rename gave it and the error
// names it. The finish of a stream download (move_to_free_name) does the same.
// Finishes the download `h` from its partial file (opened here, as its job holds it): the HTTP
// finish, or the move the stream downloads finish with. The final path, or the error.
std::expected<std::filesystem::path, std::string> finish_held(const SharedDownloadPtr& h, bool stream_move) {
    const std::filesystem::path partial = part_file_path(h->snapshot());
    const std::filesystem::path wanted = join_path(h->snapshot().save_dir, h->snapshot().file_name);
    const int fd = ::open(partial.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::string("the partial file cannot be opened"));
    std::expected<std::filesystem::path, std::string> moved;
    if (stream_move) {
        moved = move_to_free_name(partial, wanted, fd);
    } else {
        finish_download(h, {}, fd);
        const Download d = h->snapshot();
        if (d.status == DownloadStatus::Complete)
            moved = join_path(d.save_dir, d.file_name);
        else
            moved = std::unexpected(d.message);
    }
    ::close(fd);
    return moved;
}

struct Retake {
    std::filesystem::path partial;
    bool armed = false;
};
Retake* g_retake = nullptr;
int renameat2_then_retake(int a, const char* from, int b, const char* to, unsigned flags) {
    const int r = ::renameat2(a, from, b, to, flags);
    if (r == 0 && g_retake && g_retake->armed && from == g_retake->partial.string()) {
        g_retake->armed = false;
        write_file(g_retake->partial, "a third file");
    }
    return r;
}

TEST_F(FinishTest, NoLinksASwapDuringTheSyncIsPutBackNeverDeleted) {
    struct Case {
        const char* label;
        bool symlink;
        bool retaken;      // the partial name is taken again right after the rename
        bool stream_move;  // move_to_free_name, as the stream downloads' finish calls it
    } cases[] = {
        {"another file", false, false, false},
        {"a symlink", true, false, false},
        {"another file, the partial name taken again", false, true, false},
        {"stream finish, another file", false, false, true},
        {"stream finish, the partial name taken again", false, true, true},
    };
    const std::filesystem::path outside = dir.string() + "-key";
    keep_partial_until_saved = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string content = test_bytes(200000, 8);
        auto h = complete_download("f.bin", content);
        h->download.size = content.size();
        const auto partial = part_file_path(h->download);
        write_file(outside, "private key");
        // The HTTP finish syncs once, finds that no link can be made and moves the file, which
        // syncs it again: the swap comes with that second sync, right before the rename.
        Swap swap{partial, outside, test_bytes(content.size(), 9), c.symlink, c.stream_move ? 1 : 2, 0, {}};
        g_swap = &swap;
        Retake retake{partial, c.retaken};
        g_retake = &retake;
        TestHooks hooks;
        hooks.file_calls({&renameat2_then_retake, &no_link, &::rename, &swapping_sync_data, &::fsync, &refuse_linkat});
        const auto moved = finish_held(h, c.stream_move);
        hooks.reset();
        g_swap = nullptr;
        g_retake = nullptr;
        EXPECT_EQ(swap.syncs, swap.at) << "the swap never happened";
        EXPECT_FALSE(retake.armed) << "the rename never happened";
        ASSERT_FALSE(moved.has_value());
        const std::string& error = moved.error();
        if (!c.stream_move) {
            EXPECT_EQ(h->snapshot().status, DownloadStatus::Error);
            EXPECT_TRUE(h->snapshot().parts.empty()) << "the recorded progress stays";
        }
        // The swapped-in file: back under the partial name, or where the rename put it and named.
        const std::filesystem::path swapped = c.retaken ? dir / "f.bin" : partial;
        if (c.retaken) {
            EXPECT_EQ(error,
                      std::string(kPartialFileReplaced) + " That file is now named \"" + swapped.string() + "\".");
            EXPECT_EQ(read_file(partial), "a third file");
        } else {
            EXPECT_EQ(error, kPartialFileReplaced);
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "f.bin")));
        }
        if (c.symlink) {
            EXPECT_TRUE(std::filesystem::is_symlink(swapped));
            EXPECT_EQ(std::filesystem::read_symlink(swapped), outside);
        } else {
            EXPECT_TRUE(read_file(swapped) == swap.replacement) << "the swapped-in file was lost or changed";
        }
        EXPECT_EQ(read_file(outside), "private key");
        std::filesystem::remove(outside);
        for (auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove(e.path());
    }
}

// Where links work, a swap during the sync (the file written moved away under another name, another
// file put under the partial name) changes nothing for the finish: the final name is made of the
// file synced itself through its descriptor, for the HTTP finish and for the stream finish alike;
// the swapped-in file stays under the partial name untouched. (A file written whose every name
// was removed cannot be named again: that ends as a replaced partial file, see above.)
TEST_F(FinishTest, LinksASwapDuringTheSyncNamesTheFileWritten) {
    keep_partial_until_saved = false;
    for (const bool stream_move : {false, true}) {
        SCOPED_TRACE(stream_move ? "stream finish" : "HTTP finish");
        const std::string content = test_bytes(200000, 10);
        auto h = complete_download("f.bin", content);
        h->download.size = content.size();
        const auto partial = part_file_path(h->download);
        Swap swap{partial, dir.string() + "-unused", test_bytes(content.size(), 11), false, 1, 0, {}};
        swap.moved_to = dir / "moved away";
        g_swap = &swap;
        TestHooks hooks;
        hooks.file_calls({&::renameat2, &::link, &::rename, &swapping_sync_data, &::fsync});
        const auto moved = finish_held(h, stream_move);
        hooks.reset();
        g_swap = nullptr;
        EXPECT_EQ(swap.syncs, 1) << "the swap never happened";
        ASSERT_TRUE(moved.has_value()) << moved.error();
        EXPECT_EQ(*moved, dir / "f.bin");
        EXPECT_TRUE(read_file(dir / "f.bin") == content) << "the final name is not the file written";
        EXPECT_TRUE(read_file(partial) == swap.replacement) << "the swapped-in file was changed or removed";
        EXPECT_TRUE(read_file(dir / "moved away") == content);
        for (auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove(e.path());
    }
}

// Where links work but the new name shows another inode number than its source (sshfs, FUSE
// mounts without inode pass-through), the finish goes the way of a file system without links: the
// user finds one name, for the HTTP and FTP finish (with the partial name kept until the save, as
// the program runs it, and without), for the stream finish, and for a partial file on another file
// system (its copy named by the rename that falls back to a link where RENAME_NOREPLACE is
// refused). The control, whose links show their numbers, ends with one name too after the save.
// A final name taken over by another file between the link and its removal stays, and the file
// takes the next free name.
int exdev_rename_for_partials(const char* from, const char* to) {
    if (std::string_view(from).ends_with(".part")) {
        errno = EXDEV;
        return -1;
    }
    return ::rename(from, to);
}
int exdev_link_for_partials(const char* from, const char* to) {
    if (std::string_view(from).ends_with(".part")) {
        errno = EXDEV;
        return -1;
    }
    return ::link(from, to);
}

TEST_F(FinishTest, ALinkShowingAnotherNumberLeavesOneName) {
    enum class Finish { Http, Stream, Across };
    struct Case {
        const char* label;
        Finish finish;
        bool renumber;
        bool refuse_noreplace;
        bool keep_partial;
        bool taken_over;
        std::vector<std::string> names;
        bool renumber_renames = false;
    } cases[] = {
        {"control, HTTP, kept until the save", Finish::Http, false, false, true, false, {"f.bin"}},
        {"control, stream", Finish::Stream, false, true, false, false, {"f.bin"}},
        {"control, across", Finish::Across, false, true, false, false, {"f.bin"}},
        {"HTTP, kept until the save", Finish::Http, true, true, true, false, {"f.bin"}},
        {"HTTP, kept until the save, no-replace rename works", Finish::Http, true, false, true, false, {"f.bin"}},
        {"HTTP", Finish::Http, true, true, false, false, {"f.bin"}},
        {"stream", Finish::Stream, true, true, false, false, {"f.bin"}},
        {"across", Finish::Across, true, true, false, false, {"f.bin"}},
        {"HTTP, the final name taken over", Finish::Http, true, true, true, true, {"f (2).bin", "f.bin"}},
        {"stream, the final name taken over", Finish::Stream, true, true, false, true, {"f (2).bin", "f.bin"}},
        {"HTTP, a renamed file shows another number", Finish::Http, true, true, true, false, {"f.bin"}, true},
        {"stream, a renamed file shows another number", Finish::Stream, true, true, false, false, {"f.bin"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        keep_partial_until_saved = c.keep_partial;
        const std::string content = test_bytes(100000, 12);
        const std::string other = test_bytes(content.size(), 13);
        auto h = complete_download("f.bin", content);
        h->download.size = content.size();
        if (c.finish == Finish::Across) {
            std::filesystem::remove(part_file_path(h->download));
            h->download.temp_dir = dir / "parts";
            write_file(part_file_path(h->download), content);
        }
        const auto partial = part_file_path(h->download);
        TestHooks hooks;
        RenumberedLinks fs;
        fs.renumber = c.renumber;
        fs.refuse_noreplace = c.refuse_noreplace;
        fs.renumber_renames = c.renumber_renames;
        if (c.finish == Finish::Across)
            fs.inner = {
                &exdev_for_partials, &exdev_link_for_partials, &exdev_rename_for_partials, &::fdatasync, &::fsync,
                &exdev_linkat};
        if (c.taken_over)
            fs.on_new_link = [&](const std::filesystem::path& name) {
                std::filesystem::remove(name);
                write_file(name, other);
            };
        std::expected<std::filesystem::path, std::string> moved;
        {
            PlayRenumberedLinks play(hooks, fs);
            moved = finish_held(h, c.finish == Finish::Stream);
            // The save of the list that says Complete removes a partial name kept beside the file.
            if (c.finish != Finish::Stream) {
                EXPECT_EQ(h->snapshot().status, DownloadStatus::Complete);
                (void)remove_finished_partial(h->snapshot(), partial);
            }
        }
        keep_partial_until_saved = false;
        EXPECT_GE(fs.links, 1) << "no link was made";
        ASSERT_TRUE(moved.has_value()) << moved.error();
        EXPECT_EQ(moved->filename(), c.taken_over ? "f (2).bin" : "f.bin");
        EXPECT_TRUE(read_file(*moved) == content);
        if (c.finish == Finish::Across) {
            EXPECT_EQ(names_in(dir / "parts"), std::vector<std::string>{});
            std::filesystem::remove(dir / "parts");
        }
        EXPECT_EQ(names_in(dir), c.names);
        if (c.taken_over) {
            EXPECT_TRUE(read_file(dir / "f.bin") == other) << "the name taken over was changed";
        }
        for (auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove(e.path());
    }
}

// A program killed while it copies a finished file to another file system leaves the hidden
// copy; the clean-up at the next start removes it, but never a copy a running move still makes.
}  // namespace
}  // namespace ostrel::test
