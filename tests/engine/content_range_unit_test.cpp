// Servers that write their Content-Range another way than "bytes FIRST-LAST/TOTAL": the unit in
// capitals or left out, a "+" before the total. The file downloads over several connections like
// any other; a server that writes no range at all on its ranged answers ends in Error.
#include "engine_fixture.h"

namespace ostrel::test {
namespace {

class ContentRangeUnitTest : public EngineTest {};

TEST_F(ContentRangeUnitTest, ASegmentedDownloadFromServersWritingTheRangeTheirOwnWay) {
    struct Case {
        const char* unit;
        const char* total_sign;
    };
    const Case cases[] = {{"BYTES", ""}, {"", ""}, {"bytes", "+"}, {"", "+"}, {"Bytes", "+"}};
    std::uint32_t seed = 21;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("[") + c.unit + " a-b/" + c.total_sign + "T]");
        const std::string path = "/range" + std::to_string(seed) + ".bin";
        const std::string data = test_bytes(1500000, seed++);
        srv.add_file(path, data, {.range_unit = c.unit, .range_total_sign = c.total_sign});
        auto h = make(srv.url(path), path.substr(1), 3);
        ASSERT_EQ(run(h), DownloadStatus::Complete) << h->snapshot().message;
        const Download d = h->snapshot();
        EXPECT_EQ(d.size, data.size());
        EXPECT_TRUE(d.resumable);
        EXPECT_GE(d.parts.size(), 3u);
        EXPECT_EQ(read_file(dir / d.file_name), data);
        // Every connection read a ranged answer of its own.
        EXPECT_GE(srv.ranges_for(path).size(), 4u);  // the probe and three parts
    }
}

// The probe reads the size from a Content-Range that is a total alone, so the download is split;
// no connection can know what part such an answer holds.
TEST_F(ContentRangeUnitTest, AServerThatWritesNoRangeEndsInError) {
    const std::string data = test_bytes(1500000, 30);
    srv.add_file("/norange.bin", data, {.range_total_only = true});
    auto h = make(srv.url("/norange.bin"), "norange.bin", 3);
    ASSERT_EQ(run(h), DownloadStatus::Error);
    const Download d = h->snapshot();
    EXPECT_EQ(d.size, data.size());
    EXPECT_EQ(d.message, "The server sent a different part of the file than was asked for");
    EXPECT_FALSE(std::filesystem::exists(dir / "norange.bin"));
}

}  // namespace
}  // namespace ostrel::test
