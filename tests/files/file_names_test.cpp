// File names: cleaning, numbered names and the one search for a free name.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "files/file_names.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// Rows pair an input with the name it must become: dots at the ends go, characters such as : * ? |
// and tab become "_", and an empty result becomes "download". In "../../etc/passwd" the leading
// ".." goes and each slash turns into "_", giving "_.._etc_passwd".
TEST(SanitizeFileName, Cases) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"..name.txt..", "name.txt"},
        {"a:b*c?.txt", "a_b_c_.txt"},
        {"...", "download"},
        {"   ", "download"},
        {"", "download"},
        {"../../etc/passwd", "_.._etc_passwd"},
        {"tab\there", "tab_here"},
        {" . x . ", " x "},
        {"a\\b/c|d\"e<f>g", "a_b_c_d_e_f_g"},
        // Bidirectional controls, isolates, marks and other invisible format characters go;
        // Persian's zero-width non-joiner stays.
        {"invoice\u202Etxt.exe", "invoicetxt.exe"},
        {"\u2067a\u2069\u200Fb\u200E\u061Cc\u202A\u202B\u202C\u202Dd.pdf", "abcd.pdf"},
        {"\uFEFFzero\u200Bwidth\u2060\u00AD.txt", "zerowidth.txt"},
        {"\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645.txt",
         "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645.txt"},
        {"\u202E", "download"},
        {" \u202E.exe", "exe"},
    };
    for (auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.want) << c.in;
}

// The stem is 200 two-byte letters, 400 bytes, so the name must be cut; an even byte count before
// ".gz" shows no letter was split in half.
TEST(SanitizeFileName, LongNameKeepsItsExtensionAndFits) {
    std::string stem;
    for (int i = 0; i < 200; ++i) stem += "\xD8\xA7";  // 400 bytes of two-byte letters
    std::string out = sanitize_file_name(stem + ".tar.gz");
    EXPECT_LE(out.size(), kMaxFileNameBytes);
    EXPECT_TRUE(out.ends_with(".gz"));
    // Cut on a character boundary: the stem is still whole two-byte letters.
    EXPECT_EQ((out.size() - 3) % 2, 0u);
    // A name within bounds comes back unchanged, and shorten_file_name keeps the first 255 of 300
    // bytes that have no dot.
    EXPECT_EQ(sanitize_file_name("short.txt"), "short.txt");
    EXPECT_EQ(shorten_file_name(std::string(300, 'a')), std::string(255, 'a'));
}

// The number goes before the last extension only, and ".hidden" counts as having none. In the last
// row 251 n plus ".txt" is 255 bytes; " (2)" adds 4, so the stem drops to 247: 247 + 4 + 4 = 255.
TEST(NumberedName, Cases) {
    struct Case {
        std::string name;
        unsigned n;
        std::string want;
    } cases[] = {
        {"a.txt", 2, "a (2).txt"},
        {"archive.tar.gz", 3, "archive.tar (3).gz"},
        {"README", 12, "README (12)"},
        {".hidden", 2, ".hidden (2)"},
        // No room for the number within 255 bytes: the stem is shortened, never the extension.
        {std::string(251, 'n') + ".txt", 2, std::string(247, 'n') + " (2).txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(numbered_name(c.name, c.n), c.want) << c.name;
}

// A file system played by a set of taken names: each name tried is recorded, a taken one answers
// EEXIST, one longer than `longest` bytes ENAMETOOLONG, the one named `broken` EACCES.
struct PlayedFolder {
    // Stands in for the attempt to create a name, given to first_free_name as a callable that
    // returns 0 or an errno value.
    PlayedFolder(std::vector<std::string> taken_names = {}, std::size_t longest_name = 255,
                 std::string broken_name = {})
        : taken(std::move(taken_names)), longest(longest_name), broken(std::move(broken_name)) {}
    std::vector<std::string> taken;
    std::size_t longest = 255;
    std::string broken;
    std::vector<std::string> tried;
    int operator()(const fs::path& p) {
        const std::string name = p.filename().string();
        tried.push_back(name);
        // The checks run in this order, so a name over `longest` answers ENAMETOOLONG even when it
        // is also taken or broken.
        if (name.size() > longest) return ENAMETOOLONG;
        if (name == broken) return EACCES;
        for (const auto& t : taken)
            if (t == name) return EEXIST;
        return 0;
    }
};

// With "a.txt" and "a (2).txt" taken the search ends at "a (3).txt"; starting from 5 it passes
// over the free plain name and, "a (5).txt" being taken, ends at "a (6).txt". The 244-byte ".mkv"
// name is refused by the 220-byte folder, so its stem is cut.
TEST(FirstFreeName, TheNumberGrowsUntilANameIsFree) {
    const std::string long_stem(240, 'x');
    struct Case {
        const char* what;
        std::string wanted;
        PlayedFolder folder;
        unsigned first_number;
        std::string want;  // empty: no name
        int error;
    } cases[] = {
        {"free", "a.txt", {}, 1, "a.txt", 0},
        {"taken twice", "a.txt", {{"a.txt", "a (2).txt"}}, 1, "a (3).txt", 0},
        {"from a known number", "a.txt", {{"a (5).txt"}}, 5, "a (6).txt", 0},
        {"too long for the file system: shortened in the stem, the extension kept",
         long_stem + ".mkv",
         {{}, 220},
         1,
         std::string(kMaxFileNameBytes - 4, 'x') + ".mkv",
         0},
        {"too long and the short name taken",
         long_stem + ".mkv",
         {{std::string(kMaxFileNameBytes - 4, 'x') + ".mkv"}, 220},
         1,
         std::string(kMaxFileNameBytes - 4, 'x') + " (2).mkv",
         0},
        {"another failure stops the search", "a.txt", {{"a.txt"}, 255, "a (2).txt"}, 1, "", EACCES},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // std::ref hands the search c.folder itself rather than a copy; the braces give a
        // default-constructed third argument, the check used in
        // ANameThatAlreadyIsTheFileCountsAsFree.
        const auto got = first_free_name(fs::path("dir") / c.wanted, std::ref(c.folder), {}, c.first_number);
        if (c.want.empty()) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.error);
        } else {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, fs::path("dir") / c.want);
        }
    }
}

// Every name answers EEXIST, so the search gives up after kMaxNumberedNames attempts in all and
// reports that last error.
TEST(FirstFreeName, OneBoundForEverySearch) {
    unsigned tries = 0;
    const auto got = first_free_name("a.txt", [&](const fs::path&) {
        ++tries;
        return EEXIST;
    });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), EEXIST);
    EXPECT_EQ(tries, kMaxNumberedNames);
}

// "a.txt" is taken and is not the file, so the search goes on; "a (2).txt" answers EEXIST but the
// check says it already is the file, so it is returned.
TEST(FirstFreeName, ANameThatAlreadyIsTheFileCountsAsFree) {
    PlayedFolder folder{{"a.txt", "a (2).txt"}};
    const auto got =
        first_free_name("a.txt", std::ref(folder), [](const fs::path& p) { return p == fs::path("a (2).txt"); });
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, fs::path("a (2).txt"));
}

}  // namespace
}  // namespace ostrel
