// Which downloads of the list could own a file found under a download's partial name, by what the
// disk sees: the same directory however its path is written, names alike but for letter case,
// and a download whose final name is another's partial name.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "app/core/partial_namesakes.h"
#include "support/temp_dir.h"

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
    } cases[] = {
        {"same name, same folder", "dl", "x.bin", DownloadStatus::Stopped, true},
        {"same folder written with a slash", "dl/", "x.bin", DownloadStatus::Error, true},
        {"same folder through a symlink", "link", "x.bin", DownloadStatus::Stopped, true},
        {"same folder through ..", "other/../dl", "x.bin", DownloadStatus::Stopped, true},
        {"name differing in letter case", "dl", "X.BIN", DownloadStatus::Stopped, true},
        {"final name is the partial name", "dl", "x.bin.part", DownloadStatus::Downloading, true},
        {"the other is Complete", "dl", "x.bin", DownloadStatus::Complete, false},
        {"another folder", "other", "x.bin", DownloadStatus::Stopped, false},
        {"another name", "dl", "y.bin", DownloadStatus::Stopped, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Download mine;
        mine.id = 1;
        mine.file_name = "x.bin";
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

}  // namespace
}  // namespace ostrel
