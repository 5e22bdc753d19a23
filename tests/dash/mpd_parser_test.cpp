// The manifest reader: XML rules, template expansion, durations and track building.
#include <gtest/gtest.h>

#include "dash/mpd_parser.h"
#include "dash/mpd_url.h"
#include "dash/xml_reader.h"

namespace ostrel {
namespace {

// Every segment address of a track, built the way the job builds them.
std::vector<std::string> segment_urls(const DashTrack& t) {
    // Calls segment_url(k) for each index below segment_count(), so a track whose count is 0, such
    // as a single-file track, gives an empty list.
    std::vector<std::string> out;
    for (std::uint64_t k = 0; k < t.segment_count(); ++k) out.push_back(t.segment_url(k));
    return out;
}

const std::string kBase = "http://127.0.0.1/media/movie.mpd";

// The table shows that the check ignores case and looks at the end of the path only after any
// query or fragment is cut off. That is why "?a.mpd" is false, since the suffix sits in the query,
// while a bare ".mpd" is true.
TEST(MpdUrl, Table) {
    struct Case {
        const char* url;
        bool is;
    };
    const Case cases[] = {
        {"http://h/x.MPD", true},
        {"http://h/x.mpd?y=1", true},
        {"http://h/x.mpd#frag", true},
        {"http://h/x.mpd.txt", false},
        {"http://h/?a.mpd", false},
        {"", false},
        {".mpd", true},
        {"http://h/x.m3u8", false},
    };
    // Streaming the address into the expectation names the failing row in the test output.
    for (const auto& c : cases) EXPECT_EQ(is_mpd_url(c.url), c.is) << c.url;
}

// Days, hours, minutes and seconds are read, while months, years and weeks give no value. Lower
// case, a leading blank or sign, a comma decimal, D after T, a repeated T and a second dot are all
// rejected. "P", "PT" and the unit-less "PT5" all read as 0.
TEST(IsoDuration, Table) {
    struct Case {
        const char* text;
        std::optional<double> seconds;
    };
    // Worked rows: "PT1H30M" is 3600 + 1800 = 5400, and "P1DT1S" is 86400 + 1 = 86401. A fraction
    // may lack either side of the dot, so "PT.5S" is 0.5 and "PT5.S" is 5.
    const Case cases[] = {
        {"PT1H30M", 5400},
        {"P1D", 86400},
        {"PT2.5S", 2.5},
        {"P", 0},
        {"PT", 0},
        {"PT5", 0},
        {"P1DT1S", 86401},
        {"PT.5S", 0.5},
        {"PT5.S", 5},
        {"PT0H0M12.040S", 12.04},
        {"P1M", std::nullopt},
        {"P1Y", std::nullopt},
        {"P1W", std::nullopt},
        {"pt5s", std::nullopt},
        {" PT5S", std::nullopt},
        {"-PT5S", std::nullopt},
        {"PT1,5S", std::nullopt},
        {"PT1D", std::nullopt},
        {"PT1S T", std::nullopt},
        {"PT1.2.3S", std::nullopt},
        {"PTS", std::nullopt},
        {"P1DT2HT", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = parse_iso_duration(c.text);
        // Presence is asserted first so that both optionals are dereferenced only when both hold a
        // value. ASSERT also ends the test at the first mismatch.
        ASSERT_EQ(r.has_value(), c.seconds.has_value()) << c.text;
        if (r) {
            // EXPECT_DOUBLE_EQ allows a few units in the last place, which matters for values like
            // 12.04 that binary floating point cannot hold exactly.
            EXPECT_DOUBLE_EQ(*r, *c.seconds) << c.text;
        }
    }
}

// The rows fix the expansion rules. "$$" yields one "$". An unterminated "$Number" is copied as
// is. Names are case-sensitive, so "$number$" stays. An unknown name keeps its text but loses its
// format ("$Foo%03d$" becomes "$Foo$"). RepresentationID ignores any format.
TEST(SegmentTemplate, ExpansionTable) {
    struct Case {
        const char* tmpl;
        const char* out;
    };
    // id "v1", bandwidth 800000, number 7, time 1234
    const Case cases[] = {
        {"seg-$Number%05d$.m4s", "seg-00007.m4s"},
        {"$RepresentationID$/$Time$.m4s", "v1/1234.m4s"},
        {"$RepresentationID%05d$", "v1"},
        {"$Bandwidth$-$Number$", "800000-7"},
        {"$$Number$$", "$Number$"},
        {"a$Number", "a$Number"},
        {"$Foo%03d$x", "$Foo$x"},
        {"$number$", "$number$"},
        {"$Number%5d$", "00007"},
        {"$Number%05$", "00007"},
        {"$Number%x$", "7"},
        {"$Number%05x$", "7"},
        {"$Number%d$", "7"},
        {"$Number%00d$", "7"},
        {"$Number%02d$", "07"},
        {"$Number%1d$", "7"},
        {"$Number%99999d$", "7"},
        {"plain", "plain"},
        {"", ""},
    };
    // Only the pad width of a format counts. "%5d" and "%05$" both pad 7 to "00007", and the
    // conversion letter is not required. Hex, "%00d", "%1d" and the oversized "%99999d" all leave
    // plain "7".
    for (const auto& c : cases) EXPECT_EQ(expand_segment_template(c.tmpl, "v1", 800000, 7, 1234), c.out) << c.tmpl;
    // The width is a minimum and never truncates, so 123456 with width 3 stays whole. No format
    // means plain decimal, and width 65535 is still honoured, so the accepted limit lies between
    // 65535 and 99999.
    EXPECT_EQ(format_template_number(123456, std::string_view("03d")), "123456");
    EXPECT_EQ(format_template_number(42, std::nullopt), "42");
    EXPECT_EQ(format_template_number(42, std::string_view("065535d")).size(), 65535u);
}

// Entities are decoded in a single pass, so "&amp;lt;" becomes "&lt;" rather than "<". Numeric
// references such as "&#65;" are left untouched, and only the five named entities are replaced.
TEST(XmlReader, UnescapeOnce) {
    EXPECT_EQ(unescape_xml("a&amp;lt;b"), "a&lt;b");
    EXPECT_EQ(unescape_xml("&lt;&gt;&quot;&apos;&amp;"), "<>\"'&");
    EXPECT_EQ(unescape_xml("&#65;"), "&#65;");
}

// An empty error string marks a row that must parse; the root element's name is then compared
// instead.
TEST(XmlReader, DocumentTable) {
    struct Case {
        const char* what;
        std::string text;
        std::string error;
        std::string root;
    };
    // Text without any element counts as empty rather than broken. Crossed closing tags still
    // parse with root "a". A namespace prefix is stripped from element names, and the BOM,
    // declaration and DOCTYPE are skipped before the root. Reading stops after the first top-level
    // element.
    const Case cases[] = {
        {"empty", "", "Empty manifest", ""},
        {"text only", "hello", "Empty manifest", ""},
        {"never closed", "<MPD>", "Broken manifest", ""},
        {"lone closing tag", "</MPD>", "Broken manifest", ""},
        {"unfinished comment", "<!-- x", "Broken manifest", ""},
        {"unfinished CDATA", "<a><![CDATA[x</a>", "Broken manifest", ""},
        {"unfinished declaration", "<?xml", "Broken manifest", ""},
        {"unfinished tag", "<MPD a='>'", "Broken manifest", ""},
        {"crossed tags", "<a><b></a></b>", "", "a"},
        {"bom and declaration", "\xEF\xBB\xBF<?xml version='1.0'?><!DOCTYPE x><MPD/>", "", "MPD"},
        {"prefix", "<mpd:MPD xmlns:mpd='urn'></mpd:MPD>", "", "MPD"},
        {"short comment", "<!--><MPD/>-->", "", "MPD"},
        {"second root ignored", "<A/><B/>", "", "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // In the "short comment" row, the search for "-->" overlaps the opening "<!--", so "<!-->"
        // is already a whole comment and the following MPD element becomes the root.
        auto r = parse_xml(c.text);
        if (c.error.empty()) {
            // Streaming r.error() prints the reader's reason when a row that should parse fails.
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->name, c.root);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

// An attribute name without "=" runs on into the next name, giving one attribute named "a b".
// Prefixes such as "xlink:" are stripped and values are unescaped. Blanks around "=" are allowed,
// the other quote mark is kept inside a value, and a repeated name keeps its last value.
TEST(XmlReader, AttributesAndText) {
    auto r = parse_xml(
        "<R a b='1' xlink:href=\"u&amp;v\" c = 'x\"y' c='z'>  some &lt;text&gt; "
        "<![CDATA[ &amp; raw ]]><child/> tail </R>");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r->attribute("a b"), "1");
    EXPECT_EQ(*r->attribute("href"), "u&v");
    EXPECT_EQ(*r->attribute("c"), "z");
    // Text pieces around the child element lose their outer blanks and are joined by single
    // spaces. Entities are decoded outside CDATA, while CDATA content stays raw, so "&amp;"
    // survives there.
    EXPECT_EQ(r->text, "some <text> &amp; raw tail");
    ASSERT_EQ(r->children.size(), 1u);

    // One unquoted value drops every attribute of the element, including the properly quoted
    // bandwidth, yet the parse itself still succeeds.
    auto unquoted = parse_xml("<Representation id=1 bandwidth='5'/>");
    ASSERT_TRUE(unquoted);
    EXPECT_TRUE(unquoted->attributes.empty());
}

TEST(XmlReader, NestingDepthIsBounded) {
    auto nest = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i) s += "<a>";
        for (int i = 0; i < depth; ++i) s += "</a>";
        return s;
    };
    // 256 nested levels are the most accepted; the 257th is refused.
    EXPECT_TRUE(parse_xml(nest(256)));
    auto deep = parse_xml(nest(257));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "The manifest is nested too deeply");
    // A million unclosed tags end early instead of growing a million-deep stack.
    std::string huge;
    for (int i = 0; i < 1000000; ++i) huge += "<a>";
    // The depth error, not "Broken manifest", comes back here, so depth is checked as each tag
    // opens rather than at the end of input.
    EXPECT_EQ(parse_xml(huge).error(), "The manifest is nested too deeply");
}

// Wraps the body in a single Period. Passing root_attrs replaces the default duration attribute
// entirely, so a row such as "type='dynamic'" leaves the root with no duration at all.
std::string mpd(const std::string& body, const std::string& root_attrs = "mediaPresentationDuration='PT10.5S'") {
    return "<?xml version='1.0'?><MPD xmlns='urn:mpeg:dash:schema:mpd:2011' " + root_attrs + "><Period>" + body +
           "</Period></MPD>";
}

TEST(ParseMpd, ErrorTable) {
    // This minimal valid video set lets a row reach a later check, such as the live-stream or DRM
    // test, without failing earlier for lack of media.
    const std::string good_set =
        "<AdaptationSet mimeType='video/mp4'><Representation id='v' bandwidth='1'>"
        "<SegmentTemplate media='$Number$.m4s' duration='1'/></Representation></AdaptationSet>";
    struct Case {
        const char* what;
        std::string text;
        std::string error;
    };
    const std::string too_long = "The manifest holds an address longer than 65536 bytes";
    // These representations carry neither id nor bandwidth, so only the media string decides the
    // result.
    auto video_template = [&](const std::string& media) {
        return mpd("<AdaptationSet mimeType='video/mp4'><Representation><SegmentTemplate duration='1' media='" + media +
                   "'/></Representation></AdaptationSet>");
    };
    // A template only 30 bytes long is still refused, because each %065535d field may expand to
    // 65535 digits. In the worst case that is 131070 bytes, past the 65536-byte address limit.
    const Case cases[] = {
        {"media template over 64 KiB", video_template(std::string(65537, 'm')), too_long},
        {"numbers that can grow past 64 KiB", video_template("$Number%065535d$$Time%065535d$"), too_long},
        {"more elements than the reader keeps",
         "<MPD>" +
             [] {
                 std::string s;
                 // This loop emits kMaxXmlNodes + 1 empty elements; with MPD itself that is two
                 // past the kept maximum.
                 for (std::size_t i = 0; i <= kMaxXmlNodes; ++i) s += "<a/>";
                 return s;
             }() +
             "</MPD>",
         "The manifest is too large"},
        {"self-closing MPD", "<MPD/>", "The manifest has no downloadable video or audio"},
        {"lower-case root", "<mpd></mpd>", "This address is not a DASH manifest"},
        {"dynamic", mpd(good_set, "type='dynamic'"), "Live streams are not supported"},
        {"protected subtitles",
         mpd(good_set + "<AdaptationSet mimeType='text/vtt'><ContentProtection/></AdaptationSet>"),
         "Protected (DRM) streams are not supported"},
        {"protected representation",
         mpd("<AdaptationSet mimeType='video/mp4'><Representation><ContentProtection/></Representation></AdaptationSet>"),
         "Protected (DRM) streams are not supported"},
        {"no media",
         mpd("<AdaptationSet mimeType='video/mp4'><Representation><SegmentTemplate/></Representation></AdaptationSet>"),
         "The manifest has no segment address"},
        {"S without attributes",
         mpd("<AdaptationSet mimeType='video/mp4'><Representation><SegmentTemplate media='x'><SegmentTimeline><S/>"
             "</SegmentTimeline></SegmentTemplate></Representation></AdaptationSet>"),
         "Bad segment timeline"},
        {"S with only t",
         mpd("<AdaptationSet mimeType='video/mp4'><Representation><SegmentTemplate media='x'><SegmentTimeline><S t='1'/>"
             "</SegmentTimeline></SegmentTemplate></Representation></AdaptationSet>"),
         "Bad segment timeline"},
        {"S with d -1",
         mpd("<AdaptationSet mimeType='video/mp4'><Representation><SegmentTemplate media='x'><SegmentTimeline><S d='-1'/>"
             "</SegmentTimeline></SegmentTemplate></Representation></AdaptationSet>"),
         "Bad segment timeline"},
        {"open-ended",
         mpd("<AdaptationSet mimeType='video/mp4'><Representation><SegmentTemplate media='x'><SegmentTimeline><S d='1' r='-1'/>"
             "</SegmentTimeline></SegmentTemplate></Representation></AdaptationSet>"),
         "Open-ended segment timelines are not supported"},
        {"no duration",
         mpd("<AdaptationSet mimeType='video/mp4'><Representation><SegmentTemplate media='x'/></Representation></AdaptationSet>"),
         "The manifest has no segment duration"},
        {"no total", mpd(good_set, "mediaPresentationDuration='P1M'"), "The manifest has no total duration"},
        {"only text tracks",
         mpd("<AdaptationSet mimeType='text/vtt'><Representation><BaseURL>s.vtt</BaseURL></Representation></AdaptationSet>"),
         "The manifest has no downloadable video or audio"},
        {"capital mime type",
         mpd("<AdaptationSet mimeType='Video/mp4'><Representation><BaseURL>v.mp4</BaseURL></Representation></AdaptationSet>"),
         "The manifest has no downloadable video or audio"},
        {"too many in one S",
         mpd("<AdaptationSet mimeType='video/mp4'><Representation><SegmentTemplate media='x'><SegmentTimeline><S d='1' r='1000000'/>"
             "</SegmentTimeline></SegmentTemplate></Representation></AdaptationSet>"),
         "The manifest has too many segments"},
        {"huge r",
         mpd("<AdaptationSet mimeType='video/mp4'><Representation><SegmentTemplate media='x'><SegmentTimeline>"
             "<S d='1' r='9223372036854775807'/></SegmentTimeline></SegmentTemplate></Representation></AdaptationSet>"),
         "The manifest has too many segments"},
        {"zero duration",
         mpd("<AdaptationSet mimeType='video/mp4'><Representation><SegmentTemplate media='x' duration='0'/>"
             "</Representation></AdaptationSet>"),
         "The manifest has too many segments"},
        {"many tracks together",
         mpd(
             "<AdaptationSet mimeType='video/mp4'><SegmentTemplate media='x' duration='1' timescale='1'/>" +
                 [] {
                     // Three representations share the set template. At 400000 seconds of
                     // one-second segments that is 400000 each, 1200000 in all, and the rows show
                     // this combined count is refused.
                     std::string s;
                     for (int i = 0; i < 3; ++i) s += "<Representation/>";
                     return s;
                 }() +
                 "</AdaptationSet>",
             "mediaPresentationDuration='PT400000S'"),
         "The manifest has too many segments"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = parse_mpd(c.text, kBase);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(ParseMpd, TimelineNumbersAndTimes) {
    // The track is marked audio from contentType alone. "1e6" is not read as a bandwidth and
    // leaves 0.
    auto r = parse_mpd(mpd("<AdaptationSet contentType='audio'><Representation id='a1' bandwidth='1e6'>"
                           "<SegmentTemplate media='$RepresentationID$/$Number$-$Time$.m4s' startNumber='5' "
                           "initialization='$RepresentationID$/init-$Number$-$Time$.mp4'><SegmentTimeline>"
                           "<S t='100' d='10' r='2'/><S d='5'/><S d='1' r='x'/><Other d='9'/></SegmentTimeline>"
                           "</SegmentTemplate></Representation></AdaptationSet>"),
                       kBase);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 1u);
    const DashTrack& t = r->front();
    EXPECT_TRUE(t.is_audio);
    EXPECT_EQ(t.bandwidth, 0u);
    EXPECT_FALSE(t.single_url);
    // Numbers start at startNumber 5, and times start at t=100 and step by d: 100, 110, 120 from
    // r=2, then 130. The unreadable r='x' counts as 0, giving one segment at 135. The <Other>
    // element is ignored.
    EXPECT_EQ(segment_urls(t),
              (std::vector<std::string>{"http://127.0.0.1/media/a1/5-100.m4s", "http://127.0.0.1/media/a1/6-110.m4s",
                                        "http://127.0.0.1/media/a1/7-120.m4s", "http://127.0.0.1/media/a1/8-130.m4s",
                                        "http://127.0.0.1/media/a1/9-135.m4s"}));
    // In the initialization address, $Number$ and $Time$ both expand to 0, not to startNumber or
    // t.
    EXPECT_EQ(t.init, "http://127.0.0.1/media/a1/init-0-0.mp4");
}

TEST(ParseMpd, DurationRuleAndPeriods) {
    // Each segment lasts 400/100 = 4 s. Over 10.5 s that is 2.625, rounded up to 3 segments,
    // numbered from startNumber 0.
    const std::string set =
        "<AdaptationSet mimeType='video/mp4'><SegmentTemplate media='$Number%05d$.m4s' timescale='100' duration='400' "
        "startNumber='0'/><Representation id='v' bandwidth='+7'/></AdaptationSet>";
    auto r = parse_mpd("<MPD mediaPresentationDuration='PT10.5S'><Period>" + set + "</Period><Period duration='PT0S'>" +
                           set + "</Period><Period duration='bogus'>" + set + "</Period></MPD>",
                       kBase);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ(segment_urls((*r)[0]),
              (std::vector<std::string>{"http://127.0.0.1/media/00000.m4s", "http://127.0.0.1/media/00001.m4s",
                                        "http://127.0.0.1/media/00002.m4s"}));
    // A leading plus sign is accepted, so "+7" reads as 7. With no initialization attribute, init
    // stays empty.
    EXPECT_EQ((*r)[0].bandwidth, 7u);
    EXPECT_FALSE((*r)[0].init);
    EXPECT_TRUE((*r)[1].segment_count() == 0);  // the period's own duration of 0 s wins
    EXPECT_EQ((*r)[2].segment_count(), 3u);     // unreadable: the presentation's duration
}

// A set's template serves every representation of the set, also when it follows them; the
// number of tracks a manifest may offer is bounded before the list grows.
TEST(ParseMpd, SetTemplateAfterItsRepresentationsAndTrackLimit) {
    // The template comes after the representations, so it must still apply to those already read.
    auto set = [](std::size_t reps) {
        std::string s = "<AdaptationSet mimeType='video/mp4'>";
        for (std::size_t i = 0; i < reps; ++i) s += "<Representation id='r" + std::to_string(i) + "'/>";
        return s + "<SegmentTemplate media='$RepresentationID$-$Number$.m4s' duration='1'/></AdaptationSet>";
    };
    auto r = parse_mpd("<MPD mediaPresentationDuration='PT2S'><Period>" + set(2) + "</Period></MPD>", kBase);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 2u);
    // At 2 s with duration 1, two segments are made, numbered from 1 when startNumber is absent.
    EXPECT_EQ(segment_urls((*r)[1]),
              (std::vector<std::string>{"http://127.0.0.1/media/r1-1.m4s", "http://127.0.0.1/media/r1-2.m4s"}));

    auto at_limit =
        parse_mpd("<MPD mediaPresentationDuration='PT1S'><Period>" + set(kMaxDashTracks) + "</Period></MPD>", kBase);
    ASSERT_TRUE(at_limit) << at_limit.error();
    EXPECT_EQ(at_limit->size(), kMaxDashTracks);
    // kMaxDashTracks - 1 plus 2 is one track over the limit across two sets, so the limit counts
    // all sets together.
    auto over = parse_mpd(
        "<MPD mediaPresentationDuration='PT1S'><Period>" + set(kMaxDashTracks - 1) + set(2) + "</Period></MPD>", kBase);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "The manifest has too many tracks");
}

TEST(ParseMpd, BaseUrlChainAndSingleFileTracks) {
    // The MPD BaseURL replaces kBase, and the Period's " p/ " is trimmed and appended. In the set,
    // only the first BaseURL is used and being empty it adds nothing, so "ignored/" has no effect.
    auto r = parse_mpd(
        "<MPD mediaPresentationDuration='PT2S'><BaseURL>http://127.0.0.1/root/</BaseURL><Period><BaseURL> p/ </BaseURL>"
        "<AdaptationSet mimeType='video/mp4'><BaseURL></BaseURL><BaseURL>ignored/</BaseURL>"
        "<Representation id='v' bandwidth='10'><BaseURL>video.mp4</BaseURL></Representation>"
        "<Representation id='w' bandwidth='10'><SegmentTemplate media='$RepresentationID$-$Number$.m4s' duration='1'/>"
        "</Representation><Representation id='skipped'/></AdaptationSet>"
        "<AdaptationSet><Representation mimeType='audio/mp4' bandwidth='3'><BaseURL>/abs/a.m4a</BaseURL></Representation>"
        "</AdaptationSet></Period></MPD>",
        kBase);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 3u);
    // A BaseURL without a template makes a single-file track with no segments. The representation
    // "skipped" has neither a BaseURL nor a template and yields no track.
    EXPECT_EQ((*r)[0].single_url, "http://127.0.0.1/root/p/video.mp4");
    EXPECT_TRUE((*r)[0].segment_count() == 0);
    EXPECT_EQ(segment_urls((*r)[1]),
              (std::vector<std::string>{"http://127.0.0.1/root/p/w-1.m4s", "http://127.0.0.1/root/p/w-2.m4s"}));
    // A mimeType on the Representation itself marks the track as audio, and the leading "/"
    // resolves from the host root.
    EXPECT_EQ((*r)[2].single_url, "http://127.0.0.1/abs/a.m4a");
    EXPECT_TRUE((*r)[2].is_audio);
}

}  // namespace
}  // namespace ostrel
