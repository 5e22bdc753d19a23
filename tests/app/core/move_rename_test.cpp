// A move to another file system under power cuts and crashes: the new name is on the disk before
// the old file goes, and a copy left behind is removed only when its original is still there;
// otherwise it is the file, and it takes the name it was made for.
#include "app/core/move_rename.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/finish.h"
#include "support/temp_dir.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_all(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

bool xattrs_here(const fs::path& dir) {
    write_all(dir / "probe", "");
    const bool ok = ::setxattr((dir / "probe").c_str(), "user.t", "1", 1, 0) == 0;
    fs::remove(dir / "probe");
    return ok;
}

// Renames fail with EXDEV except the rename of a move's own copy: every move here is a move to
// another file system, whatever the test folders are on.
int renameat2_across(int a, const char* from, int b, const char* to, unsigned flags) {
    if (!fs::path(from).filename().string().starts_with(kMoveCopyPrefix)) {
        errno = EXDEV;
        return -1;
    }
    return ::renameat2(a, from, b, to, flags);
}

struct AcrossFileSystems {
    AcrossFileSystems() {
        set_file_calls_for_tests(FileCalls{&renameat2_across, &::link, &::rename, &::fdatasync, &::fsync});
    }
    ~AcrossFileSystems() {
        set_file_calls_for_tests(FileCalls{&::renameat2, &::link, &::rename, &::fdatasync, &::fsync});
        set_move_folder_sync_for_tests(nullptr);
    }
};

// The target folder is synced while the original is still there and the copy already has its
// new name; a machine that stops at any point after keeps at least one whole file.
TEST(MoveAcrossFileSystems, NewNameIsOnTheDiskBeforeTheOriginalGoes) {
    const test::TempDir tmp;
    fs::create_directories(tmp.path() / "from");
    fs::create_directories(tmp.path() / "to");
    const fs::path from = tmp.path() / "from" / "big.bin", to = tmp.path() / "to" / "big.bin";
    const std::string data(300000, 'q');
    write_all(from, data);
    AcrossFileSystems across;
    int syncs = 0;
    bool original_there = false, new_name_there = false;
    set_move_folder_sync_for_tests([&](const fs::path& folder) {
        ++syncs;
        EXPECT_EQ(folder, to.parent_path());
        original_there = fs::exists(from);
        new_name_there = fs::exists(to) && read_all(to) == data;
        return 0;
    });
    ASSERT_TRUE(move_file_no_replace(from, to).has_value());
    EXPECT_EQ(syncs, 1);
    EXPECT_TRUE(original_there);
    EXPECT_TRUE(new_name_there);
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(read_all(to), data);
    // A folder that cannot be synced keeps the original: both files stay, the move is an error.
    write_all(from, data);
    set_move_folder_sync_for_tests([](const fs::path&) { return EIO; });
    EXPECT_FALSE(move_file_no_replace(from, tmp.path() / "to" / "again.bin").has_value());
    EXPECT_EQ(read_all(from), data);
}

// The power cut the sync guards against, played on a file system that could not make the
// rename durable: the copy is found under its hidden name after the original went. The clean-up
// at the next start gives it the name it was made for; it is never deleted.
TEST(MoveAcrossFileSystems, CopyLeftWithItsOriginalGoneTakesItsName) {
    const test::TempDir tmp;
    fs::create_directories(tmp.path() / "from");
    fs::create_directories(tmp.path() / "to");
    if (!xattrs_here(tmp.path() / "to")) GTEST_SKIP() << "no extended attributes here";
    const fs::path from = tmp.path() / "from" / "film.mkv", to = tmp.path() / "to" / "film.mkv";
    const std::string data(200000, 'f');
    write_all(from, data);
    AcrossFileSystems across;
    const fs::path lost = tmp.path() / "to" / (std::string(kMoveCopyPrefix) + "Ab12Cd");
    set_move_folder_sync_for_tests([&](const fs::path&) {
        fs::rename(to, lost);  // the rename never reached the disk
        return 0;
    });
    ASSERT_TRUE(move_file_no_replace(from, to).has_value());
    ASSERT_FALSE(fs::exists(from));
    ASSERT_FALSE(fs::exists(to));
    set_move_folder_sync_for_tests(nullptr);
    EXPECT_EQ(recover_move_copies(tmp.path() / "to"), 1u);
    EXPECT_EQ(read_all(to), data);
    EXPECT_FALSE(fs::exists(lost));
    char buf[8];
    EXPECT_LT(::getxattr(to.c_str(), kMoveCopyFromMark, buf, sizeof buf), 0) << "the user's file keeps no mark";
}

// What the clean-up does with each kind of copy it finds.
TEST(MoveAcrossFileSystems, CleanUpRemovesOnlyCopiesWhoseOriginalIsThere) {
    const test::TempDir tmp;
    const fs::path dir = tmp.path() / "to";
    fs::create_directories(dir);
    fs::create_directories(tmp.path() / "from");
    if (!xattrs_here(dir)) GTEST_SKIP() << "no extended attributes here";
    enum class Original { There, Gone, Shorter };
    struct Case {
        const char* what;
        bool marked;
        Original original;
        bool target_taken;
        bool locked;
        const char* copy_ends_as;  // "" when the copy is removed, else the name it has afterwards
    } cases[] = {
        {"original still there", true, Original::There, false, false, ""},
        {"original gone", true, Original::Gone, false, false, "c.bin"},
        {"original gone, its name taken meanwhile", true, Original::Gone, true, false, "c (2).bin"},
        {"original replaced by a shorter file", true, Original::Shorter, false, false, "c.bin"},
        {"no marks", false, Original::Gone, false, false, ".ostrel-moving-Zz9Yy8"},
        {"a move still running holds it", true, Original::Gone, false, true, ".ostrel-moving-Zz9Yy8"},
    };
    const std::string data(5000, 'c');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
        const fs::path original = tmp.path() / "from" / "c.bin";
        fs::remove(original);
        if (c.original == Original::There) write_all(original, data);
        if (c.original == Original::Shorter) write_all(original, "short");
        if (c.target_taken) write_all(dir / "c.bin", "someone else's");
        const fs::path copy = dir / ".ostrel-moving-Zz9Yy8";
        write_all(copy, data);
        if (c.marked) {
            const std::string source = original.string();
            ASSERT_EQ(::setxattr(copy.c_str(), kMoveCopyFromMark, source.data(), source.size(), 0), 0);
            ASSERT_EQ(::setxattr(copy.c_str(), kMoveCopyToMark, "c.bin", 5, 0), 0);
        }
        const int held = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        if (c.locked) {
            ASSERT_EQ(::flock(held, LOCK_EX), 0);
        }
        recover_move_copies(dir);
        ::close(held);
        if (std::string(c.copy_ends_as).empty()) {
            EXPECT_FALSE(fs::exists(copy));
        } else {
            EXPECT_EQ(read_all(dir / c.copy_ends_as), data);
        }
        if (c.original == Original::There) {
            EXPECT_EQ(read_all(original), data);
        }
        if (c.target_taken) {
            EXPECT_EQ(read_all(dir / "c.bin"), "someone else's");
        }
    }
    // A symlink under a copy's name is no copy: it and what it leads to stay.
    write_all(tmp.path() / "elsewhere", "the user's own file");
    fs::create_symlink(tmp.path() / "elsewhere", dir / ".ostrel-moving-Ln4Kk3");
    recover_move_copies(dir);
    EXPECT_TRUE(fs::is_symlink(dir / ".ostrel-moving-Ln4Kk3"));
    EXPECT_EQ(read_all(tmp.path() / "elsewhere"), "the user's own file");
}

}  // namespace
}  // namespace ostrel
