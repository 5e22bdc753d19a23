// What a worker does when its part is complete: take over, take a free part, or split.
#include <gtest/gtest.h>

#include "engine/connection_worker.h"

namespace ostrel {
namespace {

Part part(std::uint64_t start, std::optional<std::uint64_t> end, std::uint64_t pos, std::uint64_t owner) {
    return Part{start, end, pos, "", owner};
}

Download with(std::vector<Part> parts, bool resumable = true) {
    Download d;
    d.resumable = resumable;
    d.parts = std::move(parts);
    return d;
}

TEST(MoreWork, NeighbourWithFewerThanFiftyBytesIsTakenOver) {
    Download d = with({part(0, 1000, 1000, 7), part(1000, 2000, 1049, 8)});
    EXPECT_EQ(take_more_work(d, 0, 7), 1u);
    EXPECT_EQ(d.parts[1].owner, 7u);
    EXPECT_EQ(d.parts[1].status_text, "Taken over");

    Download e = with({part(0, 1000, 1000, 7), part(1000, 2000, 1050, 8)});
    EXPECT_EQ(take_more_work(e, 0, 7), std::nullopt);  // 50 bytes: left alone, and too small to split
    EXPECT_EQ(e.parts[1].owner, 8u);

    // Even without resume the neighbour is taken; nothing else is.
    Download n = with({part(0, 1000, 1000, 7), part(1000, 2000, 1000, 8)}, false);
    EXPECT_EQ(take_more_work(n, 0, 7), 1u);
    Download m = with({part(0, 1000, 1000, 7), part(5000, 6000, 5000, 0)}, false);
    EXPECT_EQ(take_more_work(m, 0, 7), std::nullopt);
}

TEST(MoreWork, FreePartBeforeSplitting) {
    Download d = with({part(0, 1000, 1000, 7), part(1000, 5000000, 3000, 8), part(5000000, 5001000, 5000100, 0)});
    EXPECT_EQ(take_more_work(d, 0, 7), 2u);
    EXPECT_EQ(d.parts[2].owner, 7u);
    EXPECT_EQ(d.parts.size(), 3u);
}

TEST(MoreWork, SplitsTheLargestRemainderAtItsMiddle) {
    // 524,288 bytes left: split; the new part starts 262,144 bytes after pos.
    Download d = with({part(0, 1000, 1000, 7), part(1000, 1000 + 100 + 524288, 1100, 8)});
    auto next = take_more_work(d, 0, 7);
    ASSERT_EQ(next, 2u);
    EXPECT_EQ(d.parts[1].end, 1100u + 262144u);
    EXPECT_EQ(d.parts[2].start, 1100u + 262144u);
    EXPECT_EQ(d.parts[2].pos, d.parts[2].start);
    EXPECT_EQ(d.parts[2].end, 1000u + 100u + 524288u);
    EXPECT_EQ(d.parts[2].owner, 7u);

    // 524,287 bytes left: no split.
    Download e = with({part(0, 1000, 1000, 7), part(1000, 1000 + 100 + 524287, 1100, 8)});
    EXPECT_EQ(take_more_work(e, 0, 7), std::nullopt);

    // Equal remainders: the later part is split.
    Download t = with({part(0, 1000, 1000, 7), part(2000000, 3000000, 2000000, 8), part(4000000, 5000000, 4000000, 9)});
    ASSERT_EQ(take_more_work(t, 0, 7), 3u);
    EXPECT_EQ(t.parts[2].end, 4500000u);
    EXPECT_EQ(t.parts[1].end, 3000000u);

    // Without resume nothing is split.
    Download n = with({part(0, 1000, 1000, 7), part(2000000, 3000000, 2000000, 8)}, false);
    EXPECT_EQ(take_more_work(n, 0, 7), std::nullopt);
}

TEST(MoreWork, OpenEndedPartHasNoMoreWork) {
    Download d = with({part(0, std::nullopt, 500, 7), part(0, 100000000, 0, 0)});
    EXPECT_EQ(take_more_work(d, 0, 7), std::nullopt);
}

}  // namespace
}  // namespace ostrel
