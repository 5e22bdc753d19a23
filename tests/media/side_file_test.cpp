// Files a stream job keeps for itself beside its partial file: nameless while they are used, so
// nothing planted at a name beside the partial file is written or removed, and given a name only
// whole and only where nothing is, on file systems with unnamed files and without them.
#include "media/side_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "support/temp_dir.h"
#include "support/test_files.h"
#include "support/test_hooks.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

TEST(SideFile, NamelessWhileUsedAndNamedOnlyWhereNothingIs) {
    for (const bool unnamed_files : {true, false}) {
        SCOPED_TRACE(unnamed_files ? "a file system with unnamed files" : "one without (FAT, network mounts)");
        TestHooks hooks;
        hooks.no_unnamed_files(!unnamed_files);
        const test::TempDir tmp;
        const fs::path dir = tmp.path() / "dl", user = tmp.path() / "user";
        fs::create_directories(dir);
        fs::create_directories(user);
        write_file(user / "a", "the user's own file");
        write_file(user / "b", "the user's own file");
        // The name the file is made beside, and the first name it is to take, lead elsewhere.
        fs::create_symlink(user / "a", dir / "movie.mp4.part.a");
        fs::create_symlink(user / "b", dir / "movie (audio).m4a");
        write_file(dir / "movie (audio) (2).m4a", "taken");
        const std::set<std::string> before = entries(dir);

        auto file = SideFile::make(dir / "movie.mp4.part.a");
        ASSERT_TRUE(file.has_value()) << file.error();
        const std::string data(300000, 'd');
        ASSERT_EQ(::write(file->fd(), data.data(), data.size()), static_cast<ssize_t>(data.size()));
        EXPECT_EQ(entries(dir), before) << "a file in use has no name";

        auto named = name_side_file(*file, dir / "movie (audio).m4a");
        ASSERT_TRUE(named.has_value()) << named.error();
        EXPECT_EQ(*named, dir / "movie (audio) (3).m4a");
        EXPECT_TRUE(read_file(*named) == data);
        EXPECT_TRUE(fs::is_symlink(dir / "movie.mp4.part.a"));
        EXPECT_TRUE(fs::is_symlink(dir / "movie (audio).m4a"));
        EXPECT_EQ(read_file(dir / "movie (audio) (2).m4a"), "taken");
        EXPECT_EQ(read_file(user / "a"), "the user's own file");
        EXPECT_EQ(read_file(user / "b"), "the user's own file");
        std::set<std::string> after = before;
        after.insert("movie (audio) (3).m4a");
        EXPECT_EQ(entries(dir), after) << "nothing else is left";
    }
}

}  // namespace
}  // namespace ostrel
