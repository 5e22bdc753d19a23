// A move to another file system under power cuts and crashes: the new name is on the disk before
// the old file goes, and a copy left behind is removed only when its original is still there;
// otherwise it is the file, and it takes the name it was made for.
#include "app/core/move_rename.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/finish.h"
#include "engine/shared_download.h"
#include "files/disk.h"
#include "support/renumbered_links.h"
#include "support/temp_dir.h"
#include "support/test_hooks.h"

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

// A second link is refused as on another file system.
int linkat_across(int, const char*, int, const char*, int) {
    errno = EXDEV;
    return -1;
}

FileCalls across_calls() {
    return FileCalls{&renameat2_across, &::link, &::rename, &::fdatasync, &::fsync, &linkat_across};
}

struct AcrossFileSystems {
    AcrossFileSystems() { hooks.file_calls(across_calls()); }
    TestHooks hooks;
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
    TestHooks sync;
    sync.move_folder_sync([&](const fs::path& folder) {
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
    sync.move_folder_sync([](const fs::path&) { return EIO; });
    EXPECT_FALSE(move_file_no_replace(from, tmp.path() / "to" / "again.bin").has_value());
    EXPECT_EQ(read_all(from), data);
}

// The power cut the sync guards against, played on a file system that could not make the
// rename durable: the copy is found under its hidden name after the original went. The clean-up
// at the next start gives it the name it was made for; it is never deleted. A new name seen lost
// when the original is to go keeps the original.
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
    TestHooks sync;
    sync.move_folder_sync([&](const fs::path&) {
        fs::rename(to, lost);  // the rename never reached the disk
        return 0;
    });
    ASSERT_TRUE(move_file_no_replace(from, to).has_value());
    EXPECT_TRUE(read_all(from) == data) << "the original went while the new name led nowhere";
    ASSERT_FALSE(fs::exists(to));
    // The original goes all the same (the user removes it): the copy is all that is left.
    fs::remove(from);
    sync.reset();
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
    enum class Original { There, Gone, Shorter, NotADirectory, Loop };
    struct Case {
        const char* what;
        bool marked;
        Original original;
        bool target_taken;
        bool locked;
        const char* copy_ends_as;  // "" when the copy is removed, else the name it has afterwards
        bool whole = true;         // marked whole (its data and length synced)
    } cases[] = {
        {"original still there", true, Original::There, false, false, ""},
        {"original gone", true, Original::Gone, false, false, "c.bin"},
        {"original gone, its name taken meanwhile", true, Original::Gone, true, false, "c (2).bin"},
        {"original replaced by a shorter file", true, Original::Shorter, false, false, "c.bin"},
        {"no marks", false, Original::Gone, false, false, ".ostrel-moving-Zz9Yy8"},
        {"a move still running holds it", true, Original::Gone, false, true, ".ostrel-moving-Zz9Yy8"},
        {"half made, original gone", true, Original::Gone, false, false, ".ostrel-moving-Zz9Yy8", false},
        {"half made, original still there", true, Original::There, false, false, "", false},
        {"original cannot be looked at (its folder is a file)", true, Original::NotADirectory, false, false,
         ".ostrel-moving-Zz9Yy8"},
        {"original cannot be looked at (its folder loops)", true, Original::Loop, false, false,
         ".ostrel-moving-Zz9Yy8"},
    };
    const std::string data(5000, 'c');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
        fs::remove_all(tmp.path() / "from");
        fs::create_directories(tmp.path() / "from");
        const fs::path original = tmp.path() / "from" / "c.bin";
        if (c.original == Original::There) write_all(original, data);
        // A path that cannot be examined: lstat fails with ENOTDIR or ELOOP, not ENOENT.
        if (c.original == Original::NotADirectory) {
            fs::remove_all(tmp.path() / "from");
            write_all(tmp.path() / "from", "a file where the folder was");
        }
        if (c.original == Original::Loop) {
            fs::remove_all(tmp.path() / "from");
            fs::create_symlink(tmp.path() / "from", tmp.path() / "from");
        }
        if (c.original == Original::Shorter) write_all(original, "short");
        if (c.target_taken) write_all(dir / "c.bin", "someone else's");
        const fs::path copy = dir / ".ostrel-moving-Zz9Yy8";
        write_all(copy, data);
        if (c.marked) {
            const std::string source = original.string();
            ASSERT_EQ(::setxattr(copy.c_str(), kMoveCopyFromMark, source.data(), source.size(), 0), 0);
            ASSERT_EQ(::setxattr(copy.c_str(), kMoveCopyToMark, "c.bin", 5, 0), 0);
            if (c.whole) {
                ASSERT_EQ(::setxattr(copy.c_str(), kMoveCopyWholeMark, "1", 1, 0), 0);
            }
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
        } else if (std::string(c.copy_ends_as) != "c.bin") {
            EXPECT_FALSE(fs::exists(dir / "c.bin")) << "a copy took a name it must not take";
        }
    }
    fs::remove_all(tmp.path() / "from");
    fs::create_directories(tmp.path() / "from");
    // A symlink under a copy's name is no copy: it and what it leads to stay.
    write_all(tmp.path() / "elsewhere", "the user's own file");
    fs::create_symlink(tmp.path() / "elsewhere", dir / ".ostrel-moving-Ln4Kk3");
    recover_move_copies(dir);
    EXPECT_TRUE(fs::is_symlink(dir / ".ostrel-moving-Ln4Kk3"));
    EXPECT_EQ(read_all(tmp.path() / "elsewhere"), "the user's own file");
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// A temporary folder with the folders "from" and "to" in it.
struct TwoFolders {
    test::TempDir tmp;
    fs::path from_dir = tmp.path() / "from", to_dir = tmp.path() / "to";
    TwoFolders() {
        fs::create_directories(from_dir);
        fs::create_directories(to_dir);
    }
};

// The hidden copies of moves in a folder.
std::vector<fs::path> move_copies_in(const fs::path& dir) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with(kMoveCopyPrefix)) found.push_back(e.path());
    return found;
}

// The program ended (a crash, a kill, a power cut after the syncs) at a point of a move to
// another file system: the move runs in a child process that ends right there, and the next
// start's recovery then finds its copy with the original gone, still there, or not to be looked
// at. Only a copy marked whole ever takes the name; an original that cannot be looked at is not
// gone.
TEST(MoveAcrossFileSystems, CopyCutByACrashTakesANameOnlyWhenWhole) {
    enum class After { Gone, There, NotLookable, ReplacedByLonger };
    struct Case {
        const char* what;
        MovePoint point;
        After original;
        bool named;    // the copy took the target name
        bool removed;  // the copy was removed
    } cases[] = {
        {"half copied, original gone", MovePoint::Copying, After::Gone, false, false},
        {"half copied, original there", MovePoint::Copying, After::There, false, true},
        {"half copied, original not to be looked at", MovePoint::Copying, After::NotLookable, false, false},
        {"whole, original gone", MovePoint::Whole, After::Gone, true, false},
        {"whole, original there", MovePoint::Whole, After::There, false, true},
        {"whole, original not to be looked at", MovePoint::Whole, After::NotLookable, false, false},
        // Another, longer file at the original's name is not the original: the copy may be the
        // only one, and takes the next free name.
        {"whole, original replaced by a longer file", MovePoint::Whole, After::ReplacedByLonger, false, false},
    };
    const std::string data(3 << 20, 'w');  // three pieces of the copy
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TwoFolders folders;
        const test::TempDir& tmp = folders.tmp;
        const fs::path &from_dir = folders.from_dir, &to_dir = folders.to_dir;
        if (!xattrs_here(to_dir)) GTEST_SKIP() << "no extended attributes here";
        const fs::path from = from_dir / "film.mkv", to = to_dir / "film.mkv";
        write_all(from, data);
        const MovePoint point = c.point;
        EXPECT_EXIT(
            {
                TestHooks hooks;
                hooks.file_calls(across_calls());
                hooks.move_point([point](MovePoint p) {
                    if (p == point) ::_exit(7);
                });
                (void)move_file_no_replace(from, to);
                ::_exit(1);
            },
            ::testing::ExitedWithCode(7), "");
        const auto copies = move_copies_in(to_dir);
        ASSERT_EQ(copies.size(), 1u);
        switch (c.original) {
            case After::There: break;
            case After::Gone: fs::remove(from); break;
            case After::NotLookable:
                fs::rename(from_dir, tmp.path() / "elsewhere");
                write_all(from_dir, "a file where the folder was");  // lstat: ENOTDIR
                break;
            case After::ReplacedByLonger:
                write_all(from_dir / "longer", data + "and more of the user's own");
                fs::rename(from_dir / "longer", from);
                break;
        }
        recover_move_copies(to_dir);
        if (c.original == After::ReplacedByLonger) {
            EXPECT_FALSE(fs::exists(copies[0])) << "the only copy stays hidden or went";
            EXPECT_TRUE(read_all(to) == data);
            EXPECT_EQ(read_all(from), data + "and more of the user's own");
            continue;
        }
        EXPECT_EQ(fs::exists(to), c.named);
        if (c.named) {
            EXPECT_TRUE(read_all(to) == data);
        }
        EXPECT_EQ(fs::exists(copies[0]), !c.named && !c.removed);
        if (c.original == After::There) {
            EXPECT_TRUE(read_all(from) == data);
        }
    }
}

// What happens at the source's name while the copy is made decides what goes when it ends: the
// source is removed only while its name leads to the file copied, and that file unchanged; a source
// written to meanwhile gives the move up (the copy goes, the source stays as the user left it).
TEST(MoveAcrossFileSystems, OnlyTheFileCopiedUnchangedIsRemoved) {
    enum class During { Nothing, Replaced, Removed, Appended };
    struct Case {
        const char* what;
        During during;
        bool moved;
        const char* source_after;  // what the source name holds afterwards ("" for nothing)
    } cases[] = {
        {"left alone", During::Nothing, true, ""},
        {"another file put at its name", During::Replaced, true, "the user's new version"},
        {"its name removed", During::Removed, true, ""},
        {"written to in place", During::Appended, false, "+"},
    };
    const std::string data(3 << 20, 's');  // three pieces of the copy
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TwoFolders folders;
        const fs::path &from_dir = folders.from_dir, &to_dir = folders.to_dir;
        const fs::path from = from_dir / "q.bin", to = to_dir / "q.bin";
        write_all(from, data);
        AcrossFileSystems across;
        TestHooks point;
        const During during = c.during;
        point.move_point([&](MovePoint p) {
            if (p != MovePoint::Copying) return;
            switch (during) {
                case During::Nothing: break;
                case During::Replaced:
                    write_all(from_dir / "other.bin", "the user's new version");
                    fs::rename(from_dir / "other.bin", from);
                    break;
                case During::Removed: fs::remove(from); break;
                case During::Appended: std::ofstream(from, std::ios::binary | std::ios::app) << "+"; break;
            }
        });
        const auto moved = move_file_no_replace(from, to);
        EXPECT_EQ(moved.has_value(), c.moved);
        EXPECT_TRUE(move_copies_in(to_dir).empty());
        if (c.moved) {
            EXPECT_TRUE(read_all(to) == data);
        } else {
            ASSERT_FALSE(moved.has_value());
            EXPECT_EQ(moved.error(), kSourceChanged);
            EXPECT_FALSE(fs::exists(to));
        }
        const std::string expected = c.during == During::Appended ? data + "+" : c.source_after;
        if (expected.empty()) {
            EXPECT_FALSE(fs::exists(from));
        } else {
            EXPECT_TRUE(read_all(from) == expected);
        }
    }
}

// A second link is refused as on a file system without hard links (FAT, many FUSE mounts).
int linkat_refused(int, const char*, int, const char*, int) {
    errno = EPERM;
    return -1;
}

// The commit held at the point where the list naming the new place is to be saved: the old name
// is still there (a second link, or the source of a copy), or, where no link can be made, the
// rename is on record. Only the work left for after the save removes the old name or the record.
// A link whose new name shows another inode number than its source (sshfs, FUSE mounts without
// inode pass-through) is no second name: the move is a rename on record, and a copy to another
// file system is named by a plain rename; either way one name is left after the save.
TEST(MoveCommit, TheOldNameWaitsForTheSave) {
    struct Case {
        const char* what;
        FileCalls calls;
        bool old_name_until_saved;
        bool on_record_until_saved;
        bool renumbered = false;  // links show another number; RENAME_NOREPLACE is refused
    } cases[] = {
        {"hard links", TestHooks::program_file_calls(), true, false},
        {"no hard links", FileCalls{&::renameat2, &::link, &::rename, &::fdatasync, &::fsync, &linkat_refused}, false,
         true},
        {"another file system", across_calls(), true, false},
        {"links show another number", TestHooks::program_file_calls(), false, true, true},
        {"another file system, links show another number", across_calls(), true, false, true},
    };
    const std::string data(300000, 'k');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const test::TempDir tmp;
        fs::create_directories(tmp.path() / "from");
        const fs::path from = tmp.path() / "from" / "k.bin", to = tmp.path() / "to" / "k.bin";
        fs::create_directories(to.parent_path());
        write_all(from, data);
        TestHooks hooks;
        test::RenumberedLinks renumbered;
        renumbered.inner = c.calls;
        std::optional<test::PlayRenumberedLinks> play;
        if (c.renumbered)
            play.emplace(hooks, renumbered);
        else
            hooks.file_calls(c.calls);
        MoveFolders record(tmp.path() / "state" / kMoveRecordName);
        bool committed = false;
        std::function<void()> after_save;
        MoveSteps steps;
        steps.name = "k.bin";
        steps.folder = to.parent_path();
        steps.committed = [&](const std::optional<FileIdentity>&) { committed = true; };
        steps.until_saved = [&](std::function<void()> work) {
            EXPECT_TRUE(committed) << "work left before the commit";
            after_save = std::move(work);
        };
        ASSERT_TRUE(move_file_no_replace(from, to, steps, &record).has_value());
        ASSERT_TRUE(committed);
        ASSERT_TRUE(after_save);
        EXPECT_TRUE(read_all(to) == data);
        EXPECT_EQ(fs::exists(from), c.old_name_until_saved);
        if (c.old_name_until_saved) {
            EXPECT_TRUE(read_all(from) == data);
        }
        const auto recorded = record.read();
        ASSERT_EQ(recorded.size(), c.on_record_until_saved ? 1u : 0u);
        if (c.on_record_until_saved) {
            const MoveRecordEntry& e = *recorded.begin();
            EXPECT_EQ(e.copy, to);
            EXPECT_EQ(e.from, from);
            ASSERT_TRUE(e.source.has_value());
            EXPECT_EQ(e.source->length, data.size());
            ASSERT_TRUE(e.renamed.has_value());
            EXPECT_EQ(e.renamed->first, "k.bin");
            EXPECT_EQ(e.renamed->second, to.parent_path());
        }
        after_save();
        EXPECT_FALSE(fs::exists(from));
        EXPECT_TRUE(read_all(to) == data);
        EXPECT_TRUE(record.read().empty());
        if (c.renumbered) {
            EXPECT_GE(renumbered.links, 1) << "no link was made";
        }
        EXPECT_EQ(test::names_in(from.parent_path()), std::vector<std::string>{});
        EXPECT_EQ(test::names_in(to.parent_path()), std::vector<std::string>{"k.bin"});
    }
}

// A rename on record that a crash cut before the list naming its new place was saved: the next
// start gives the download its new place (while its file is there and not at the old one), and
// the record goes after the next save. A rename that never happened, or whose download names
// the new place already, is dropped.
TEST(MoveCommit, StartUpPutsARecordedRenameInTheList) {
    enum class Disk { Moved, NotMoved, ListedAlready, OtherBytesAtTheNewPlace };
    struct Case {
        const char* what;
        Disk disk;
        bool list_names_new;
        bool kept_until_saved;
    } cases[] = {
        {"moved, the list not saved", Disk::Moved, true, true},
        {"the rename never happened", Disk::NotMoved, false, false},
        {"the list was saved, the record not dropped", Disk::ListedAlready, true, false},
        // The same length and modification time are not enough: the bytes differ.
        {"another file of the same length and time at the new place", Disk::OtherBytesAtTheNewPlace, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const test::TempDir tmp;
        const fs::path old_dir = tmp.path() / "old", new_dir = tmp.path() / "new";
        fs::create_directories(old_dir);
        fs::create_directories(new_dir);
        write_all(old_dir / "f.bin", "whole file");
        MoveFolders record(tmp.path() / kMoveRecordName);
        {
            TestHooks hooks;
            hooks.file_calls(FileCalls{&::renameat2, &::link, &::rename, &::fdatasync, &::fsync, &linkat_refused});
            MoveSteps steps;
            steps.name = "f.bin";
            steps.folder = new_dir;
            steps.until_saved = [](std::function<void()>) {};  // the program ends before any save
            ASSERT_TRUE(move_file_no_replace(old_dir / "f.bin", new_dir / "f.bin", steps, &record).has_value());
        }
        if (c.disk == Disk::NotMoved) fs::rename(new_dir / "f.bin", old_dir / "f.bin");
        if (c.disk == Disk::OtherBytesAtTheNewPlace) {
            struct stat was {};
            ASSERT_EQ(::stat((new_dir / "f.bin").c_str(), &was), 0);
            fs::remove(new_dir / "f.bin");
            write_all(new_dir / "f.bin", "other file");
            const struct timespec times[2] = {was.st_atim, was.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, (new_dir / "f.bin").c_str(), times, 0), 0);
        }
        Download d;
        d.id = 1;
        d.status = DownloadStatus::Complete;
        d.file_name = "f.bin";
        d.save_dir = c.disk == Disk::ListedAlready ? new_dir : old_dir;
        const std::vector<SharedDownloadPtr> list{SharedDownload::make(d)};
        MoveFolders at_start(record.record());
        recover_moves_at_start({}, &at_start, list);
        EXPECT_EQ(list[0]->download.save_dir, c.list_names_new ? new_dir : old_dir);
        EXPECT_EQ(list[0]->download.file_name, "f.bin");
        EXPECT_EQ(at_start.read().size(), c.kept_until_saved ? 1u : 0u);
        EXPECT_EQ(list[0]->after_saved != nullptr, c.kept_until_saved);
        if (list[0]->after_saved) (*list[0]->after_saved)();
        EXPECT_TRUE(at_start.read().empty());
    }
}

// Start-up finds a move's copy through the record of moves even in a folder that no download of
// the list names, and where the file system kept no marks the record's original decides.
TEST(MoveAcrossFileSystems, StartUpFindsRecordedCopiesOutsideTheListsFolders) {
    const test::TempDir tmp;
    const fs::path from_dir = tmp.path() / "from", to_dir = tmp.path() / "unlisted";
    fs::create_directories(from_dir);
    fs::create_directories(to_dir);
    const std::string data(4000, 'r');
    write_all(from_dir / "a.bin", data);
    // A copy without any marks (a file system that keeps none) whose original is still there.
    const fs::path copy = to_dir / (std::string(kMoveCopyPrefix) + "Qq1Ww2");
    write_all(copy, data);
    // A recorded copy that is gone already, and one in a folder that cannot be looked at.
    const fs::path gone = to_dir / (std::string(kMoveCopyPrefix) + "Ee3Rr4");
    write_all(tmp.path() / "plain", "x");
    const fs::path unreachable = tmp.path() / "plain" / (std::string(kMoveCopyPrefix) + "Tt5Yy6");
    MoveFolders record(tmp.path() / "state" / kMoveRecordName);
    ASSERT_TRUE(record.add({copy, from_dir / "a.bin", std::nullopt, std::nullopt}).has_value());
    ASSERT_TRUE(record.add({gone, from_dir / "b.bin", std::nullopt, std::nullopt}).has_value());
    ASSERT_TRUE(record.add({unreachable, from_dir / "c.bin", std::nullopt, std::nullopt}).has_value());
    ASSERT_EQ(record.read().size(), 3u);

    MoveFolders at_start(record.record());
    recover_moves_at_start({from_dir}, &at_start);
    EXPECT_FALSE(fs::exists(copy)) << "the spare copy in an unlisted folder stays behind";
    EXPECT_EQ(read_all(from_dir / "a.bin"), data);
    const auto left = at_start.read();
    ASSERT_EQ(left.size(), 1u) << "only the copy that could not be looked at stays recorded";
    EXPECT_EQ(left.begin()->copy, unreachable);
}

// The move marks a file carries (any attribute of ours that names a move).
std::vector<std::string> move_marks_on(const fs::path& file) {
    char names[4096];
    const ssize_t n = ::listxattr(file.c_str(), names, sizeof names);
    std::vector<std::string> found;
    for (ssize_t at = 0; n > 0 && at < n; at += static_cast<ssize_t>(std::strlen(names + at)) + 1)
        if (std::string_view(names + at).starts_with("user.ostrel.move")) found.emplace_back(names + at);
    return found;
}

// What the file system says of the files in one folder after the machine came back: another
// device number (a stick in another port, a remount), or the numbers of a file that is gone.
struct FolderStatus {
    fs::path folder;
    std::optional<std::pair<dev_t, ino_t>> numbers;  // none: the device number moves on by one
};
FolderStatus& folder_status() {
    static FolderStatus s;
    return s;
}
void status_after_remount(int fd, struct stat& st) {
    std::error_code ec;
    const fs::path p = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (ec || p.parent_path() != folder_status().folder) return;
    if (folder_status().numbers) {
        st.st_dev = folder_status().numbers->first;
        st.st_ino = folder_status().numbers->second;
    } else {
        st.st_dev += 1;
    }
}

// A move to another file system cut by a crash, then a start-up where the original's file system
// came back with another device number: the original is known by its length, modification time
// and digest, so a half copy goes, and a whole one goes too unless the saved list names the place
// it was made for (a power cut took its name after that save): it then takes that name, and the
// original stays. A new file that got the original's device and inode numbers, length and time is
// not the original: a whole copy takes its name, a half one stays. A copy named at start-up keeps
// none of the move's marks, and keeps the owner mark its original had.
TEST(MoveAcrossFileSystems, StartUpKnowsTheOriginalByItsBytesNotItsNumbers) {
    enum class AtOld { Original, Remounted, NewFileWithItsNumbers };
    enum class End { Removed, Named, Stays };
    struct Case {
        const char* what;
        MovePoint point;
        AtOld at_old;
        bool list_names_new;
        bool marks;  // the copy kept its move marks (else the record alone knows it)
        End end;
    } cases[] = {
        {"remount, half copy, list names the old place", MovePoint::Copying, AtOld::Remounted, false, true,
         End::Removed},
        {"remount, half copy, list names the new place", MovePoint::Copying, AtOld::Remounted, true, true,
         End::Removed},
        {"remount, whole copy, list names the old place", MovePoint::Whole, AtOld::Remounted, false, true,
         End::Removed},
        {"remount, whole copy, list names the new place", MovePoint::Whole, AtOld::Remounted, true, true, End::Named},
        {"whole copy, list names the new place", MovePoint::Whole, AtOld::Original, true, true, End::Named},
        {"remount, half copy, no marks", MovePoint::Copying, AtOld::Remounted, false, false, End::Removed},
        {"remount, whole copy, no marks", MovePoint::Whole, AtOld::Remounted, false, false, End::Removed},
        {"a new file with the old numbers, whole copy", MovePoint::Whole, AtOld::NewFileWithItsNumbers, false, true,
         End::Named},
        {"a new file with the old numbers, half copy", MovePoint::Copying, AtOld::NewFileWithItsNumbers, false, true,
         End::Stays},
    };
    std::string data(3 << 20, '\0');  // three pieces of the copy
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) >> 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TwoFolders folders;
        const fs::path &from_dir = folders.from_dir, &to_dir = folders.to_dir;
        if (!xattrs_here(to_dir)) GTEST_SKIP() << "no extended attributes here";
        const fs::path from = from_dir / "film.mkv", to = to_dir / "film.mkv";
        write_all(from, data);
        ASSERT_EQ(::setxattr(from.c_str(), "user.ostrel.download", "77", 2, 0), 0);
        const fs::path state = folders.tmp.path() / "state" / kMoveRecordName;
        const MovePoint point = c.point;
        EXPECT_EXIT(
            {
                TestHooks hooks;
                hooks.file_calls(across_calls());
                hooks.move_point([point](MovePoint p) {
                    if (p == point) ::_exit(7);
                });
                MoveFolders record(state);
                (void)move_file_no_replace(from, to, {}, &record);
                ::_exit(1);
            },
            ::testing::ExitedWithCode(7), "");
        const auto copies = move_copies_in(to_dir);
        ASSERT_EQ(copies.size(), 1u);
        if (!c.marks)
            for (const char* mark : {kMoveCopyFromMark, kMoveCopySourceMark, kMoveCopyToMark, kMoveCopyWholeMark})
                (void)::removexattr(copies[0].c_str(), mark);
        TestHooks hooks;
        folder_status() = FolderStatus{from_dir, std::nullopt};
        hooks.file_status(&status_after_remount);
        std::string at_old = data;
        if (c.at_old == AtOld::Original) folder_status().folder.clear();
        if (c.at_old == AtOld::NewFileWithItsNumbers) {
            const auto recorded = MoveFolders(state).read();
            ASSERT_EQ(recorded.size(), 1u);
            ASSERT_TRUE(recorded.begin()->source.has_value());
            const FileIdentity was = *recorded.begin()->source;
            folder_status().numbers.emplace(static_cast<dev_t>(was.device), static_cast<ino_t>(was.inode));
            fs::remove(from);
            std::reverse(at_old.begin(), at_old.end());
            write_all(from, at_old);
            const struct timespec times[2] = {
                {0, UTIME_OMIT},
                {static_cast<time_t>(was.seal / 1000000000), static_cast<long>(was.seal % 1000000000)}};
            ASSERT_EQ(::utimensat(AT_FDCWD, from.c_str(), times, 0), 0);
        }
        Download d;
        d.id = 1;
        d.status = DownloadStatus::Complete;
        d.file_name = "film.mkv";
        d.save_dir = c.list_names_new ? to_dir : from_dir;
        MoveFolders at_start(state);
        recover_moves_at_start({}, &at_start, {SharedDownload::make(d)});
        EXPECT_TRUE(read_all(from) == at_old) << "the file at the old place was touched";
        EXPECT_EQ(fs::exists(copies[0]), c.end == End::Stays);
        EXPECT_EQ(fs::exists(to), c.end == End::Named);
        if (c.end == End::Named) {
            EXPECT_TRUE(read_all(to) == data);
            EXPECT_EQ(move_marks_on(to), std::vector<std::string>{});
            char owner[8] = {};
            EXPECT_EQ(::getxattr(to.c_str(), "user.ostrel.download", owner, sizeof owner), 2);
            EXPECT_STREQ(owner, "77");
        }
        EXPECT_EQ(at_start.read().size(), c.end == End::Stays ? 1u : 0u);
    }
}

// The record of moves under way keeps, for each copy and rename, the digest of its original beside
// its identity; a record an earlier version wrote (the identity alone) is still read.
TEST(MoveCommit, RecordsKeepTheDigestAndEarlierOnesAreStillRead) {
    const test::TempDir tmp;
    const fs::path file = tmp.path() / kMoveRecordName;
    const fs::path copy = tmp.path() / (std::string(kMoveCopyPrefix) + "Aa1Bb2");
    const std::string earlier = copy.string() + '\0' + "/from/a.bin" + '\0' + "#source 1 2 3 4" + '\0';
    write_all(file, earlier);
    auto read = MoveFolders(file).read();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read.begin()->source, (FileIdentity{1, 2, 3, 4}));
    EXPECT_FALSE(read.begin()->digest.has_value());

    MoveFolders record(file);
    record.keep_left({});
    ASSERT_TRUE(
        record.add(MoveRecordEntry{copy, "/from/a.bin", FileIdentity{1, 2, 3, 4}, std::nullopt, 99}).has_value());
    read = MoveFolders(file).read();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read.begin()->source, (FileIdentity{1, 2, 3, 4}));
    EXPECT_EQ(read.begin()->digest, std::optional<std::uint64_t>(99));
}

}  // namespace
}  // namespace ostrel
