// Servers that write their Content-Range another way than "bytes FIRST-LAST/TOTAL": the unit in
// capitals, left out or glued to the range by "=" (the request's syntax), a "+" before the total.
// The file downloads over several connections like any other; a range that starts elsewhere than
// asked is refused however it is written, and a server that writes no range at all on its ranged
// answers ends in Error.
#include "engine_fixture.h"

namespace ostrel::test {
namespace {

constexpr const char* kWrongPart = "The server sent a different part of the file than was asked for";
constexpr const char* kNoPart = "The server did not say which part of the file it sent";

class ContentRangeUnitTest : public EngineTest {};

TEST_F(ContentRangeUnitTest, ASegmentedDownloadFromServersWritingTheRangeTheirOwnWay) {
    struct Case {
        const char* unit;
        const char* gap;
        const char* total_sign;
    };
    const Case cases[] = {{"BYTES", " ", ""},  {"", " ", ""},      {"bytes", " ", "+"}, {"", " ", "+"},
                          {"Bytes", " ", "+"}, {"bytes", "=", ""}, {"BYTES", "=", "+"}};
    std::uint32_t seed = 21;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("[") + c.unit + c.gap + "a-b/" + c.total_sign + "T]");
        const std::string path = "/range" + std::to_string(seed) + ".bin";
        const std::string data = test_bytes(1500000, seed++);
        srv.add_file(path, data, {.range_unit = c.unit, .range_gap = c.gap, .range_total_sign = c.total_sign});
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

// A range written in the request's syntax that starts before or after the byte asked for is
// another part of the file: never written, the download ends in Error.
TEST_F(ContentRangeUnitTest, ARangeInTheRequestsSyntaxThatStartsElsewhereIsRefused) {
    std::uint32_t seed = 40;
    for (const std::ptrdiff_t shift : {-1024, 1024}) {
        SCOPED_TRACE(shift);
        const std::string path = "/elsewhere" + std::to_string(seed) + ".bin";
        const std::string data = test_bytes(1500000, seed++);
        srv.add_file(path, data, {.wrong_content_range = true, .wrong_range_shift = shift, .range_gap = "="});
        auto h = make(srv.url(path), path.substr(1), 3);
        ASSERT_EQ(run(h), DownloadStatus::Error);
        const Download d = h->snapshot();
        EXPECT_EQ(d.size, data.size());
        EXPECT_GE(d.parts.size(), 3u);  // the probe's answer, from byte 0, was taken
        EXPECT_EQ(d.message, kWrongPart);
        EXPECT_FALSE(std::filesystem::exists(dir / path.substr(1)));
    }
}

// The probe reads the size from a Content-Range that is a total alone, so the download is split;
// no connection can know what part such an answer holds, nor what part an answer without a
// Content-Range holds (met by a download split earlier: without a range the probe knows no size).
TEST_F(ContentRangeUnitTest, AServerThatWritesNoRangeEndsInError) {
    struct Case {
        const char* name;
        FileOptions options;
        bool probed;  // false: the download already has its parts
    };
    const Case cases[] = {{"total-only.bin", {.range_total_only = true}, true},
                          {"no-content-range.bin", {.no_content_range = true}, false}};
    std::uint32_t seed = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("/") + c.name;
        const std::string data = test_bytes(1500000, seed++);
        srv.add_file(path, data, c.options);
        auto h = c.probed ? make(srv.url(path), c.name, 3) : make_split(path, c.name, data.size(), 3);
        ASSERT_EQ(run(h), DownloadStatus::Error);
        const Download d = h->snapshot();
        EXPECT_EQ(d.size, data.size());
        EXPECT_GE(d.parts.size(), 3u);
        EXPECT_EQ(d.message, kNoPart);
        EXPECT_EQ(downloaded_bytes(d), 0u);
        EXPECT_FALSE(std::filesystem::exists(dir / c.name));
    }
}

}  // namespace
}  // namespace ostrel::test
