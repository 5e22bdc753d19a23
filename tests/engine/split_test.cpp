// Dividing a file into parts, and what a 206 answer must say.
#include <gtest/gtest.h>

#include "engine/connection_worker.h"
#include "engine/http_download.h"

namespace ostrel {
namespace {

// Flattens parts to (start, end) pairs so whole layouts compare in one expectation, and checks
// that every new part has its position at its start and owner 0.
std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> ranges(const std::vector<Part>& parts) {
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> out;
    for (auto& p : parts) {
        EXPECT_EQ(p.pos, p.start);
        EXPECT_EQ(p.owner, 0u);
        out.emplace_back(p.start, p.end);
    }
    return out;
}

TEST(SplitIntoParts, Examples) {
    using R = std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>>;
    // Eight parts of 614400 bytes would be 75 KiB each, yet only two of 300 KiB are expected: a
    // small file gets fewer parts than connections.
    EXPECT_EQ(ranges(split_into_parts(614400, true, 8)), (R{{0, 307200}, {307200, 614400}}));
    // 1000003 / 3 leaves 1 over: the first two parts hold 333334 bytes and the last takes the
    // extra byte, 333335.
    EXPECT_EQ(ranges(split_into_parts(1000003, true, 3)), (R{{0, 333334}, {333334, 666668}, {666668, 1000003}}));
    // 100 MiB divides evenly: eight parts of 12.5 MiB, 13107200 bytes.
    auto big = split_into_parts(100u << 20, true, 8);
    ASSERT_EQ(big.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(*big[i].end - big[i].start, 13107200u);
    EXPECT_EQ(ranges(split_into_parts(614400, true, 0)), (R{{0, 614400}}));  // 0 connections count as 1
    EXPECT_EQ(ranges(split_into_parts(1000, true, 8)), (R{{0, 1000}}));      // below 256 KiB: one part
    // A known size of zero and an unknown size each give a single part, empty or open-ended; with
    // the second argument false the file stays whole.
    EXPECT_EQ(ranges(split_into_parts(0, true, 8)), (R{{0, 0}}));
    EXPECT_EQ(ranges(split_into_parts(std::nullopt, true, 8)), (R{{0, std::nullopt}}));
    EXPECT_EQ(ranges(split_into_parts(614400, false, 8)), (R{{0, 614400}}));
}

TEST(UnfinishedParts, OpenAndShortPartsOnly) {
    std::vector<Part> parts(4);
    // Index 0 reached its end and index 3 is empty, so both count as done; index 1 stopped at 15
    // of 10–20, and index 2 has no end.
    parts[0] = Part{0, 10, 10, "", 0};
    parts[1] = Part{10, 20, 15, "", 0};
    parts[2] = Part{20, std::nullopt, 20, "", 0};
    parts[3] = Part{0, 0, 0, "", 0};
    EXPECT_EQ(unfinished_parts(parts), (std::vector<std::size_t>{1, 2}));
}

TEST(ContentRange, MustStartWhereAskedAndNameTheKnownSize) {
    const std::string kWrong = "The server sent a different part of the file than was asked for";
    const std::string kChanged = "The file on the server has changed size";
    const std::string kNoPart = "The server did not say which part of the file it sent";
    // An accepted range gives no message; value_or turns that into kTaken, so each case compares
    // one string.
    const std::string kTaken;
    struct Case {
        const char* value;
        std::optional<std::uint64_t> known;  // the size the download knows
        std::string verdict;                 // for a request from byte 100
    };
    // Every case asks from byte 100: the unit word, a space or "=", a "+" total or "*" are
    // accepted, while a signed range number or an end before the start is rejected.
    const Case cases[] = {
        {"bytes 100-199/1000", 1000, kTaken},
        {" bytes 100-999/* ", 1000, kTaken},
        {"bytes 100-199/1000", std::nullopt, kTaken},
        // Whatever stands before the range, and the total as the probe reads it.
        {"100-199/1000", 1000, kTaken},
        {"bytes 100-199/+1000", 1000, kTaken},
        {"100-199/+1000", 1000, kTaken},
        {"BYTES 100-199/+1000", 1000, kTaken},
        {"items 100-199/1000", 1000, kTaken},
        {"bytes 100-199/*", 1000, kTaken},
        {"100-999/*", std::nullopt, kTaken},
        {"bytes=100-199/1000", 1000, kTaken},
        {"Bytes=100-999/*", std::nullopt, kTaken},
        // A start other than asked, another total, or a range that cannot be read.
        {"bytes 0-199/1000", 1000, kWrong},
        {"0-199/+1000", 1000, kWrong},
        {"bytes=0-199/1000", 1000, kWrong},
        {"bytes=101-199/1000", 1000, kWrong},
        {"bytes 100-199/1001", 1000, kChanged},
        {"100-199/+1001", 1000, kChanged},
        {"bytes=100-199/1001", 1000, kChanged},
        {"bytes 100-99/1000", 1000, kWrong},
        {"bytes +100-199/1000", 1000, kWrong},
        {"bytes 100-+199/1000", 1000, kWrong},
        {"bytes -100-199/1000", 1000, kWrong},
        {"bytes=+100-199/1000", 1000, kWrong},
        // No range at all.
        {"bytes */1000", 1000, kNoPart},
        {"bytes=*/1000", 1000, kNoPart},
        {"1000", 1000, kNoPart},
        {"/1000", 1000, kNoPart},
        {"bytes /+1000", 1000, kNoPart},
        {"", 1000, kNoPart},
    };
    // Brackets show the value's leading and trailing spaces in a failure.
    for (const auto& c : cases)
        EXPECT_EQ(check_content_range(c.value, 100, c.known).value_or(kTaken), c.verdict) << "[" << c.value << "]";
}

}  // namespace
}  // namespace ostrel
