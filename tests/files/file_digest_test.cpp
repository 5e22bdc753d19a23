// The sampled digest by which a file is known again by its bytes: its values are kept in saved
// lists and in the records of moves under way, so they never change; and the one reading of a
// file's length and digest that the resume and the recoveries share.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "files/file_digest.h"
#include "model/download.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

namespace ostrel::test {
namespace {

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131) >> 3);
    return s;
}

class FileDigestTest : public ::testing::Test {
protected:
    // Opens a file holding `bytes` for reading (closed with the fixture).
    int file_of(const std::string& bytes) {
        const auto path = tmp.path() / ("f" + std::to_string(fds.size()));
        write_file(path, bytes);
        fds.push_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_GE(fds.back(), 0);
        return fds.back();
    }
    ~FileDigestTest() override {
        for (const int fd : fds)
            if (fd >= 0) ::close(fd);
    }

    TempDir tmp;
    std::vector<int> fds;
};

// Values a saved list may hold: a whole file, a partial file's written ranges with a gap between
// them, a range shorter than a block, one byte, and no bytes at all.
TEST_F(FileDigestTest, TheDigestOfTheSameRangesNeverChanges) {
    const struct {
        const char* what;
        std::vector<ByteSpan> spans;
        std::uint64_t digest;
    } cases[] = {
        {"whole file", {{0, 20000}}, 0x8aef3b219495831bull},
        {"two written ranges", {{0, 3000}, {5000, 20000}}, 0xb70b7c7b388017d2ull},
        {"less than a block", {{0, 100}}, 0xae111409387351c3ull},
        {"one byte inside", {{7000, 7001}}, 0xf34f437403307aa1ull},
        {"no bytes", {}, 0xcbf29ce484222325ull | FileIdentity::kSealedByContent},
    };
    const int fd = file_of(pattern(20000));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sampled_digest_of(fd, c.spans), std::optional(c.digest));
    }
    EXPECT_EQ(sampled_digest(fd, 20000), std::optional<std::uint64_t>(0x8aef3b219495831bull));
    EXPECT_EQ(sampled_digest(fd, 0), std::optional(0xcbf29ce484222325ull | FileIdentity::kSealedByContent));
    EXPECT_EQ(sampled_digest_of(fd, {{19000, 21000}}), std::nullopt) << "a block past the end was read";
}

// The file is known by its length (at least the one asked) and its digest over the same ranges;
// bytes past the ranges, and after the least length, are not asked.
TEST_F(FileDigestTest, AFileIsKnownByItsLengthAndItsDigest) {
    const std::string bytes = pattern(20000);
    const std::vector<ByteSpan> spans = {{0, 3000}, {5000, 12000}};
    const std::uint64_t digest = *sampled_digest_of(file_of(bytes), spans);
    std::string in_gap = bytes, in_range = bytes, longer = bytes + "more";
    in_gap[4000] = static_cast<char>(~in_gap[4000]);
    in_range[6000] = static_cast<char>(~in_range[6000]);
    const struct {
        const char* what;
        std::string file;
        std::uint64_t least;
        DigestMatch match;
    } cases[] = {
        {"the same bytes", bytes, 12000, DigestMatch::Same},
        {"longer, bytes after the ranges", longer, 12000, DigestMatch::Same},
        {"another byte between the ranges", in_gap, 12000, DigestMatch::Same},
        {"another byte in a block read", in_range, 12000, DigestMatch::Other},
        {"shorter than the least length", bytes.substr(0, 11999), 12000, DigestMatch::Other},
        {"a block past its end", bytes.substr(0, 11999), 0, DigestMatch::Unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(match_sampled_digest(file_of(c.file), spans, c.least, digest), c.match);
    }
    EXPECT_EQ(match_sampled_digest(-1, spans, 0, digest), DigestMatch::Unreadable);
}

}  // namespace
}  // namespace ostrel::test
