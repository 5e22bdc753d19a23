// Probing addresses against the test server, and reading names from answers.
#include <gtest/gtest.h>

#include "net/probe.h"
#include "net/proxy.h"
#include "support/test_server.h"
#include "util/channel.h"

namespace ostrel {
namespace {

using test::FileOptions;
using test::TestServer;

// Resetting to the default proxy settings keeps a proxy left by another test from carrying the
// probe. The probe asks for "bytes=0-" once, and the name is the last path segment with the query
// dropped.
TEST(Probe, RangedServer) {
    apply_proxy_config(ProxyConfig{});
    TestServer srv;
    srv.add_file("/dir/file.bin", test::test_bytes(12345),
                 {.headers = {{"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"}}});
    auto r = probe_url(srv.url("/dir/file.bin?x=1"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size, 12345u);
    EXPECT_TRUE(r->resumable);
    EXPECT_EQ(r->file_name, "file.bin");
    EXPECT_EQ(r->last_modified, "Sun, 06 Nov 1994 08:49:37 GMT");
    auto ranges = srv.ranges_for("/dir/file.bin");
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0], "bytes=0-");
}

// A server that ignores ranges gives the size from its whole answer and is not resumable.
TEST(Probe, ServerWithoutRangesRedirectsAndErrors) {
    apply_proxy_config(ProxyConfig{});
    TestServer srv;
    srv.add_file("/plain.txt", std::string(500, 'x'), {.ranges = false});
    // The redirect target is percent-encoded, and the probe decodes it for the name "final
    // name.zip".
    srv.add_redirect("/go", "/final%20name.zip");
    srv.add_file("/final name.zip", "z");  // the server sees the decoded path
    // A 416 with no Content-Range is a failure, not an empty file.
    srv.add_file("/gone", "", {.status_override = 416});
    // The server fails its first five requests, and the probe reports the 503 instead of getting
    // past them.
    srv.add_file("/busy", "x", {.fail_first = 5});
    auto plain = probe_url(srv.url("/plain.txt"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->size, 500u);
    EXPECT_FALSE(plain->resumable);
    auto redirected = probe_url(srv.url("/go"));
    ASSERT_TRUE(redirected) << redirected.error();
    EXPECT_EQ(redirected->file_name, "final name.zip");
    auto gone = probe_url(srv.url("/gone"));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "Server answered 416");
    auto busy = probe_url(srv.url("/busy"));
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), "Server answered 503");
}

// A zero size is a real size here: the probe gives 0 and the name, where an unknown size would be
// nullopt.
TEST(Probe, EmptyFileIsAnEmptyFileNotAnError) {
    apply_proxy_config(ProxyConfig{});
    TestServer srv;
    srv.add_file("/empty.dat", "");
    auto r = probe_url(srv.url("/empty.dat"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size, 0u);
    EXPECT_EQ(r->file_name, "empty.dat");
}

TEST(Probe, ThreadSendsOneResultAndIgnoresAGoneReceiver) {
    apply_proxy_config(ProxyConfig{});
    TestServer srv;
    srv.add_file("/a.bin", "abc");
    auto [tx, rx] = make_channel<ProbeResult>();
    probe_thread(tx, srv.url("/a.bin"));
    auto got = rx.try_recv();
    ASSERT_TRUE(got);
    ASSERT_TRUE(*got);
    EXPECT_EQ((*got)->size, 3u);
    // The second try_recv finds nothing, so one probe_thread call sends exactly one result.
    EXPECT_FALSE(rx.try_recv());
    {
        auto [tx2, rx2] = make_channel<ProbeResult>();
        // keep is a copy of the sender that outlives the receiver dropped in the inner block, so
        // the send finds no receiver and probe_thread must still return normally.
        auto keep = tx2;
        { auto drop = std::move(rx2); }
        probe_thread(keep, srv.url("/a.bin"));  // must not fail
    }
}

// The size of a 206 answer is the number after the last "/" of its Content-Range (the whole value
// when it has none), trimmed, with an optional plus sign, at most 64 bits; "*" or any other text
// gives none, and the answer stays resumable. An empty file's 416 ("bytes */0", "bytes=*/0") is an
// empty file.
// Each answer comes from the test server, as the probe sees it.
TEST(Probe, SizeFromTheContentRangeOfTheAnswer) {
    apply_proxy_config(ProxyConfig{});
    struct Case {
        int status;
        std::optional<std::string> content_range;
        std::optional<std::uint64_t> size;  // none: no size
        bool ok = true;                     // false: the probe fails
    } cases[] = {
        {206, "bytes 0-99/12345", 12345},
        {206, "bytes 0-99/+12345", 12345},
        {206, "0-99/12345", 12345},
        {206, "12345", 12345},
        {206, "/12345", 12345},
        {206, "items 0-99/12345", 12345},
        {206, "BYTES 0-99/12345", 12345},
        {206, "bytes=0-99/12345", 12345},
        {206, "BYTES=0-99/+12345", 12345},
        {206, "bytes=*/12345", 12345},
        {206, "bytes=0-99/*", std::nullopt},
        {206, "bytes 0-99/ \t77\t ", 77},
        {206, " 77 ", 77},
        {206, "bytes 0-99/18446744073709551615", 18446744073709551615u},  // 2^64 - 1
        {206, "bytes 0-99/18446744073709551616", std::nullopt},           // 2^64: no size, no wrap
        {206, "bytes 0-99/36893488147419103232", std::nullopt},           // 2^65
        {206, "bytes 0-99/000000000000000000000012345", std::nullopt},    // more digits than 64 bits hold
        {206, "bytes 0-99/*", std::nullopt},
        {206, "*", std::nullopt},
        {206, "bytes 0-99/", std::nullopt},
        {206, "bytes 0-99/abc", std::nullopt},
        {206, "bytes 0-99/-1", std::nullopt},
        {206, "bytes 0-99/++1", std::nullopt},
        {206, "bytes 0-99/+", std::nullopt},
        {206, "bytes 0-99/12 345", std::nullopt},
        {206, "bytes 0-99/0x10", std::nullopt},
        {206, "12345/", std::nullopt},
        {206, std::nullopt, std::nullopt},
        {416, "bytes */0", 0},
        {416, "BYTES */0", 0},
        {416, "bytes=*/0", 0},
        {416, "Bytes= */0", 0},
        {416, "bytes=*/5", std::nullopt, false},
        {416, "items=*/0", std::nullopt, false},
        {416, "*/0", std::nullopt, false},
        {416, "bytes */5", std::nullopt, false},
        {416, "bytes 0-0/0", std::nullopt, false},
        {416, std::nullopt, std::nullopt, false},
    };
    TestServer srv;
    // Each case gets its own path /f<i>.bin, with an empty body and the forced status, so cases
    // cannot read each other's answers and the name check ties each result to its row.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string path = "/f" + std::to_string(i) + ".bin";
        FileOptions options{.status_override = c.status};
        // Rows with no Content-Range send no such header at all.
        if (c.content_range) options.headers = {{"Content-Range", *c.content_range}};
        srv.add_file(path, "", options);
        const std::string row = c.content_range.value_or("(none)") + " " + std::to_string(c.status);
        auto r = probe_url(srv.url(path));
        // A 416 with a size other than 0, a unit other than bytes, no unit, a range or no header
        // fails. All those failures carry the same text, checked below.
        ASSERT_EQ(r.has_value(), c.ok) << row;
        if (!r) {
            EXPECT_EQ(r.error(), "Server answered 416") << row;
            continue;
        }
        EXPECT_EQ(r->size, c.size) << row;
        // Resumable follows the status alone: every 206 is resumable, even without a size, and no
        // 416 is.
        EXPECT_EQ(r->resumable, c.status == 206) << row;
        EXPECT_EQ(r->file_name, "f" + std::to_string(i) + ".bin") << row;
    }
}

// These rows call probe_info_from_response directly on a built answer, with no server. For a 206
// only Content-Range gives the size, so a Content-Length alongside it is ignored. For a 200 the
// Content-Length is trimmed and may carry a plus sign.
TEST(ProbeInfo, FromAnswers) {
    // Name rules the rows check: filename* wins over filename, a plain filename is not
    // percent-decoded, and a ";" inside quotes still ends the name. An empty name becomes
    // "download", and a header with no filename falls back to the address's last segment. Header
    // names match in any case, and a path-like name comes back as __evil_name.exe, with no dot
    // pair, backslash or colon left.
    struct Case {
        long status;
        HeaderList headers;
        std::optional<std::uint64_t> size;
        std::string name;
    } cases[] = {
        {206, {{"Content-Range", "bytes 0-99/12345"}}, 12345, "f.bin"},
        {206, {{"Content-Range", "bytes 0-99/*"}, {"Content-Length", "100"}}, std::nullopt, "f.bin"},
        {206, {{"Content-Length", "100"}}, std::nullopt, "f.bin"},
        {200, {{"Content-Length", " +500 "}}, 500, "f.bin"},
        {200, {{"Content-Length", "abc"}}, std::nullopt, "f.bin"},
        {200,
         {{"Content-Disposition", "attachment; filename=\"a%20b.txt\"; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf"}},
         std::nullopt,
         "r\xC3\xA9sum\xC3\xA9.pdf"},
        {200, {{"Content-Disposition", "attachment; filename=\"a%20b.txt\""}}, std::nullopt, "a%20b.txt"},
        {200, {{"Content-Disposition", "attachment; filename=\"x;y.txt\""}}, std::nullopt, "x"},
        {200, {{"Content-Disposition", "attachment; filename=\"\""}}, std::nullopt, "download"},
        {200, {{"Content-Disposition", "inline"}}, std::nullopt, "f.bin"},
        {200,
         {{"content-disposition", "attachment; filename=\"..\\\\evil:name.exe\""}},
         std::nullopt,
         "__evil_name.exe"},
        // A chunked body: its Content-Length says nothing (RFC 9112 section 6.3).
        {200, {{"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}}, std::nullopt, "f.bin"},
        {200, {{"Transfer-Encoding", "chunked"}, {"content-length", "5"}}, std::nullopt, "f.bin"},
        // A right-to-left override would make "invoice<RLO>txt.exe" show as "invoiceexe.txt".
        {200,
         {{"Content-Disposition", "attachment; filename*=UTF-8''invoice%E2%80%AEtxt.exe"}},
         std::nullopt,
         "invoicetxt.exe"},
        {200,
         {{"Content-Disposition", "attachment; filename=\"invoice\xE2\x80\xAEtxt.exe\""}},
         std::nullopt,
         "invoicetxt.exe"},
    };
    for (auto& c : cases) {
        HttpResponse h;
        h.status = c.status;
        h.url = "http://h/f.bin";
        h.headers = c.headers;
        ProbeInfo info = probe_info_from_response(h);
        // Every row has at least one header, so headers[0] is there to name a failing row.
        EXPECT_EQ(info.size, c.size) << c.headers[0].value;
        EXPECT_EQ(info.file_name, c.name) << c.headers[0].value;
        EXPECT_EQ(info.resumable, c.status == 206);
    }
}

// The entity tag is kept as it came, weak or strong (a weak one cannot go into If-Range, but it
// still tells a changed file); text that is not an entity tag is not kept.
TEST(ProbeInfo, EntityTagKeptAsItCame) {
    // The rows show that surrounding spaces are trimmed and that only an uppercase "W/" marks a
    // weak tag. The opaque part must be quoted and free of spaces, and an empty quoted tag is
    // kept.
    struct Case {
        std::optional<std::string> header;
        std::optional<std::string> etag;
    } cases[] = {
        {"\"v1-abc\"", "\"v1-abc\""}, {"  \"x\"  ", "\"x\""}, {"W/\"v1\"", "W/\"v1\""},
        {"w/\"v1\"", std::nullopt},   {"W/v1", std::nullopt}, {"v1", std::nullopt},
        {"\"a b\"", std::nullopt},    {"\"\"", "\"\""},       {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        HttpResponse h;
        h.status = 206;
        h.url = "http://h/f.bin";
        // Every row carries the same Content-Range, so the answer is a complete 206 and only the
        // ETag differs.
        h.headers = {{"Content-Range", "bytes 0-9/10"}};
        if (c.header) h.headers.push_back({"ETag", *c.header});
        EXPECT_EQ(probe_info_from_response(h).etag, c.etag) << c.header.value_or("(none)");
    }
}

// Weak comparison: the same opaque tag matches whichever side is weak; anything else differs.
TEST(ProbeInfo, WeakComparisonOfEntityTags) {
    struct Case {
        const char* a;
        const char* b;
        bool match;
    } cases[] = {
        {"\"1\"", "\"1\"", true},    {"W/\"1\"", "W/\"1\"", true},  {"W/\"1\"", "\"1\"", true},
        {"\"1\"", "W/\"1\"", true},  {"W/\"1\"", "W/\"2\"", false}, {"\"1\"", "\"2\"", false},
        {"W/\"1\"", "\"2\"", false},
    };
    // Only the opaque parts are compared, so a W/ on either side never matters and differing
    // opaque parts never match.
    for (const auto& c : cases) EXPECT_EQ(etags_match_weakly(c.a, c.b), c.match) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace ostrel
