// The DASH job against manifests and segments made by ffmpeg and served from 127.0.0.1; the
// merged files are checked with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <future>

#include "dash/dash_job.h"
#include "engine/finish.h"
#include "engine/partial_file.h"
#include "media/media_fetch.h"
#include "media/scripted_answers.h"
#include "media/stream_test_fixture.h"
#include "model/rules.h"
#include "support/found_partial.h"
#include "support/renumbered_links.h"
#include "support/test_hooks.h"

namespace ostrel {
namespace {

using namespace ostrel::test;

// Media made once per build: 3 s of video and audio as DASH with a segment timeline and with
// numbered templates, and an audio file for single-address tracks.
struct DashMedia {
    fs::path timeline, numbered, audio_file;
    bool ok = false;

    DashMedia() {
        const fs::path root = shared_media("dash-1", [](const fs::path& dir) {
            fs::create_directories(dir / "timeline");
            fs::create_directories(dir / "numbered");
            const std::vector<std::string> dash = {"-f",
                                                   "dash",
                                                   "-seg_duration",
                                                   "1",
                                                   "-use_template",
                                                   "1",
                                                   "-adaptation_sets",
                                                   "id=0,streams=v id=1,streams=a"};
            auto with = [&](const char* use_timeline, const fs::path& out) {
                std::vector<std::string> a = dash;
                a.insert(a.end(), {"-use_timeline", use_timeline, (out / "manifest.mpd").string()});
                return a;
            };
            return make_media(3, with("1", dir / "timeline"), dir) && make_media(3, with("0", dir / "numbered"), dir) &&
                   make_media(3, {"-vn", (dir / "tone.m4a").string()}, dir);
        });
        timeline = root / "timeline";
        numbered = root / "numbered";
        audio_file = root / "tone.m4a";
        ok = fs::exists(timeline / "manifest.mpd") && fs::exists(numbered / "manifest.mpd") && fs::exists(audio_file);
    }
};

const DashMedia& media() {
    static DashMedia m;
    return m;
}

class DashJob : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(media().ok);
        hooks.fetch_retry_waits(std::chrono::milliseconds(5), std::chrono::milliseconds(5));
        serve_folder(srv, media().timeline, "/tl");
        serve_folder(srv, media().numbered, "/num");
        srv.add_file("/tone.m4a", read_file(media().audio_file));
    }

    // The timeline manifest with its audio set replaced by one file for the whole track.
    std::string manifest_with_single_audio() const {
        std::string m = read_file(media().timeline / "manifest.mpd");
        auto start = m.find("<AdaptationSet id=\"1\"");
        auto end = m.find("</AdaptationSet>", start);
        EXPECT_NE(start, std::string::npos);
        m.replace(start, end - start,
                  "<AdaptationSet id=\"1\" contentType=\"audio\"><Representation id=\"9\" mimeType=\"audio/mp4\" "
                  "bandwidth=\"1\"><BaseURL>/tone.m4a</BaseURL></Representation>");
        return m;
    }

    void expect_no_temp_files(const SharedDownloadPtr& h) {
        fs::path part = part_file_path(h->download);
        EXPECT_FALSE(fs::exists(temp_track_path(part, 'v')));
        EXPECT_FALSE(fs::exists(temp_track_path(part, 'a')));
        for (char track : {'v', 'a'})
            for (std::size_t i = 0; i < kSegmentBatchSize; ++i)
                EXPECT_FALSE(fs::exists(segment_spill_path(temp_track_path(part, track).string(), i)));
    }

    void expect_merged(const fs::path& file, std::uint64_t bytes) {
        EXPECT_EQ(fs::file_size(file), bytes);
        auto probe = ffprobe(file, out.path());
        EXPECT_EQ(probe.stream_types, (std::vector<std::string>{"video", "audio"}));
        EXPECT_NEAR(probe.duration, 3.0, 0.2);
        EXPECT_EQ(decode_errors(file, out.path()), "");
    }

    TestHooks hooks;
    TestServer srv;
    TempDir out;
};

TEST_F(DashJob, TimelineTracksMergeIntoOneMp4) {
    auto h = make_download(srv.url("/tl/manifest.mpd"), "movie.mpd", out / "v");
    dash_job(h);
    const Download& d = h->download;
    ASSERT_EQ(d.status, DownloadStatus::Complete) << d.message;
    EXPECT_EQ(d.file_name, "movie.mp4");
    ASSERT_TRUE(d.hls);
    EXPECT_EQ(d.hls->total, 6u);  // three video and three audio segments
    EXPECT_EQ(d.hls->done, 6u);
    EXPECT_TRUE(d.hls->fragmented);
    EXPECT_FALSE(d.resumable);
    expect_merged(out / "v" / "movie.mp4", *d.size);
    EXPECT_FALSE(fs::exists(out / "v" / "movie (audio).m4a"));
    expect_no_temp_files(h);
}

TEST_F(DashJob, NumberTemplatesMergeIntoOneMp4) {
    ASSERT_NE(read_file(media().numbered / "manifest.mpd").find("$Number%05d$"), std::string::npos);
    auto h = make_download(srv.url("/num/manifest.mpd"), "numbered.mpd", out.path());
    dash_job(h);
    ASSERT_EQ(h->download.status, DownloadStatus::Complete) << h->download.message;
    expect_merged(out / "numbered.mp4", *h->download.size);
}

TEST_F(DashJob, SingleFileAudioGoesBesideTheVideoAcrossFileSystems) {
    srv.add_file("/tl/single.mpd", manifest_with_single_audio());
    // Partial files on another file system than the download folder, when there is one.
    TempDir partials(fs::exists(test::shared_memory_folder()) ? test::shared_memory_folder()
                                                              : fs::temp_directory_path());
    write_file(out / "movie (audio).m4a", "taken");
    for (const char* name : {"movie.mpd", "movie"}) {
        SCOPED_TRACE(name);
        auto h = make_download(srv.url("/tl/single.mpd"), name, out.path());
        h->download.temp_dir = partials.path();
        dash_job(h);
        ASSERT_EQ(h->download.status, DownloadStatus::Complete) << h->download.message;
        EXPECT_EQ(h->download.hls->total, 4u);  // three video segments and one audio file
        EXPECT_EQ(h->download.hls->done, 4u);
        expect_no_temp_files(h);
    }
    EXPECT_EQ(read_file(out / "movie (audio).m4a"), "taken");
    // A name without a dot keeps all of it as the stem: both runs name the audio "movie".
    EXPECT_TRUE(same_bytes(read_file(out / "movie (audio) (2).m4a"), read_file(media().audio_file)));
    EXPECT_TRUE(same_bytes(read_file(out / "movie (audio) (3).m4a"), read_file(media().audio_file)));
    auto probe = ffprobe(out / "movie.mp4", out.path());
    EXPECT_EQ(probe.stream_types, (std::vector<std::string>{"video"}));
    EXPECT_TRUE(fs::exists(out / "movie (2).mp4"));
}

// A download folder whose links show another inode number than their source (sshfs, FUSE mounts
// without inode pass-through): the merged video and the audio file beside it are one name each,
// as where links show their numbers. Such mounts make no unnamed files: the audio file is a copy
// named by a rename.
TEST_F(DashJob, FinishLeavesOneNameWhereLinksShowAnotherNumber) {
    srv.add_file("/tl/single.mpd", manifest_with_single_audio());
    for (const bool renumber : {false, true}) {
        SCOPED_TRACE(renumber ? "links show another number" : "control");
        const fs::path folder = out / (renumber ? "renumbered" : "control");
        TestHooks file_hooks;
        file_hooks.no_unnamed_files(true);
        RenumberedLinks links;
        links.renumber = renumber;
        PlayRenumberedLinks play(file_hooks, links);
        auto h = make_download(srv.url("/tl/single.mpd"), "movie.mpd", folder);
        dash_job(h);
        ASSERT_EQ(h->download.status, DownloadStatus::Complete) << h->download.message;
        EXPECT_GE(links.links, 1) << "no link was made";
        EXPECT_EQ(names_in(folder), (std::vector<std::string>{"movie (audio).m4a", "movie.mp4"}));
        EXPECT_TRUE(same_bytes(read_file(folder / "movie (audio).m4a"), read_file(media().audio_file)));
        EXPECT_EQ(ffprobe(folder / "movie.mp4", out.path()).stream_types, (std::vector<std::string>{"video"}));
    }
}

// The timeline stream served again under prefix, with the options of one file given by opts.
template <typename Opts> void serve_timeline_with(TestServer& srv, const std::string& prefix, Opts opts) {
    for (const auto& e : fs::directory_iterator(media().timeline)) {
        const std::string name = e.path().filename().string();
        srv.add_file(prefix + "/" + name, read_file(e.path()), opts(name));
    }
}

// A cut body is never part of a track: cut once it is fetched again and the file is the one an
// uncut server gives; cut every time, the download ends in Error with nothing left behind.
TEST_F(DashJob, CutSegmentIsFetchedAgainOrEndsTheDownload) {
    const std::string seg = "chunk-stream0-00002.m4s";
    const std::size_t half = fs::file_size(media().timeline / seg) / 2;
    serve_timeline_with(srv, "/cut1", [&](const std::string& name) {
        return name == seg ? FileOptions{.cut_after = half, .cut_times = 1} : FileOptions{};
    });
    serve_timeline_with(srv, "/cutall", [&](const std::string& name) {
        return name == seg ? FileOptions{.cut_after = half} : FileOptions{};
    });
    auto whole = make_download(srv.url("/tl/manifest.mpd"), "whole.mpd", out.path());
    dash_job(whole);
    ASSERT_EQ(whole->download.status, DownloadStatus::Complete) << whole->download.message;

    auto once = make_download(srv.url("/cut1/manifest.mpd"), "once.mpd", out.path());
    dash_job(once);
    ASSERT_EQ(once->download.status, DownloadStatus::Complete) << once->download.message;
    EXPECT_EQ(srv.requests_for("/cut1/" + seg).size(), 2u);
    EXPECT_TRUE(same_bytes(read_file(out / "once.mp4"), read_file(out / "whole.mp4")));
    expect_no_temp_files(once);

    auto always = make_download(srv.url("/cutall/manifest.mpd"), "always.mpd", out.path());
    dash_job(always);
    EXPECT_EQ(always->download.status, DownloadStatus::Error);
    EXPECT_EQ(always->download.message, kCutBodyText);
    EXPECT_EQ(srv.requests_for("/cutall/" + seg).size(), 3u);
    EXPECT_FALSE(fs::exists(out / "always.mp4"));
    expect_no_temp_files(always);
}

TEST_F(DashJob, CutSingleAddressTrackIsAnError) {
    const std::string audio = read_file(media().audio_file);
    srv.add_file("/cut/tone.m4a", audio, {.cut_after = audio.size() / 3});
    std::string m = manifest_with_single_audio();
    m.replace(m.find("<BaseURL>/tone.m4a"), 18, "<BaseURL>/cut/tone.m4a");
    srv.add_file("/tl/cutsingle.mpd", m);
    auto h = make_download(srv.url("/tl/cutsingle.mpd"), "single.mpd", out.path());
    dash_job(h);
    EXPECT_EQ(h->download.status, DownloadStatus::Error);
    EXPECT_EQ(h->download.message, kCutBodyText);
    EXPECT_EQ(srv.requests_for("/cut/tone.m4a").size(), 1u) << "a single-address track is asked for once";
    EXPECT_FALSE(fs::exists(out / "single.mp4"));
    EXPECT_FALSE(fs::exists(out / "single (audio).m4a"));
    expect_no_temp_files(h);
}

// A video track from one address: only a whole answer becomes the track. Anything else ends
// the download in Error (the request is made once) with nothing left behind.
TEST_F(DashJob, OnlyWholeAnswersBecomeSingleAddressTracks) {
    ScriptedAnswers srv2;
    const std::string body = test_bytes(71252, 4);
    int n = 0;
    for (const auto& k : whole_answer_cases(body)) {
        SCOPED_TRACE(k.what);
        const std::string dir = "/" + std::to_string(++n);
        srv2.add(dir + "/m.mpd",
                 ScriptedAnswers::ok("<MPD><Period><AdaptationSet mimeType=\"video/mp4\"><Representation "
                                     "bandwidth=\"1\"><BaseURL>v.mp4</BaseURL></Representation>"
                                     "</AdaptationSet></Period></MPD>"));
        srv2.add(dir + "/v.mp4", {k.answer});
        const std::string name = "t" + std::to_string(n);
        auto h = make_download(srv2.url(dir + "/m.mpd"), name + ".mpd", out.path());
        dash_job(h);
        EXPECT_EQ(srv2.requests(dir + "/v.mp4"), 1u);
        expect_no_temp_files(h);
        if (k.error.empty()) {
            ASSERT_EQ(h->download.status, DownloadStatus::Complete) << h->download.message;
            EXPECT_TRUE(same_bytes(read_file(out / (name + ".mp4")), body));
            continue;
        }
        EXPECT_EQ(h->download.status, DownloadStatus::Error);
        EXPECT_EQ(h->download.message, k.error);
        EXPECT_FALSE(fs::exists(out / (name + ".mp4")));
        EXPECT_FALSE(fs::exists(part_file_path(h->download))) << "nothing was written: no partial file stays";
    }
}

// Stop ends the download at once, whatever its fetch waits for: the manifest, an
// initialisation section, a segment or a single-address track whose server sends one byte now
// and then for as long as the client stays. The job's end is waited for as an event; the bound
// only keeps a broken build from hanging the run.
TEST_F(DashJob, StopEndsAFetchThatIsDripFed) {
    const std::string segmented =
        "<MPD mediaPresentationDuration=\"PT2S\"><Period><AdaptationSet mimeType=\"video/mp4\"><Representation "
        "bandwidth=\"1\"><SegmentTemplate initialization=\"init.mp4\" media=\"s$Number$.m4s\" duration=\"1\"/>"
        "</Representation></AdaptationSet></Period></MPD>";
    const std::string single =
        "<MPD><Period><AdaptationSet mimeType=\"audio/mp4\"><Representation bandwidth=\"1\"><BaseURL>a.m4a</BaseURL>"
        "</Representation></AdaptationSet></Period></MPD>";
    struct Case {
        const char* what;
        std::string drip;  // the address that drips
        std::string manifest;
    };
    const Case cases[] = {
        {"manifest", "/1/m.mpd", ""},
        {"initialisation section", "/2/init.mp4", segmented},
        {"segment", "/3/s2.m4s", segmented},
        {"single-address track", "/4/a.m4a", single},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto server = std::make_unique<ScriptedAnswers>();
        ScriptedAnswers& srv2 = *server;
        const std::string dir = c.drip.substr(0, 2);
        srv2.add(dir + "/m.mpd", ScriptedAnswers::ok(c.manifest));
        srv2.add(dir + "/init.mp4", ScriptedAnswers::ok(test_bytes(500)));
        srv2.add(dir + "/s1.m4s", ScriptedAnswers::ok(test_bytes(700)));
        // A manifest is capped far below a length a drip could announce: it drips without one.
        srv2.add(c.drip, ScriptedAnswers::drip(c.drip.ends_with(".mpd") ? std::nullopt
                                                                        : std::optional<std::size_t>(100'000'000)));
        auto h = make_download(srv2.url(dir + "/m.mpd"), "drip.mpd", out.path());
        ASSERT_NO_FATAL_FAILURE(expect_stop_ends_the_drip(server, c.drip, h, [&] { dash_job(h); }));
        expect_no_temp_files(h);
    }
}

TEST_F(DashJob, StopEndsStoppedWithNothingLeftBehind) {
    auto h = make_download(srv.url("/tl/manifest.mpd"), "stop.mpd", out.path());
    h->stop_requested = true;
    dash_job(h);
    EXPECT_EQ(h->download.status, DownloadStatus::Stopped);
    EXPECT_EQ(h->download.message, "Stopped");
    EXPECT_TRUE(srv.requests().empty()) << "not even the manifest";
    expect_no_temp_files(h);
}

TEST_F(DashJob, PartialFileOfAnotherRunningDownloadIsLeftAlone) {
    auto h = make_download(srv.url("/tl/manifest.mpd"), "busy.mpd", out.path());
    auto held =
        test::held_by_another_download(part_file_path(h->download), h->download.id + 1, "another download's bytes");
    ASSERT_TRUE(held);
    dash_job(h);
    EXPECT_EQ(h->download.status, DownloadStatus::Error);
    EXPECT_EQ(h->download.message, kPartialFileInUse);
    EXPECT_EQ(read_file(part_file_path(h->download)), "another download's bytes");
    expect_no_temp_files(h);
}

// After a kill that followed a save, its own partial file is taken again (a DASH download starts
// over in it), with or without owner marks, though the run wrote on after the save; a file put in
// its place, its bytes changed, another user's or a shorter one is left exactly as it is, and the
// download goes on under the next free name.
TEST_F(DashJob, AfterAKillOnlyItsOwnFileIsTakenUp) {
    const std::string video = test_bytes(100000, 21);
    int round = 0;
    for (const auto& c : kKilledCases) {
        SCOPED_TRACE(c.label);
        const std::string name = "killed" + std::to_string(++round);
        auto h = make_download(srv.url("/tl/manifest.mpd"), name + ".mpd", out.path());
        h->download.hls = HlsState{6, 1, 60000, true};
        if (!plant_after_kill(c, h->download, video.substr(0, 60000), 60000, video.substr(60000),
                              test_bytes(60000, 22)))
            continue;
        const fs::path partial = part_file_path(h->download);
        const std::string found = read_file(partial);
        OwnerMarksOff marks_off(!c.marks_kept);
        dash_job(h);
        const Download& d = h->download;
        ASSERT_EQ(d.status, DownloadStatus::Complete) << d.message;
        EXPECT_EQ(d.file_name, name + (c.own ? ".mp4" : " (2).mp4"));
        EXPECT_EQ(d.file_left, c.own ? std::nullopt : std::optional(partial));
        EXPECT_EQ(fs::file_size(out / d.file_name), *d.size);
        if (c.own) {
            EXPECT_FALSE(fs::exists(partial));
        } else {
            EXPECT_TRUE(read_file(partial) == found) << "the file found was written";
            EXPECT_FALSE(fs::exists(out / (name + ".mp4")));
        }
    }
}

// Symlinks to files of the user's planted at every name beside the partial file that a track,
// or a large segment of one, could be kept under, and at the audio file's name: nothing is
// written through them, none is removed, and the results are whole.
TEST_F(DashJob, SymlinksAtEverySideFileNameAreNeverFollowed) {
    srv.add_file("/tl/single.mpd", manifest_with_single_audio());
    fs::create_directories(out / "user");
    struct Case {
        const char* what;
        std::string manifest;
        bool single_audio;
    } cases[] = {
        {"two segmented tracks merged", "/tl/manifest.mpd", false},
        {"audio from one address beside the video", "/tl/single.mpd", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = out / ("dl" + std::to_string(++n));
        fs::create_directories(folder);
        auto h = make_download(srv.url(c.manifest), "movie.mpd", folder);
        const fs::path part = part_file_path(h->download);
        std::vector<std::pair<fs::path, fs::path>> planted;  // link, the user's file it leads to
        auto plant = [&](const fs::path& link) {
            const fs::path victim = out / "user" / (std::to_string(n) + "-" + std::to_string(planted.size()));
            write_file(victim, "the user's own file");
            fs::create_symlink(victim, link);
            planted.emplace_back(link, victim);
        };
        for (char track : {'v', 'a'}) {
            plant(temp_track_path(part, track));
            for (std::size_t i = 0; i < kSegmentBatchSize; ++i)
                plant(segment_spill_path(temp_track_path(part, track).string(), i));
        }
        plant(folder / "movie (audio).m4a");
        dash_job(h);
        ASSERT_EQ(h->download.status, DownloadStatus::Complete) << h->download.message;
        for (const auto& [link, victim] : planted) {
            EXPECT_TRUE(fs::is_symlink(link)) << link;
            EXPECT_TRUE(read_file(victim) == "the user's own file") << "written through " << link;
        }
        if (c.single_audio) {
            EXPECT_TRUE(same_bytes(read_file(folder / "movie (audio) (2).m4a"), read_file(media().audio_file)));
            EXPECT_EQ(ffprobe(folder / "movie.mp4", out.path()).stream_types, (std::vector<std::string>{"video"}));
        } else {
            expect_merged(folder / "movie.mp4", *h->download.size);
        }
    }
}

// The partial name swapped for another file, or for a symlink to one, while the last audio
// segment is on its way (the merge follows): the merge writes into the file the job locked, the
// file put in its place stays as it is, and the download ends in Error with no final file.
TEST_F(DashJob, PartialNameSwappedBeforeTheMergeEndsInError) {
    std::string last_audio;
    for (const auto& e : fs::directory_iterator(media().timeline)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("chunk-stream1-") && name > last_audio) last_audio = name;
    }
    ASSERT_FALSE(last_audio.empty());
    const std::string held = "/tl/" + last_audio;
    for (const auto& swap : partial_swaps(out.path())) {
        SCOPED_TRACE(swap.what);
        srv.clear_log();
        srv.hold(held);
        auto h = make_download(srv.url("/tl/manifest.mpd"), "swap.mpd", swap.folder);
        const fs::path part = part_file_path(h->download);
        auto job = std::async(std::launch::async, [&] { dash_job(h); });
        const bool asked = srv.wait_for_requests(held, 1);
        swap.apply(part);
        srv.release(held);
        job.get();
        ASSERT_TRUE(asked);
        EXPECT_EQ(h->download.status, DownloadStatus::Error);
        EXPECT_EQ(h->download.message, kPartialFileReplaced);
        EXPECT_FALSE(fs::exists(swap.folder / "swap.mp4"));
        swap.expect_untouched(part);
    }
}

TEST_F(DashJob, ErrorTable) {
    std::string manifest = read_file(media().timeline / "manifest.mpd");
    srv.add_file("/e/latin1.mpd", "<MPD>\xe9</MPD>");
    std::string missing_segment = manifest;
    missing_segment.replace(missing_segment.find("chunk-stream$RepresentationID$"), 5, "nomore");
    srv.add_file("/tl/missing.mpd", missing_segment);
    srv.add_file("/e/big.mpd", std::string(kDocumentCap + 1, ' '));
    srv.add_file("/e/none.mpd", "<MPD><Period><AdaptationSet mimeType='text/vtt'/></Period></MPD>");
    srv.add_file("/e/single404.mpd",
                 "<MPD><Period><AdaptationSet mimeType='video/mp4'><Representation>"
                 "<BaseURL>gone.mp4</BaseURL></Representation></AdaptationSet></Period></MPD>");
    struct Case {
        const char* what;
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {"not UTF-8", "/e/latin1.mpd", "The manifest is not text"},
        {"missing segment", "/tl/missing.mpd", "Server answered 404"},
        {"manifest over its cap", "/e/big.mpd", "The answer is larger than 8388608 bytes"},
        {"nothing to download", "/e/none.mpd", "The manifest has no downloadable video or audio"},
        {"single-address track missing", "/e/single404.mpd", "Server answered 404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto h = make_download(srv.url(c.path), "bad.mpd", out.path());
        dash_job(h);
        EXPECT_EQ(h->download.status, DownloadStatus::Error);
        EXPECT_EQ(h->download.message, c.error);
        expect_no_temp_files(h);
        EXPECT_FALSE(fs::exists(part_file_path(h->download))) << "nothing was written: no partial file stays";
    }
    EXPECT_EQ(srv.requests_for("/e/gone.mp4").size(), 1u) << "a single-address track is asked for once";
}

TEST(DashChoice, HighestBandwidthLaterWinsTies) {
    auto track = [](std::uint64_t bw, bool audio, const char* tag) {
        DashTrack t;
        t.bandwidth = bw;
        t.is_audio = audio;
        t.single_url = tag;
        return t;
    };
    auto c = choose_dash_tracks({track(5, false, "v1"), track(9, false, "v2"), track(9, false, "v3"),
                                 track(1, true, "a1"), track(1, true, "a2"), track(0, true, "a3")});
    ASSERT_TRUE(c.video && c.audio);
    EXPECT_EQ(c.video->single_url, "v3");
    EXPECT_EQ(c.audio->single_url, "a2");
    auto audio_only = choose_dash_tracks({track(1, true, "a")});
    EXPECT_FALSE(audio_only.video);
    EXPECT_EQ(audio_only.audio->single_url, "a");
    EXPECT_EQ(temp_track_path("/x/movie.mp4.part", 'v'), fs::path("/x/movie.mp4.part.v"));
}

}  // namespace
}  // namespace ostrel
