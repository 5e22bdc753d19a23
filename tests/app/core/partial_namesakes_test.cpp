// Which downloads of the list could own a file found under a download's partial name, by what the
// disk sees: the same directory however its path is written, names alike but for letter case,
// and a download whose final name is another's partial name.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/core/app_state.h"
#include "app/core/partial_namesakes.h"
#include "engine/download_job.h"
#include "engine/partial_file.h"
#include "model/rules.h"
#include "support/engine_events.h"
#include "support/temp_dir.h"
#include "support/test_hooks.h"

namespace ostrel {
namespace {

TEST(PartialNamesakes, AnotherUnfinishedDownloadThatCouldOwnThePartialFile) {
    const test::TempDir tmp;
    const std::filesystem::path dir = tmp.path();
    std::filesystem::create_directories(dir / "dl");
    std::filesystem::create_directories(dir / "other");
    std::filesystem::create_directory_symlink(dir / "dl", dir / "link");

    struct Case {
        const char* label;
        std::string other_dir, other_name;
        DownloadStatus other_status;
        bool namesake;
        const char* mine_name = "x.bin";
    } cases[] = {
        {"same name, same folder", "dl", "x.bin", DownloadStatus::Stopped, true},
        {"same folder written with a slash", "dl/", "x.bin", DownloadStatus::Error, true},
        {"same folder through a symlink", "link", "x.bin", DownloadStatus::Stopped, true},
        {"same folder through ..", "other/../dl", "x.bin", DownloadStatus::Stopped, true},
        {"name differing in letter case", "dl", "X.BIN", DownloadStatus::Stopped, true},
        {"Greek name differing in letter case", "dl", "ΣΊΣΥΦΟΣ.bin", DownloadStatus::Stopped, true, "σίσυφος.bin"},
        {"Cyrillic name differing in letter case", "dl", "ФАЙЛ.BIN", DownloadStatus::Stopped, true, "файл.bin"},
        {"the Kelvin sign and k", "dl", "\u212Aey.bin", DownloadStatus::Stopped, true, "key.bin"},
        {"sharp s is not ss", "dl", "STRASSE.bin", DownloadStatus::Stopped, false, "straße.bin"},
        {"final name is the partial name", "dl", "x.bin.part", DownloadStatus::Downloading, true},
        {"the other is Complete", "dl", "x.bin", DownloadStatus::Complete, false},
        {"another folder", "other", "x.bin", DownloadStatus::Stopped, false},
        {"another name", "dl", "y.bin", DownloadStatus::Stopped, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Download mine;
        mine.id = 1;
        mine.file_name = c.mine_name;
        mine.save_dir = dir / "dl";
        Download other;
        other.id = 2;
        other.file_name = c.other_name;
        other.save_dir = (dir / c.other_dir).string();
        other.status = c.other_status;
        const std::vector<SharedDownloadPtr> list = {std::make_shared<SharedDownload>(mine),
                                                     std::make_shared<SharedDownload>(other)};
        EXPECT_EQ(partial_namesake_in(list, *list[0]), c.namesake);
        // A download is never its own namesake.
        EXPECT_FALSE(partial_namesake_in(std::span(list).first(1), *list[0]));
    }
}

bool xattrs_here(const std::filesystem::path& dir) {
    const auto probe = dir / "probe";
    std::ofstream(probe) << "";
    const bool ok = ::setxattr(probe.c_str(), "user.t", "1", 1, 0) == 0;
    std::filesystem::remove(probe);
    return ok;
}

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A stopped download with progress recorded, of `size` bytes in two parts.
Download with_progress(std::uint64_t id, const std::string& name, const std::filesystem::path& dir) {
    Download d;
    d.id = id;
    d.url = "http://127.0.0.1:1/" + name;
    d.file_name = name;
    d.save_dir = dir;
    d.size = 1000;
    d.resumable = true;
    d.parts.resize(2);
    d.parts[0].end = 500;
    d.parts[0].pos = 400;
    d.parts[1].start = 500;
    d.parts[1].end = 1000;
    d.parts[1].pos = 900;
    return d;
}

// B starting after A, both unfinished under one name in one folder (a list from before new
// downloads got free names, or one restored): a file under the partial name that may be A's is
// left exactly as it is, and B goes on under the next free name, from the beginning. Only B's
// own file (its mark says so) keeps B on its name.
TEST(PartialNamesakes, StartingDownloadLeavesANamesakesFileAlone) {
    const test::TempDir tmp;
    const std::filesystem::path dir = tmp.path() / "dl";
    std::filesystem::create_directories(dir);
    const bool marks_here = xattrs_here(dir);
    enum class Found { Nothing, Unmarked, MarkedForA, MarkedForB };
    struct Case {
        const char* label;
        bool marks;
        std::string a_name, b_name;
        Found found;
        std::string b_after;  // B's name afterwards
        bool namesake_left;
    } cases[] = {
        {"no marks, A's bytes there", false, "x.bin", "x.bin", Found::Unmarked, "x (2).bin", false},
        {"no marks, names alike but for case", false, "ΩMEGA.bin", "ωmega.bin", Found::Unmarked, "ωmega (2).bin",
         false},
        {"no marks, nothing there yet", false, "x.bin", "x.bin", Found::Nothing, "x.bin", true},
        {"the file is marked as A's", true, "x.bin", "x.bin", Found::MarkedForA, "x (2).bin", false},
        {"the file is marked as B's own", true, "x.bin", "x.bin", Found::MarkedForB, "x.bin", true},
        {"no namesake in the list", false, "y.bin", "x.bin", Found::Unmarked, "x.bin", false},
    };
    const std::string a_bytes(1000, 'A');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.marks && !marks_here) continue;
        for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove(e.path());
        TestHooks no_marks;
        no_marks.no_owner_marks(!c.marks);
        AppState app;
        auto a = std::make_shared<SharedDownload>(with_progress(1, c.a_name, dir));
        auto b = std::make_shared<SharedDownload>(with_progress(2, c.b_name, dir));
        b->download.file_left = dir / "someone's.bin.part";  // told until B starts over from zero
        app.downloads = {a, b};
        const std::filesystem::path found = part_file_path(b->snapshot());
        if (c.found == Found::Unmarked) std::ofstream(found, std::ios::binary) << a_bytes;
        if (c.found == Found::MarkedForA || c.found == Found::MarkedForB) {
            auto opened = open_partial_file(found, c.found == Found::MarkedForA ? 1 : 2, nullptr);
            ASSERT_TRUE(opened.has_value()) << opened.error();
            ASSERT_EQ(::pwrite(opened->lock.fd(), a_bytes.data(), a_bytes.size(), 0), 1000);
        }
        EXPECT_EQ(settle_partial_namesake(app, *b), c.namesake_left);
        const Download after = b->snapshot();
        EXPECT_EQ(after.file_name, c.b_after);
        if (c.b_after != c.b_name) {
            EXPECT_TRUE(after.parts.empty()) << "B starts from the beginning under its new name";
            EXPECT_FALSE(after.file_left);
        } else {
            EXPECT_EQ(after.parts.size(), 2u);
            EXPECT_TRUE(after.file_left);
        }
        if (c.found != Found::Nothing) {
            EXPECT_EQ(read_all(found), a_bytes);
        }
        EXPECT_EQ(a->snapshot().file_name, c.a_name);
    }
}

// The same through the engine on a file layer without marks: B, with progress of its own
// recorded, starts after A stopped at 40 %; A's partial file keeps every byte, B goes on as
// "x (2).bin".
TEST(PartialNamesakes, StartAfterANamesakeNeverEmptiesItsFile) {
    const test::TempDir tmp;
    const std::filesystem::path dir = tmp.path() / "dl";
    std::filesystem::create_directories(dir);
    TestHooks no_marks;
    no_marks.no_owner_marks(true);
    AppState app;
    auto a = std::make_shared<SharedDownload>(with_progress(1, "x.bin", dir));
    auto b = std::make_shared<SharedDownload>(with_progress(2, "x.bin", dir));
    app.downloads = {a, b};
    const std::string a_bytes(1000, 'A');
    std::ofstream(dir / "x.bin.part", std::ios::binary) << a_bytes;
    {
        PartialNamesakeCheck check(app);
        test::EngineEvents events;
        start_download(b);
        // Nothing answers at port 1: B ends in Error, after it has chosen its file.
        EXPECT_EQ(events.wait_end(*b), DownloadStatus::Error);
    }
    EXPECT_EQ(read_all(dir / "x.bin.part"), a_bytes);
    EXPECT_EQ(b->snapshot().file_name, "x (2).bin");
    EXPECT_EQ(a->snapshot().file_name, "x.bin");
}

}  // namespace
}  // namespace ostrel
