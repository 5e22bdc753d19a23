// Fields kept out of line: copies that own their value, equality by contents, none and set.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "model/model.h"

namespace ostrel {
namespace {

using Path = std::filesystem::path;
using RarePath = OutOfLine<Path>;

TEST(OutOfLine, EqualWhenBothNoneOrTheirValuesAreEqual) {
    struct Case {
        std::optional<Path> a, b;
        bool equal;
    } cases[] = {
        {std::nullopt, std::nullopt, true},
        {Path("/tmp/parts"), std::nullopt, false},
        {std::nullopt, Path("/tmp/parts"), false},
        {Path("/tmp/parts"), Path("/tmp/parts"), true},  // two records of the same text
        {Path("/tmp/parts"), Path("/tmp/other"), false},
        {Path(""), std::nullopt, false},  // an empty path is a value
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.a ? c.a->native() : "none") << " / " << (c.b ? c.b->native() : "none"));
        const RarePath a = c.a, b = c.b;
        EXPECT_EQ(a.has_value(), c.a.has_value());
        EXPECT_EQ(static_cast<bool>(a), c.a.has_value());
        EXPECT_EQ(a == b, c.equal);
        EXPECT_EQ(b == a, c.equal);
        EXPECT_EQ(a == c.b, c.equal);  // against the optional it stands for
        EXPECT_EQ(a == std::nullopt, !c.a);
        if (c.b) {
            EXPECT_EQ(a == *c.b, c.equal);
        }
    }
}

TEST(OutOfLine, CopiesOwnTheirValue) {
    RarePath original = Path("/home/u/Downloads/a.bin.part");
    RarePath copy = original;
    ASSERT_TRUE(copy);
    *copy = "/elsewhere/b.bin.part";
    EXPECT_EQ(original, Path("/home/u/Downloads/a.bin.part"));
    EXPECT_EQ(copy, Path("/elsewhere/b.bin.part"));

    RarePath assigned = Path("/old");
    assigned = original;
    original.reset();
    EXPECT_FALSE(original);
    EXPECT_EQ(assigned, Path("/home/u/Downloads/a.bin.part"));

    assigned = original;  // none over a value
    EXPECT_EQ(assigned, std::nullopt);
    assigned = std::optional<Path>("/from/an/optional");
    EXPECT_EQ(assigned, std::optional<Path>("/from/an/optional"));
    assigned = std::optional<Path>();
    EXPECT_FALSE(assigned.has_value());

    std::ostringstream shown;
    shown << RarePath() << " " << RarePath(Path("x"));
    EXPECT_EQ(shown.str(), "none \"x\"");
}

// A download with the rarely held fields: its copy is a value of its own, and downloads compare
// by what those fields hold.
TEST(OutOfLine, DownloadsCopyAndCompareTheirRareFields) {
    Download d;
    d.id = 3;
    d.temp_dir = "/tmp/parts";
    d.file_left = "/home/u/Downloads/a.bin.part";
    Download copy = d;
    EXPECT_EQ(copy, d);
    copy.file_left->replace_extension(".other");
    *copy.temp_dir /= "deeper";
    EXPECT_EQ(d.file_left, Path("/home/u/Downloads/a.bin.part"));
    EXPECT_EQ(d.temp_dir, Path("/tmp/parts"));
    EXPECT_NE(copy, d);

    Download same;
    same.id = 3;
    same.temp_dir = std::string("/tmp/parts");
    same.file_left = Path("/home/u/Downloads") / "a.bin.part";
    EXPECT_EQ(same, d);
    same.file_left.reset();
    EXPECT_NE(same, d);
    Download snapshot = d.clone_for_snapshots();
    d.temp_dir.reset();
    EXPECT_EQ(snapshot.temp_dir, Path("/tmp/parts"));
}

}  // namespace
}  // namespace ostrel
