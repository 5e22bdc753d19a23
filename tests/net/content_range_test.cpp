// The one reader of Content-Range (net/content_range.h) and of a size, and a probe of a server that
// writes the unit in capitals.
#include "net/content_range.h"

#include <gtest/gtest.h>

#include "net/probe.h"
#include "net/proxy.h"
#include "support/test_server.h"

namespace ostrel {
namespace {

using Span = ContentRange::Span;
constexpr auto kNone = std::nullopt;

TEST(ContentRangeReader, ReadsFirstLastAndTotalWhateverStandsBefore) {
    struct Case {
        const char* value;
        std::optional<ContentRange> read;
    };
    const Case cases[] = {
        {"bytes 0-99/100", ContentRange{Span{0, 99}, 100}},
        // Range units are case-insensitive (RFC 9110 section 14.1).
        {"BYTES 0-99/100", ContentRange{Span{0, 99}, 100}},
        {"Bytes 100-199/1000", ContentRange{Span{100, 199}, 1000}},
        {"bYtEs 5-5/6", ContentRange{Span{5, 5}, 6}},
        // Another word, or nothing, before the range.
        {"0-99/100", ContentRange{Span{0, 99}, 100}},
        {"items 0-99/100", ContentRange{Span{0, 99}, 100}},
        {"byte 0-99/100", ContentRange{Span{0, 99}, 100}},
        {"bytesx 0-99/100", ContentRange{Span{0, 99}, 100}},
        {"\xEF\xBD\x82ytes 0-99/100", ContentRange{Span{0, 99}, 100}},
        {"  100-199/1000", ContentRange{Span{100, 199}, 1000}},
        // The request's syntax, the unit glued to FIRST by "=", in any letter case.
        {"bytes=0-99/1000", ContentRange{Span{0, 99}, 1000}},
        {"BYTES=100-199/1000", ContentRange{Span{100, 199}, 1000}},
        {"Bytes=5-5/+6", ContentRange{Span{5, 5}, 6}},
        {"bytes=0-99/*", ContentRange{Span{0, 99}, kNone}},
        {" bytes= 0-99 /1000", ContentRange{Span{0, 99}, 1000}},
        {"items bytes=0-99/1000", ContentRange{Span{0, 99}, 1000}},
        // TOTAL as the probe reads a size: one "+", white space around it.
        {"bytes 0-99/+100", ContentRange{Span{0, 99}, 100}},
        {"0-99/+100", ContentRange{Span{0, 99}, 100}},
        {"bytes 0-99/ +100\xC2\xA0", ContentRange{Span{0, 99}, 100}},  // a no-break space after it
        // An unknown total.
        {"bytes 0-99/*", ContentRange{Span{0, 99}, kNone}},
        {"BYTES 0-99/*", ContentRange{Span{0, 99}, kNone}},
        {"0-99/ * ", ContentRange{Span{0, 99}, kNone}},
        // The form of a 416 answer: no range, the length it was measured against.
        {"bytes */0", ContentRange{kNone, 0}},
        {"BYTES */1000", ContentRange{kNone, 1000}},
        {"bytes=*/0", ContentRange{kNone, 0}},
        {"BYTES=*/1000", ContentRange{kNone, 1000}},
        {" bytes= * / 5 ", ContentRange{kNone, 5}},
        {"bytes */*", kNone},
        {"bytes=*/*", kNone},
        {"*/0", kNone},
        {"items=*/0", kNone},
        {"bytes==*/0", kNone},
        // Blanks around the value and its pieces; a tab after the unit.
        {" \tbytes  100 - 199 / 1000 \t", ContentRange{Span{100, 199}, 1000}},
        {"bytes\t0-0/1", ContentRange{Span{0, 0}, 1}},
        {"bytes 18446744073709551614-18446744073709551614/18446744073709551615",
         ContentRange{Span{18446744073709551614u, 18446744073709551614u}, 18446744073709551615u}},
        // No range at all.
        {"", kNone},
        {"bytes", kNone},
        {"bytes ", kNone},
        {"12345", kNone},
        {"/12345", kNone},
        {"bytes /12345", kNone},
        {"bytes 0-99", kNone},
        {"bytes 0/100-5", kNone},
        {"bytes -99/100", kNone},
        {"bytes 0-/100", kNone},
        {"bytes 100-99/1000", kNone},  // the last byte before the first
        {"bytes 0-99/", kNone},
        {"bytes 0-99/abc", kNone},
        {"bytes 0-99/100/5", kNone},
        {"bytes 0-99/++100", kNone},
        {"bytes 0-99/-1", kNone},
        {"bytes 0-99/18446744073709551616", kNone},  // beyond 64 bits
        // A sign before FIRST or LAST, or FIRST glued to what stands before it.
        {"bytes +0-99/100", kNone},
        {"+0-99/100", kNone},
        {"bytes -0-99/100", kNone},
        {"bytes 0-+99/100", kNone},
        {"bytes 0--99/100", kNone},
        {"bytes0-99/100", kNone},
        {"bytes 0x0-99/100", kNone},
        {"bytes 0-99-5/100", kNone},
        {"bytes 0-9 9/100", kNone},
        // "=" only glued to the unit "bytes" itself, and to FIRST without a sign.
        {"bytes=+0-99/100", kNone},
        {"bytes=-0-99/100", kNone},
        {"bytes=100-99/1000", kNone},
        {"bytes=0-99", kNone},
        {"bytes=/100", kNone},
        {"bytes=100", kNone},
        {"=0-99/100", kNone},
        {"items=0-99/100", kNone},
        {"xbytes=0-99/100", kNone},
        {"bytes==0-99/100", kNone},
        {"bytes =0-99/100", kNone},
    };
    for (const auto& c : cases) EXPECT_EQ(read_content_range(c.value), c.read) << "[" << c.value << "]";
}

// The size the probe and the reader's TOTAL take.
TEST(ContentRangeReader, ReadsASizeAsTheServerWritesIt) {
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"12345", 12345u},
        {"+12345", 12345u},
        {" \t+7 ", 7u},
        {"0", 0u},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", kNone},
        {"*", kNone},
        {"++1", kNone},
        {"+ 1", kNone},
        {"-1", kNone},
        {"1 2", kNone},
        {"", kNone},
        {"+", kNone},
    };
    for (const auto& [text, size] : cases) EXPECT_EQ(read_size_number(text), size) << "[" << text << "]";
}

// Whether a value names a part of the file at all, however badly.
TEST(ContentRangeReader, TellsAValueThatNamesNoRange) {
    const std::pair<const char*, bool> cases[] = {
        {"bytes 0-99/100", true}, {"bytes=0-99/100", true},    {"bytes 0-99", true}, {"bytes +0-99/100", true},
        {"bytes 0-99/abc", true}, {"bytes 100-99/1000", true}, {"", false},          {"bytes", false},
        {"12345", false},         {"/12345", false},           {"*/100", false},     {"bytes */100", false},
        {"bytes=*/100", false},   {"bytes */-1", false},
    };
    for (const auto& [value, names] : cases) EXPECT_EQ(names_a_range(value), names) << "[" << value << "]";
}

// Servers that write the unit their own way: the probe reads the size from the 206, and an empty
// file's 416 ("BYTES */0", "bytes=*/0") is an empty file, not an error.
TEST(ContentRangeReader, TheProbeReadsAServerWritingTheUnitItsOwnWay) {
    apply_proxy_config(ProxyConfig{});
    struct Case {
        const char* unit;
        const char* gap;
    };
    const Case cases[] = {{"BYTES", " "}, {"bytes", "="}, {"Bytes", "="}};
    test::TestServer srv;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string("[") + c.unit + c.gap + "]");
        const std::string file = "/file" + std::to_string(i) + ".bin",
                          empty_file = "/empty" + std::to_string(i) + ".bin";
        srv.add_file(file, test::test_bytes(12345), {.range_unit = c.unit, .range_gap = c.gap});
        srv.add_file(empty_file, "", {.range_unit = c.unit, .range_gap = c.gap});
        auto r = probe_url(srv.url(file));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->size, 12345u);
        EXPECT_TRUE(r->resumable);
        auto empty = probe_url(srv.url(empty_file));
        ASSERT_TRUE(empty) << empty.error();
        EXPECT_EQ(empty->size, 0u);
        EXPECT_FALSE(empty->resumable);
    }
    // Another unit's 416 says nothing about the file.
    srv.add_file("/other.bin", "", {.range_unit = "items"});
    srv.add_file("/other-glued.bin", "", {.range_unit = "items", .range_gap = "="});
    for (const char* path : {"/other.bin", "/other-glued.bin"}) {
        auto other = probe_url(srv.url(path));
        ASSERT_FALSE(other) << path;
        EXPECT_EQ(other.error(), "Server answered 416");
    }
}

}  // namespace
}  // namespace ostrel
