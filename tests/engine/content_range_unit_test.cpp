// A server that writes the range unit of its Content-Range in capitals ("BYTES 0-99/100"): range
// units are case-insensitive, so the file downloads over several connections like any other.
#include "engine_fixture.h"

namespace ostrel::test {
namespace {

class ContentRangeUnitTest : public EngineTest {};

TEST_F(ContentRangeUnitTest, ASegmentedDownloadFromAServerWritingBytesInCapitals) {
    const std::string data = test_bytes(1500000, 21);
    srv.add_file("/caps.bin", data, {.range_unit = "BYTES"});
    auto h = make(srv.url("/caps.bin"), "caps.bin", 3);
    ASSERT_EQ(run(h), DownloadStatus::Complete) << h->snapshot().message;
    const Download d = h->snapshot();
    EXPECT_EQ(d.size, data.size());
    EXPECT_TRUE(d.resumable);
    EXPECT_GE(d.parts.size(), 3u);
    EXPECT_EQ(read_file(dir / d.file_name), data);

    // Every connection read a ranged answer of its own.
    EXPECT_GE(srv.ranges_for("/caps.bin").size(), 4u);  // the probe and three parts
}

}  // namespace
}  // namespace ostrel::test
