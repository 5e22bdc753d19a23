// Playlist reading: addresses, attribute lists, IV and sequence rules, master playlists.
#include <gtest/gtest.h>

#include <map>

#include "hls/hls_playlist.h"
#include "hls/hls_url.h"

namespace ostrel {
namespace {

// Checks HLS playlist reading by feeding fixed text to the parsers and comparing the results with
// tables of expected values. Media playlists are parsed against kBase, so relative segment, key
// and init addresses resolve under its directory. all_segments drains an HlsSegmentReader to see
// segments the way a consumer would. load_hls_playlist is driven through FakeFetch, which serves
// documents from a map and records each requested address so tests can count fetches. Error tables
// compare exact message strings, so any change to message text must be mirrored here.
const std::string kBase = "http://127.0.0.1/v/index.m3u8";

// Every segment of a checked playlist, as the job reads them.
std::vector<HlsSegment> all_segments(const HlsMediaPlaylist& p) {
    std::vector<HlsSegment> out;
    // Segments come only from next(), which yields them in order until it returns an empty value;
    // the loop stops at that first empty result.
    HlsSegmentReader reader(p);
    while (auto s = reader.next()) out.push_back(std::move(*s));
    return out;
}

// The extension is judged on the path up to the first '#' or '?', without regard to case:
// "a.m3u8#x?y" ends its path at "a.m3u8" and passes, while "a#b.m3u8?c" ends at "a" and fails;
// both .m3u8 and .m3u count.
TEST(HlsUrl, Table) {
    struct Case {
        const char* url;
        bool is;
    };
    const Case cases[] = {
        {"http://h/live/index.M3U8?v=1", true},
        {"http://h/a.m3u8.txt", false},
        {"http://h/a.m3u", true},
        {"http://h/a.m3u8#x?y", true},
        {"http://h/a#b.m3u8?c", false},
        {"http://h/a.mpd", false},
        {"", false},
        {"HTTP://H/X.M3U", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_hls_url(c.url), c.is) << c.url;
}

// Names are trimmed and upper-cased, but a quoted name keeps its quotes. Unquoted values keep
// their spaces, while quoted values may hold commas and run to the end when the quote is never
// closed. A later duplicate replaces an earlier one, and the value splits only at the first '='.
TEST(AttributeList, Table) {
    struct Case {
        const char* text;
        std::map<std::string, std::string> attrs;
    };
    const Case cases[] = {
        {R"(URI="a,b=c",IV=0x01)", {{"URI", "a,b=c"}, {"IV", "0x01"}}},
        {R"(uri="k.key")", {{"URI", "k.key"}}},
        {R"("URI"="x")", {{"\"URI\"", "x"}}},
        {"BANDWIDTH= 500 ,  res =1x2", {{"BANDWIDTH", " 500 "}, {"RES", "1x2"}}},
        {"A=1,A=2", {{"A", "2"}}},
        {"A,B=1", {{"A,B", "1"}}},
        {"=5,,X=", {{",X", ""}}},  // a nameless pair is dropped; a comma in a name stays
        {R"(A="open,B=2)", {{"A", "open,B=2"}}},
        {"A=x=y", {{"A", "x=y"}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_attribute_list(c.text), c.attrs) << c.text;
    }
}

// IV hex digits fill the 16 bytes from the right, so "0x1" sets only the last byte. Surrounding
// spaces are trimmed and the digits may be of either case. More than 32 digits, an empty value, or
// any non-hex character, including an inner space, gives no IV.
TEST(HlsIv, Table) {
    HlsIv one{};
    one[15] = 1;
    HlsIv full{};
    // Bytes 0x10 through 0x1f, which match the 32-digit string in the table in order.
    for (int i = 0; i < 16; ++i) full[i] = static_cast<std::uint8_t>(0x10 + i);
    struct Case {
        const char* text;
        std::optional<HlsIv> iv;
    };
    const Case cases[] = {
        {"0x1", one},
        {"0X1", one},
        {" 0x1 ", one},
        {"1", one},
        {"0x0X1", one},
        {"0x101112131415161718191A1b1c1d1e1f", full},
        {"0x1011121314151617181910111213141516", std::nullopt},  // 34 digits
        {"0x", std::nullopt},
        {"", std::nullopt},
        {"0xg1", std::nullopt},
        {"0x 1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_hls_iv(c.text), c.iv) << c.text;
}

// Each sequence number is the latest MEDIA-SEQUENCE base plus the segment's index. a.ts is 7+0.
// After "+100", b.ts is 100+1 and c.ts is 100+2. After "bogus", e.ts is 0+4. Segment lines are
// trimmed, blank lines and CRLF endings are tolerated, and METHOD=NONE clears the key.
TEST(MediaPlaylist, SequenceKeysAndIvs) {
    auto r = parse_media_playlist(
        "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:7\n#EXTINF:2,\na.ts\n"
        "#EXT-X-MEDIA-SEQUENCE: +100 \n#EXT-X-KEY:METHOD=AES-128,URI=\"../k.key\",IV=0x1\n b.ts \n\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"/k2.key\",IV=0x123456789012345678901234567890123\nc.ts\r\n"
        "#EXT-X-KEY:METHOD=NONE\nhttp://other/d.ts\n#EXT-X-MEDIA-SEQUENCE:bogus\ne.ts\n#EXT-X-ENDLIST\n",
        kBase);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->segment_count, 5u);
    const auto s = all_segments(*r);
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[0].url, "http://127.0.0.1/v/a.ts");
    EXPECT_EQ(s[0].sequence, 7u);
    EXPECT_FALSE(s[0].key);
    EXPECT_EQ(s[1].url, "http://127.0.0.1/v/b.ts");
    EXPECT_EQ(s[1].sequence, 101u);
    ASSERT_TRUE(s[1].key);
    // Relative key addresses are appended to the base directory without collapsing "..", while
    // "/k2.key" replaces the whole path.
    EXPECT_EQ(s[1].key->url, "http://127.0.0.1/v/../k.key");
    HlsIv one{};
    one[15] = 1;
    EXPECT_EQ(s[1].key->iv, one);
    EXPECT_EQ(s[2].sequence, 102u);
    ASSERT_TRUE(s[2].key);
    EXPECT_EQ(s[2].key->url, "http://127.0.0.1/k2.key");
    EXPECT_FALSE(s[2].key->iv);  // 33 digits: no IV, the sequence number is used
    EXPECT_EQ(s[3].url, "http://other/d.ts");
    EXPECT_FALSE(s[3].key);
    EXPECT_EQ(s[4].sequence, 4u);  // an unreadable base is 0
    EXPECT_FALSE(r->init_url);
}

// The last MAP tag sets the init address, and a MAP without a URI clears it.
TEST(MediaPlaylist, InitSectionLastMapWins) {
    auto r = parse_media_playlist(
        "#EXTM3U\n#EXT-X-MAP:URI=\"init0.mp4\"\n#EXT-X-MAP:URI=\"init.mp4\"\n1.m4s\n"
        "#EXT-X-ENDLIST",
        kBase);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->init_url, "http://127.0.0.1/v/init.mp4");
    auto cleared =
        parse_media_playlist("#EXTM3U\n#EXT-X-MAP:URI=\"i.mp4\"\n#EXT-X-MAP:X=1\n1.m4s\n#EXT-X-ENDLIST", kBase);
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(cleared->init_url);
}

TEST(MediaPlaylist, AddressesUpToTheBoundAreRead) {
    const std::string at_bound = "http://h/" + std::string(65536 - 9, 'a');
    auto r = parse_media_playlist("#EXTM3U\n" + at_bound + "\n#EXT-X-ENDLIST", kBase);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(all_segments(*r).at(0).url, at_bound);
}

// Only the exact method text AES-128 is accepted. A playlist without ENDLIST counts as live, yet
// an empty one reports the missing segments first. Byte ranges are rejected on both segments and
// the MAP tag.
TEST(MediaPlaylist, ErrorTable) {
    struct Case {
        const char* what;
        std::string text;
        const char* error;
    };
    const std::string too_long = "The playlist holds an address longer than 65536 bytes";
    // One byte past the 65536 limit, used for segment, key and map addresses alike.
    const std::string over(65537, 'a');
    const Case cases[] = {
        {"segment address over 64 KiB", "#EXTM3U\n" + over + "\n#EXT-X-ENDLIST", too_long.c_str()},
        {"key address over 64 KiB", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"" + over + "\"\na.ts\n#EXT-X-ENDLIST",
         too_long.c_str()},
        {"map address over 64 KiB", "#EXTM3U\n#EXT-X-MAP:URI=\"" + over + "\"\na.m4s\n#EXT-X-ENDLIST",
         too_long.c_str()},
        {"key without URI", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128\na.ts\n#EXT-X-ENDLIST",
         "The encryption key address is missing"},
        {"lower-case method", "#EXTM3U\n#EXT-X-KEY:METHOD=aes-128,URI=\"k\"\na.ts\n#EXT-X-ENDLIST",
         "Encryption method aes-128 is not supported"},
        {"sample-aes", "#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\na.ts\n#EXT-X-ENDLIST",
         "Encryption method SAMPLE-AES is not supported"},
        {"no segments", "#EXTM3U\n#EXT-X-ENDLIST\n", "The playlist has no segments"},
        {"empty live", "#EXTM3U\n", "The playlist has no segments"},
        {"live", "#EXTM3U\na.ts\nb.ts\n", "Live streams are not supported"},
        {"byte ranges", "#EXTM3U\n#EXTINF:2,\n#EXT-X-BYTERANGE:1000@0\nall.ts\n#EXT-X-ENDLIST",
         "Byte-range playlists are not supported"},
        {"map with a byte range", "#EXTM3U\n#EXT-X-MAP:URI=\"all.mp4\",BYTERANGE=\"700@0\"\na.m4s\n#EXT-X-ENDLIST",
         "Byte-range playlists are not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = parse_media_playlist(c.text, kBase);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
}

// The highest bandwidth wins and a later tie replaces an earlier one, so "+900" on high.m3u8 beats
// mid.m3u8. Comment lines between the tag and its address are skipped, and stray.m3u8, which has
// no STREAM-INF, is never a candidate.
TEST(MasterPlaylist, HighestBandwidthLaterWinsTies) {
    auto v = choose_hls_variant(
        "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800\nlow.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=900,RESOLUTION=1x1\n"
        "#comment\nmid.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=+900\nhigh.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH= 500\n"
        "spaced.m3u8\nstray.m3u8\n",
        kBase);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->uri, "http://127.0.0.1/v/high.m3u8");
    EXPECT_EQ(v->bandwidth, 900u);
    // "BANDWIDTH= 500" is not a number: 0, which still beats nothing.
    auto spaced = choose_hls_variant("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH= 500\nspaced.m3u8\n", kBase);
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->bandwidth, 0u);
    EXPECT_EQ(spaced->uri, "http://127.0.0.1/v/spaced.m3u8");
}

// A fake fetch that serves documents from a table and counts requests.
struct FakeFetch {
    // Served documents, keyed by the exact absolute address requested.
    std::map<std::string, std::string> docs;
    // Every requested address in order, including ones that got a 404.
    std::vector<std::string> asked;
    HlsFetch fn() {
        // Each fetch must pass kPlaylistCap as its size cap. An unknown address fails with a
        // message that load_hls_playlist passes back unchanged.
        return [this](const std::string& url, std::size_t cap) -> std::expected<std::string, std::string> {
            asked.push_back(url);
            EXPECT_EQ(cap, kPlaylistCap);
            auto it = docs.find(url);
            if (it == docs.end()) return std::unexpected(std::string("Server answered 404"));
            return it->second;
        };
    }
};

// Builds a master playlist whose second variant has the higher bandwidth (5 against 1), so uri is
// always chosen and resolved against this master's own address.
std::string master_to(const std::string& uri) {
    return "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nother.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=5\n" + uri + "\n";
}

// top.m3u8 leads to mid/m.m3u8, and "media.m3u8" then resolves under mid/. That makes three
// fetches, which is the allowed depth.
TEST(PlaylistStage, FollowsAtMostThreeDocuments) {
    const std::string media = "#EXTM3U\na.ts\n#EXT-X-ENDLIST\n";
    FakeFetch f;
    f.docs = {{"http://h/top.m3u8", master_to("mid/m.m3u8")},
              {"http://h/mid/m.m3u8", master_to("media.m3u8")},
              {"http://h/mid/media.m3u8", media}};
    auto r = load_hls_playlist("http://h/top.m3u8", f.fn());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->url, "http://h/mid/media.m3u8");
    EXPECT_EQ(all_segments(*r).at(0).url, "http://h/mid/a.ts");
    EXPECT_EQ(f.asked.size(), 3u);

    // This chain needs four documents. Loading stops after the third fetch with an error, and
    // 4.m3u8 is never requested.
    FakeFetch deeper;
    deeper.docs = {{"http://h/1.m3u8", master_to("2.m3u8")},
                   {"http://h/2.m3u8", master_to("3.m3u8")},
                   {"http://h/3.m3u8", master_to("4.m3u8")},
                   {"http://h/4.m3u8", media}};
    auto too_deep = load_hls_playlist("http://h/1.m3u8", deeper.fn());
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error(), "The playlist points to too many other playlists");
    EXPECT_EQ(deeper.asked.size(), 3u);
}

TEST(PlaylistStage, DocumentErrorTable) {
    struct Case {
        const char* what;
        std::string body;
        const char* error;
    };
    // The header must be the exact text #EXTM3U, and a byte-order mark is not skipped. Per the
    // last case, the STREAM-INF tag text anywhere, even inside an address, makes the document a
    // master playlist, which then has no variants.
    const Case cases[] = {
        {"not UTF-8", "#EXTM3U\n\xff\xfe.ts\n", "The playlist is not text"},
        {"byte-order mark", "\xEF\xBB\xBF#EXTM3U\na.ts\n#EXT-X-ENDLIST", "This address is not an HLS playlist"},
        {"HTML page", "<html></html>", "This address is not an HLS playlist"},
        {"lower-case header", "#extm3u\na.ts\n#EXT-X-ENDLIST", "This address is not an HLS playlist"},
        {"master without variants", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n", "The playlist has no video streams"},
        {"tag inside a segment address", "#EXTM3U\nseg#EXT-X-STREAM-INF.ts\n#EXT-X-ENDLIST",
         "The playlist has no video streams"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeFetch f;
        f.docs = {{"http://h/p.m3u8", c.body}};
        auto r = load_hls_playlist("http://h/p.m3u8", f.fn());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
    // Spaces, CR, LF and tabs before the header are accepted.
    FakeFetch leading_space;
    leading_space.docs = {{"http://h/p.m3u8", " \r\n\t#EXTM3U\na.ts\n#EXT-X-ENDLIST"}};
    EXPECT_TRUE(load_hls_playlist("http://h/p.m3u8", leading_space.fn()));
    FakeFetch missing;
    EXPECT_EQ(load_hls_playlist("http://h/none.m3u8", missing.fn()).error(), "Server answered 404");
}

}  // namespace
}  // namespace ostrel
