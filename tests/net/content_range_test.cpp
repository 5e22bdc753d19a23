// The one reader of Content-Range (net/content_range.h), and a probe of a server that writes the
// unit in capitals.
#include "net/content_range.h"

#include <gtest/gtest.h>

#include "net/probe.h"
#include "net/proxy.h"
#include "support/test_server.h"

namespace ostrel {
namespace {

using Span = ContentRange::Span;
constexpr auto kNone = std::nullopt;

TEST(ContentRangeReader, ReadsFirstLastAndTotalWithTheUnitInAnyCase) {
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
        // An unknown total.
        {"bytes 0-99/*", ContentRange{Span{0, 99}, kNone}},
        {"BYTES 0-99/*", ContentRange{Span{0, 99}, kNone}},
        // The form of a 416 answer: no range, the length it was measured against.
        {"bytes */0", ContentRange{kNone, 0}},
        {"BYTES */1000", ContentRange{kNone, 1000}},
        {"bytes */*", kNone},
        // Blanks around the value and its pieces; a tab after the unit.
        {" \tbytes  100 - 199 / 1000 \t", ContentRange{Span{100, 199}, 1000}},
        {"bytes\t0-0/1", ContentRange{Span{0, 0}, 1}},
        {"bytes 18446744073709551614-18446744073709551614/18446744073709551615",
         ContentRange{Span{18446744073709551614u, 18446744073709551614u}, 18446744073709551615u}},
        // Not a byte range at all.
        {"", kNone},
        {"bytes", kNone},
        {"bytes ", kNone},
        {"bytes0-99/100", kNone},
        {"items 0-99/100", kNone},
        {"byte 0-99/100", kNone},
        {"bytesx 0-99/100", kNone},
        {"0-99/100", kNone},
        {"12345", kNone},
        {"bytes 0-99", kNone},
        {"bytes 0/100-5", kNone},
        {"bytes -99/100", kNone},
        {"bytes 0-/100", kNone},
        {"bytes 100-99/1000", kNone},  // the last byte before the first
        {"bytes 0-99/", kNone},
        {"bytes 0-99/abc", kNone},
        {"bytes 0-99/100/5", kNone},
        {"bytes +0-99/100", kNone},
        {"bytes 0-99/+100", kNone},
        {"bytes 0-99/-1", kNone},
        {"bytes 0-99/18446744073709551616", kNone},  // beyond 64 bits
        {"bytes 0x0-99/100", kNone},
        {"bytes 0-99-5/100", kNone},
        {"\xEF\xBD\x82ytes 0-99/100", kNone},  // a full-width letter is no ASCII letter
    };
    for (const auto& c : cases) EXPECT_EQ(read_content_range(c.value), c.read) << "[" << c.value << "]";
}

// A server that names its unit in capitals: the probe reads the size from the 206, and an empty
// file's 416 ("BYTES */0") is an empty file, not an error.
TEST(ContentRangeReader, TheProbeReadsAServerWritingTheUnitInCapitals) {
    apply_proxy_config(ProxyConfig{});
    test::TestServer srv;
    srv.add_file("/file.bin", test::test_bytes(12345), {.range_unit = "BYTES"});
    srv.add_file("/empty.bin", "", {.range_unit = "BYTES"});
    srv.add_file("/other.bin", "", {.range_unit = "items"});
    auto r = probe_url(srv.url("/file.bin"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size, 12345u);
    EXPECT_TRUE(r->resumable);
    auto empty = probe_url(srv.url("/empty.bin"));
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty->size, 0u);
    EXPECT_FALSE(empty->resumable);
    // Another unit's 416 says nothing about the file.
    auto other = probe_url(srv.url("/other.bin"));
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), "Server answered 416");
}

}  // namespace
}  // namespace ostrel
