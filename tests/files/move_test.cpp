// Moves to a free name: the hidden copy a move across file systems makes, and long names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <vector>

#include "files/disk.h"
#include "files/move.h"
#include "support/renumbered_links.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

namespace ostrel::test {
namespace {

class MoveTest : public ::testing::Test {
protected:
    // Makes `other`, a folder on a file system other than dir's (/dev/shm on most machines);
    // false when there is no such file system.
    bool make_other_file_system_folder() { return test::make_other_file_system_folder(dir, other_tmp, other); }

    TempDir tmp;
    std::filesystem::path dir = tmp.path();
    std::optional<TempDir> other_tmp;
    std::filesystem::path other;  // see make_other_file_system_folder
};

TEST_F(MoveTest, AKilledMoveLeavesACopyThatTheCleanUpRemoves) {
    if (!make_other_file_system_folder()) GTEST_SKIP() << "no second file system";
    // The source is a pipe, so the copy waits in the middle for as long as the test wants.
    const std::filesystem::path source = other / "f.bin.part";
    ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);
    auto move_files = [&] {
        std::vector<std::filesystem::path> found;
        for (auto& e : std::filesystem::directory_iterator(dir))
            if (e.path().filename().string().starts_with(kMoveFilePrefix)) found.push_back(e.path());
        return found;
    };
    // Every change in the folder is an event: the test looks again after each one.
    const int changes = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(changes, 0);
    ASSERT_GE(::inotify_add_watch(changes, dir.c_str(), IN_CREATE | IN_MODIFY), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)move_to_free_name(source, dir / "f.bin");
        ::_exit(0);
    }
    int w = ::open(source.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(w, 0);
    const std::string first(4096, 'x');
    ASSERT_EQ(::write(w, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    std::vector<std::filesystem::path> copies;
    auto copied = [&] {
        copies = move_files();
        std::error_code ec;
        return copies.size() == 1 && std::filesystem::file_size(copies[0], ec) == first.size();
    };
    // (The bound only keeps a broken move from hanging the run.)
    for (pollfd p{changes, POLLIN, 0}; !copied() && ::poll(&p, 1, 30000) == 1;) {
        char events[4096];
        (void)!::read(changes, events, sizeof events);
    }
    ::close(changes);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(remove_stale_move_files(dir), 0u) << "a copy still being made stays";
    EXPECT_EQ(move_files().size(), 1u);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(w);
    EXPECT_EQ(move_files().size(), 1u) << "the killed move left its copy";
    std::ofstream(dir / ".ostrel-move-notes.txt") << "not a copy of ours";
    std::ofstream(dir / "f.bin") << "another file";
    EXPECT_EQ(remove_stale_move_files(dir), 1u);
    EXPECT_EQ(move_files().size(), 1u);  // only the file that is no copy is left
    EXPECT_TRUE(std::filesystem::exists(dir / ".ostrel-move-notes.txt"));
    EXPECT_EQ(read_file(dir / "f.bin"), "another file");
}

TEST_F(MoveTest, LongTakenNamesKeepTheirExtension) {
    // The final name is taken and has no room for " (2)": the numbered name is shortened in its
    // stem and keeps ".txt".
    std::string longname = std::string(255 - 4, 'n') + ".txt";
    std::ofstream(dir / longname) << "x";
    std::ofstream(dir / "short.part") << "y";
    auto moved = move_to_free_name(dir / "short.part", dir / longname);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_TRUE(moved->filename().string().ends_with(".txt"));
    EXPECT_LE(moved->filename().string().size(), 255u);
    EXPECT_EQ(read_file(*moved), "y");
    EXPECT_EQ(read_file(dir / longname), "x");
}

// Where a link's new name shows another inode number than its source (sshfs, FUSE mounts without
// inode pass-through), nothing proves the two names one file: the name the link made goes again,
// and the rename without replacing ends as a plain rename of the free name; one name is left. The
// control, whose links show their source's numbers, keeps its two names (the second link). A name
// taken over by another file between the link and its removal stays (other bytes of the same
// length and time; the same bytes with another time), and the file is not renamed onto it.
TEST_F(MoveTest, ALinkShowingAnotherNumberLeavesOneName) {
    enum class Call { RenameNoReplace, LinkDescriptor };
    enum class Taken { No, OtherBytes, OtherTime };
    struct Case {
        const char* label;
        Call call;
        bool renumber;
        Taken taken;
        int want;
        std::vector<std::string> names;
    } cases[] = {
        {"rename, control", Call::RenameNoReplace, false, Taken::No, 0, {"to.bin"}},
        {"rename, another number", Call::RenameNoReplace, true, Taken::No, 0, {"to.bin"}},
        {"rename, taken over by other bytes",
         Call::RenameNoReplace,
         true,
         Taken::OtherBytes,
         EEXIST,
         {"from.bin", "to.bin"}},
        {"rename, taken over by another time",
         Call::RenameNoReplace,
         true,
         Taken::OtherTime,
         EEXIST,
         {"from.bin", "to.bin"}},
        {"link, control", Call::LinkDescriptor, false, Taken::No, 0, {"from.bin", "to.bin"}},
        {"link, another number", Call::LinkDescriptor, true, Taken::No, ENOTSUP, {"from.bin"}},
        {"link, taken over by other bytes",
         Call::LinkDescriptor,
         true,
         Taken::OtherBytes,
         ENOTSUP,
         {"from.bin", "to.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string content(20000, 'c');
        std::string other = content;
        if (c.taken == Taken::OtherBytes) other[100] = 'x';  // in the first block read
        const std::filesystem::path from = dir / "from.bin", to = dir / "to.bin";
        write_file(from, content);
        struct stat source {};
        ASSERT_EQ(::stat(from.c_str(), &source), 0);
        TestHooks hooks;
        RenumberedLinks fs;
        fs.renumber = c.renumber;
        if (c.taken != Taken::No)
            fs.on_new_link = [&](const std::filesystem::path& name) {
                std::filesystem::remove(name);
                write_file(name, other);
                struct timespec times[2] = {source.st_atim, source.st_mtim};
                if (c.taken == Taken::OtherTime) times[1].tv_sec -= 10;
                ::utimensat(AT_FDCWD, name.c_str(), times, 0);
            };
        int got = -1;
        {
            PlayRenumberedLinks play(hooks, fs);
            if (c.call == Call::RenameNoReplace) {
                got = rename_noreplace(from, to);
            } else {
                const int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                got = link_descriptor(fd, to);
                ::close(fd);
            }
        }
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(fs.links, 1) << "no link was made";
        EXPECT_EQ(names_in(dir), c.names);
        if (std::filesystem::exists(to)) {
            EXPECT_TRUE(read_file(to) == (c.taken == Taken::No ? content : other)) << "the name taken over was changed";
        }
        if (std::filesystem::exists(from)) {
            EXPECT_TRUE(read_file(from) == content);
        }
        for (auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove(e.path());
    }
}

}  // namespace
}  // namespace ostrel::test
