// Memory of the stream readers on hostile input: playlists, manifests, segment bodies and
// track merges that are within every size cap but built to make a careless reader allocate
// far more than they weigh. Each case runs in a child process (peak_memory.h) and must raise
// the peak by at most kPeakBound; the figures are printed for the record.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dash/dash_job.h"
#include "dash/mpd_parser.h"
#include "hls/hls_playlist.h"
#include "media/buffered_file.h"
#include "media/media_fetch.h"
#include "media/mp4_box.h"
#include "media/mp4_test_boxes.h"
#include "media/stream_test_fixture.h"
#include "media/track_merge.h"
#include "stream_memory/peak_memory.h"

namespace ostrel {
namespace {

using namespace ostrel::test;

struct Case {
    std::string what;
    std::string input;
    std::string expected;  // the outcome the work must report
};

// Files served by a TestServer in a process of its own, forked before this process has any other
// thread. measure_peak forks too, and a child forked while another thread holds an allocator lock
// (a server's pool of threads starting up) inherits that lock held and hangs.
class ServerProcess {
public:
    explicit ServerProcess(const std::vector<std::pair<std::string, std::string>>& files) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            TestServer srv;
            for (const auto& [path, body] : files) srv.add_file(path, body);
            const std::string base = srv.base() + "\n";
            (void)!::write(fds[1], base.data(), base.size());
            ::close(fds[1]);
            for (;;) ::pause();  // until the test kills it
        }
        ::close(fds[1]);
        char c = 0;
        while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') base_ += c;
        ::close(fds[0]);
    }
    ~ServerProcess() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    std::string url(std::string_view path) const { return base_ + std::string(path); }

private:
    pid_t pid_ = -1;
    std::string base_;
};

void expect_within_bound(const Case& c, const PeakResult& r) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(r.finished) << r.failure;
    std::printf("[ memory ] %-58s allocated %10s  resident %10s  (%s)\n", c.what.c_str(), mib(r.allocated).c_str(),
                mib(r.resident).c_str(), r.outcome.c_str());
    EXPECT_EQ(r.outcome, c.expected);
    EXPECT_LE(r.allocated, kPeakBound);
    // Under a sanitizer the resident set also holds shadow memory and freed blocks kept in
    // quarantine; the allocation count stays exact there.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LE(r.resident, kPeakBound);
#endif
}

// Repeats unit until the text is as long as the cap allows (after head, before tail).
std::string filled(const std::string& head, const std::string& unit, const std::string& tail,
                   std::size_t cap = kDocumentCap) {
    std::string s = head;
    s.reserve(cap);
    while (s.size() + unit.size() + tail.size() <= cap) s += unit;
    return s + tail;
}

// ---- HLS playlists -------------------------------------------------------------------------

const std::string kPlaylistUrl = "http://127.0.0.1:1/live/index.m3u8";

// The playlist stage on text, then segments built the way the job builds a batch: all of them
// for playlists of up to 20,000 segments, the first and the last 1,000 of longer ones (the
// ones between are passed over the way a resumed download passes over them).
std::string read_playlist(const std::string& text, const std::string& media_text = {}) {
    HlsFetch fetch = [&](const std::string& url, std::size_t) -> std::expected<std::string, std::string> {
        return url == kPlaylistUrl ? text : media_text;
    };
    auto p = load_hls_playlist(kPlaylistUrl, fetch);
    if (!p) return p.error();
    HlsSegmentReader reader(*p);
    std::size_t n = 0;
    std::vector<HlsSegment> batch;
    while (auto s = reader.next()) {
        if (batch.size() == kSegmentBatchSize) batch.clear();
        batch.push_back(std::move(*s));
        if (++n == 1'000 && p->segment_count > 20'000) {
            reader.skip(p->segment_count - 2'000);
            n += p->segment_count - 2'000;
        }
    }
    return std::to_string(n) + " segments";
}

const std::string kEndList = "#EXT-X-ENDLIST\n";
const std::string kAddressTooLong = "The playlist holds an address longer than 65536 bytes";

void expect_playlists_within_bound(const std::vector<Case>& cases) {
    for (const auto& c : cases) expect_within_bound(c, measure_peak([&] { return read_playlist(c.input); }));
}

// The playlists are measured in two tests, each well inside its time limit under a sanitizer.
TEST(StreamMemory, HostilePlaylistKeys) {
    const std::string& end = kEndList;
    auto segments = [](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) {
            s += 's';
            s += std::to_string(i % 10);
            s += ".ts\n";
        }
        return s;
    };
    const std::string& too_long = kAddressTooLong;
    std::vector<Case> cases;
    cases.push_back(
        {"key address of 300 KB shared by 20,000 segments",
         "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"" + std::string(300'000, 'k') + "\"\n" + segments(20'000) + end,
         too_long});
    cases.push_back(
        {"key address of 60 KB shared by 20,000 segments",
         "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"" + std::string(60'000, 'k') + "\"\n" + segments(20'000) + end,
         "20000 segments"});
    {
        std::string p = "#EXTM3U\n";
        std::size_t n = 0;
        while (p.size() + 64 + end.size() < kDocumentCap)
            p += "#EXT-X-KEY:METHOD=AES-128,URI=\"k" + std::to_string(n++) + "\",IV=0x1\ns\n";
        cases.push_back({"a new key line before every segment", p + end, std::to_string(n) + " segments"});
    }
    cases.push_back({"a key line of a million attributes",
                     filled("#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"", ",A=1", "\na.ts\n" + end), "1 segments"});
    expect_playlists_within_bound(cases);
}

TEST(StreamMemory, HostilePlaylistSegments) {
    const std::string& end = kEndList;
    std::vector<Case> cases;
    {
        std::string p = filled("#EXTM3U\n", "a\n", end);
        cases.push_back(
            {"8 MiB of one-letter segments", p, std::to_string((p.size() - 8 - end.size()) / 2) + " segments"});
    }
    cases.push_back({"a segment address of 8 MiB", filled("#EXTM3U\n", "a", "\n" + end), kAddressTooLong});
    expect_playlists_within_bound(cases);

    const Case master{"a master playlist of 8 MiB of variants",
                      filled("#EXTM3U\n", "#EXT-X-STREAM-INF:BANDWIDTH=1\nv" + std::string(40, 'x') + ".m3u8\n", ""),
                      "1 segments"};
    expect_within_bound(master, measure_peak([&] { return read_playlist(master.input, "#EXTM3U\na.ts\n" + end); }));
}

// ---- DASH manifests ------------------------------------------------------------------------

// The manifest read, then segment addresses built one at a time as the job builds them: all of
// them for tracks of up to 20,000 segments, the first and the last 1,000 of longer ones.
std::string read_manifest(const std::string& text) {
    auto tracks = parse_mpd(text, "http://127.0.0.1:1/m/movie.mpd");
    if (!tracks) return tracks.error();
    std::uint64_t segments = 0;
    for (const auto& t : *tracks) {
        const std::uint64_t n = t.segment_count();
        segments += n;
        for (std::uint64_t k = 0; k < n; ++k) {
            if (n > 20'000 && k == 1'000) k = n - 1'000;
            if (t.segment_url(k).empty()) return "an empty address";
        }
    }
    return std::to_string(tracks->size()) + " tracks, " + std::to_string(segments) + " segments";
}

std::string mpd(const std::string& sets) {
    return "<MPD mediaPresentationDuration=\"PT10S\"><Period>" + sets + "</Period></MPD>";
}

const std::string kVideoSet = "<AdaptationSet mimeType=\"video/mp4\">";
const std::string kTooLarge = "The manifest is too large";

void expect_manifests_within_bound(const std::vector<Case>& cases) {
    for (const auto& c : cases) expect_within_bound(c, measure_peak([&] { return read_manifest(c.input); }));
}

// A manifest of 8 MiB of timeline entries.
std::string timeline_of_8_mib() {
    return filled("<MPD><Period>" + kVideoSet + "<Representation><SegmentTemplate media=\"$Time$\"><SegmentTimeline>",
                  "<S d=\"1\"/>",
                  "</SegmentTimeline></SegmentTemplate></Representation></AdaptationSet></Period></MPD>");
}

// The manifests are measured in four tests, each well inside its time limit under a sanitizer.
TEST(StreamMemory, HostileManifestTemplates) {
    const std::string& video = kVideoSet;
    std::vector<Case> cases;
    cases.push_back({"a media template of 50 KB repeated 200,001 times",
                     mpd(video + "<Representation id=\"1\"><SegmentTemplate media=\"" + std::string(50'000, 'm') +
                         "$Number$\"><SegmentTimeline><S d=\"1\" r=\"200000\"/></SegmentTimeline></SegmentTemplate>"
                         "</Representation></AdaptationSet>"),
                     "1 tracks, 200001 segments"});
    {
        std::string entries;
        for (int i = 0; i < 45'000; ++i) entries += "<S d=\"2\" r=\"20\"/>";
        cases.push_back({"45,000 timeline entries of 21 segments each",
                         mpd(video + "<Representation><SegmentTemplate media=\"$Number%08d$\"><SegmentTimeline>" +
                             entries + "</SegmentTimeline></SegmentTemplate></Representation></AdaptationSet>"),
                         "1 tracks, 945000 segments"});
    }
    expect_manifests_within_bound(cases);
}

TEST(StreamMemory, HostileManifestTimelines) {
    const Case read{"8 MiB of timeline entries", timeline_of_8_mib(), kTooLarge};
    expect_manifests_within_bound({read});
    // The whole manifest stage as the job runs it: fetched from a server, then read.
    const Case fetched{"8 MiB of timeline entries fetched from a server", read.input, kTooLarge};
    const ServerProcess srv({{"/m/movie.mpd", fetched.input}});
    expect_within_bound(fetched, measure_peak([&] {
                            auto body = fetch_with_retries(srv.url("/m/movie.mpd"), kDocumentCap);
                            return body ? read_manifest(*body) : body.error();
                        }));
}

TEST(StreamMemory, HostileManifestElements) {
    const std::string& video = kVideoSet;
    const std::string& too_large = kTooLarge;
    std::vector<Case> cases;
    {
        std::string tag = "<MPD";
        for (std::size_t i = 0; tag.size() + 16 < kDocumentCap; ++i) tag += " a" + std::to_string(i) + "=\"\"";
        cases.push_back({"8 MiB of distinct attributes on one element", tag + "/>", too_large});
    }
    {
        std::string nest;
        for (int i = 0; i < 250; ++i) nest += "<Period>";
        for (int i = 0; i < 250; ++i) nest += "</Period>";
        cases.push_back({"periods nested 250 deep, over and over", filled("<MPD>", nest, "</MPD>"), too_large});
    }
    cases.push_back({"8 MiB of escaped text", filled("<MPD><Period>", "&amp;&lt;", "</Period></MPD>"),
                     "The manifest has no downloadable video or audio"});
    cases.push_back({"a base address of 8 MiB",
                     mpd(video + "<Representation><BaseURL>" + std::string(kDocumentCap - 300, 'b') +
                         "</BaseURL></Representation></AdaptationSet>"),
                     "The manifest holds an address longer than 65536 bytes"});
    expect_manifests_within_bound(cases);
}

TEST(StreamMemory, HostileManifestRepresentations) {
    const std::string& video = kVideoSet;
    std::vector<Case> cases;
    {
        std::string reps;
        for (int i = 0; i < 2'000; ++i) reps += "<Representation bandwidth=\"" + std::to_string(i) + "\"/>";
        cases.push_back({"2,000 representations sharing a 60 KB template",
                         mpd(video + "<SegmentTemplate duration=\"1\" media=\"" + std::string(60'000, 't') +
                             "$Number$\"/>" + reps + "</AdaptationSet>"),
                         kTooLarge});
    }
    {
        // Representations that each become a track record far larger than their text, with the
        // set's template after them.
        std::string reps;
        while (reps.size() < 2'500'000) reps += "<Representation/>";
        cases.push_back({"2.5 MB of representations, the template after them",
                         mpd(video + reps + "<SegmentTemplate duration=\"1\" media=\"$Number$\"/></AdaptationSet>"),
                         "The manifest has too many tracks"});
        std::string some;
        for (int i = 0; i < 9'000; ++i) some += "<Representation/>";
        cases.push_back({"9,000 representations, the template after them",
                         mpd(video + some + "<SegmentTemplate duration=\"1\" media=\"$Number$\"/></AdaptationSet>"),
                         "9000 tracks, 90000 segments"});
    }
    expect_manifests_within_bound(cases);
}

// ---- segment bodies and the merge ----------------------------------------------------------

TEST(StreamMemory, FourLargeSegmentsOfABatch) {
    const std::size_t size = 24 * kMiB;
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 4; ++i)
        files.emplace_back("/seg" + std::to_string(i), test_bytes(size, static_cast<std::uint32_t>(i + 1)));
    const ServerProcess srv(files);
    files.clear();
    std::vector<std::string> urls;
    for (int i = 0; i < 4; ++i) urls.push_back(srv.url("/seg" + std::to_string(i)));
    TempDir dir;
    const std::string track = (dir / "movie.mp4.part.v").string();
    const Case c{"a batch of four segments of 24 MiB", "", "written 100663296 bytes"};
    expect_within_bound(c, measure_peak([&] {
                            auto out = BufferedWriter::create(track);
                            if (!out) return out.error();
                            auto results = run_dash_batch(urls, track, nullptr);
                            for (auto& r : results) {
                                if (!r) return r.error();
                                if (auto w = r->write_to(*out); !w) return w.error();
                                r = std::unexpected(std::string());
                            }
                            if (auto cl = out->close(); !cl) return cl.error();
                            return "written " + std::to_string(fs::file_size(track)) + " bytes";
                        }));
    for (std::size_t i = 0; i < 4; ++i) EXPECT_FALSE(fs::exists(segment_spill_path(track, i)));
}

// The DASH job's merge as the job runs it: the two tracks in side files beside the partial file
// (made here, before the measure), merged by merge_tracks into the partial file. "merged" when
// the partial file is as long as the merge says and no longer than the two tracks together
// (nothing is repeated), else the error text.
struct JobMerge {
    fs::path partial;
    SideFile video, audio;
    int partial_fd = -1;
    std::uint64_t tracks_size = 0;

    JobMerge(const fs::path& dir, const std::string& video_bytes, const std::string& audio_bytes)
        : partial(dir / "t.mp4.part") {
        video = side_file_with(video_bytes, 'v');
        audio = side_file_with(audio_bytes, 'a');
        partial_fd = ::open(partial.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        EXPECT_GE(partial_fd, 0);
        tracks_size = video_bytes.size() + audio_bytes.size();
    }
    ~JobMerge() {
        if (partial_fd >= 0) ::close(partial_fd);
    }
    SideFile side_file_with(const std::string& bytes, char letter) {
        auto made = SideFile::make(temp_track_path(partial, letter));
        EXPECT_TRUE(made) << made.error();
        if (!made) return {};
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t n = ::pwrite(made->fd(), bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
            EXPECT_GT(n, 0);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        return std::move(*made);
    }
    std::string run() const {
        auto r = merge_tracks(video, audio, partial_fd);
        if (!r) return r.error();
        if (*r > tracks_size) return "the merge made " + std::to_string(*r) + " bytes";
        return fs::file_size(partial) == *r ? "merged" : "wrong length";
    }
};

// Headers and fragments within the box size cap, stuffed with boxes of 8 bytes each: every box
// is a record far larger than its bytes, and a careless merge holds several lists of them, or
// repeats the audio track's part in each of many fragment headers.
TEST(StreamMemory, MergeOfStuffedHeadersAndFragments) {
    TempDir dir;
    const std::size_t stuffing = kMaxHeldMp4Box - 4096;  // about 524,000 empty boxes
    auto empties = [](const char* type, std::size_t bytes) {
        std::string s;
        s.reserve(bytes);
        while (s.size() + 8 <= bytes) s += box(type, "");
        return s;
    };
    auto header_with = [&](std::uint32_t id, const std::string& extra) {
        return box("ftyp", std::string("isom\0\0\0\1", 8)) +
               box("moov", box("mvhd", mvhd(id + 1)) + trak(0, id) + extra + box("mvex", box("trex", trex(id))));
    };
    // A fragment whose moof is filled up with empty boxes.
    auto stuffed_fragment = [&](std::uint32_t id) {
        std::string traf = box("tfhd", tfhd(id)) + box("trun", full(0, 0) + be32(1));
        std::string moof = box("mfhd", mfhd(1)) + box("traf", traf);
        return box("moof", moof + empties("free", stuffing)) + box("mdat", test_bytes(1000, id));
    };
    const std::string too_many(kTooManyMp4Boxes);
    struct Merge {
        std::string what, video, audio, expected;
    };
    const std::string plain_v = track_header(0, 1) + fragment(1, 1, test_bytes(1000, 1));
    const std::string plain_a = track_header(0, 1) + fragment(1, 1, test_bytes(1000, 2));
    const Merge merges[] = {
        {"two headers whose moov holds 524,000 empty boxes",
         header_with(1, empties("free", stuffing)) + fragment(1, 1, "v"),
         header_with(1, empties("free", stuffing)) + fragment(1, 1, "a"), too_many},
        {"two headers whose moov holds 60,000 empty boxes",
         header_with(1, empties("free", 60'000 * 8)) + fragment(1, 1, "v"),
         header_with(1, empties("free", 60'000 * 8)) + fragment(1, 1, "a"), "merged"},
        {"a video moov of 524,000 empty mvex boxes", header_with(1, empties("mvex", stuffing)), plain_a, too_many},
        {"a video moov of 60,000 empty mvex boxes", header_with(1, empties("mvex", 60'000 * 8)), plain_a,
         "The video track has more than one fragment header"},
        {"fragments whose moof holds 524,000 empty boxes", track_header(0, 1) + stuffed_fragment(1),
         track_header(0, 1) + stuffed_fragment(2), too_many},
        {"a header of 524,000 empty boxes before its moov", empties("free", stuffing - 1024) + track_header(0, 1),
         plain_a, too_many},
    };
    for (const auto& m : merges) {
        const JobMerge merge(dir.path(), m.video, m.audio);
        expect_within_bound(Case{m.what, "", m.expected}, measure_peak([&] { return merge.run(); }));
    }
}

TEST(StreamMemory, MergeOfTracksWithLargeSampleBoxes) {
    TempDir dir;
    const std::size_t size = 48 * kMiB;
    // Both tracks are the same: their samples are made once.
    const std::string sample = test_bytes(size, 1);
    const std::string track = track_header(0, 1) + fragment(1, 1, sample);
    const JobMerge merge(dir.path(), track, track);
    const Case c{"a merge of two tracks with sample boxes of 48 MiB", "", "merged"};
    expect_within_bound(c, measure_peak([&] { return merge.run(); }));
    // The sample data came through whole.
    auto reader = BufferedReader::open(merge.partial.string());
    ASSERT_TRUE(reader);
    ASSERT_TRUE(read_track_header(*reader));
    auto frag = read_next_fragment(*reader);
    ASSERT_TRUE(frag && *frag);
    EXPECT_EQ((*frag)->mdat_size, size);
    std::string head(64, '\0');
    ASSERT_TRUE(reader->read(head.data(), head.size()));
    EXPECT_EQ(head, sample.substr(0, 64));
}

}  // namespace
}  // namespace ostrel
