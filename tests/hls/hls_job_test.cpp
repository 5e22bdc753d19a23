// The HLS job against playlists and segments made by ffmpeg and served from 127.0.0.1; the
// results are checked with openssl, ffprobe and ffmpeg.
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include <mutex>

#include "engine/finish.h"
#include "engine/partial_file.h"
#include "engine/saved_progress.h"
#include "engine/token_bucket.h"
#include "hls/hls_job.h"
#include "media/media_fetch.h"
#include "media/media_finish.h"
#include "media/scripted_answers.h"
#include "media/stream_test_fixture.h"
#include "model/rules.h"
#include "support/found_partial.h"
#include "support/renumbered_links.h"
#include "support/test_hooks.h"

namespace ostrel {
namespace {

using namespace ostrel::test;

const std::string kKeyHex = "000102030405060708090a0b0c0d0e0f";

// Media made once per build: plain, AES-128 and fragmented-MP4 playlists of 3 s each.
struct HlsMedia {
    fs::path ts, aes, fmp4;
    bool ok = false;

    HlsMedia() {
        const fs::path root = shared_media("hls-1", [](const fs::path& dir) {
            const fs::path ts = dir / "ts", aes = dir / "aes", fmp4 = dir / "fmp4";
            for (const auto& p : {ts, aes, fmp4}) fs::create_directories(p);
            std::string key;
            for (std::size_t i = 0; i < 16; ++i) key += static_cast<char>(i);
            write_file(aes / "enc.key", key);
            write_file(dir / "keyinfo", "enc.key\n" + (aes / "enc.key").string() + "\n");
            const std::vector<std::string> hls = {"-f", "hls", "-hls_time", "0.5", "-hls_list_size", "0"};
            auto with = [&](std::vector<std::string> extra, const fs::path& out, const std::string& seg) {
                std::vector<std::string> a = hls;
                a.insert(a.end(), extra.begin(), extra.end());
                a.insert(a.end(), {"-hls_segment_filename", (out / seg).string(), (out / "index.m3u8").string()});
                return a;
            };
            return make_media(3, with({}, ts, "seg%d.ts"), dir) &&
                   make_media(3, with({"-hls_key_info_file", (dir / "keyinfo").string()}, aes, "seg%d.ts"), dir) &&
                   make_media(
                       3, with({"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4"}, fmp4, "seg%d.m4s"),
                       dir);
        });
        ts = root / "ts";
        aes = root / "aes";
        fmp4 = root / "fmp4";
        ok = fs::exists(ts / "index.m3u8") && fs::exists(aes / "index.m3u8") && fs::exists(fmp4 / "index.m3u8");
    }

    // Segment file names in playlist order.
    static std::vector<std::string> segments(const fs::path& folder) {
        std::vector<std::string> out;
        std::istringstream in(read_file(folder / "index.m3u8"));
        std::string line;
        while (std::getline(in, line))
            if (!line.empty() && line[0] != '#') out.push_back(line);
        return out;
    }
};

const HlsMedia& media() {
    static HlsMedia m;
    return m;
}

class HlsJob : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(media().ok);
        hooks.fetch_retry_waits(std::chrono::milliseconds(5), std::chrono::milliseconds(5));
        serve_folder(srv, media().ts, "/ts");
        serve_folder(srv, media().aes, "/aes");
        serve_folder(srv, media().fmp4, "/fmp4");
    }

    // Runs the job the way the download-job thread does: the job, then its finish step.
    std::expected<void, std::string> run(const SharedDownloadPtr& h) { return run_hls_download(h); }

    // Runs the job on a thread and asks for a stop once path has been requested; true when the
    // job then ends within a generous bound. Otherwise unstick() runs before the job is joined.
    bool stop_after_request(const SharedDownloadPtr& h, const std::string& path, const std::function<void()>& unstick) {
        auto job = std::async(std::launch::async, [&] { (void)run(h); });
        const bool asked = srv.wait_for_requests(path, 1);
        h->stop_requested = true;
        const bool in_time = asked && job.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        if (!in_time) unstick();
        job.get();
        return in_time;
    }

    TestHooks hooks;
    TestServer srv;
    TempDir out;
};

TEST_F(HlsJob, PlainTransportStreamIsTheSegmentsInOrder) {
    auto h = make_download(srv.url("/ts/index.m3u8"), "index.m3u8", out / "videos");
    ASSERT_TRUE(run(h)) << h->download.message;
    const Download& d = h->download;
    EXPECT_EQ(d.status, DownloadStatus::Complete) << d.message;
    EXPECT_EQ(d.file_name, "index.ts");
    std::string expected;
    auto segs = HlsMedia::segments(media().ts);
    ASSERT_GE(segs.size(), 5u);
    for (const auto& s : segs) expected += read_file(media().ts / s);
    EXPECT_TRUE(same_bytes(read_file(out / "videos" / "index.ts"), expected));
    ASSERT_TRUE(d.hls);
    EXPECT_EQ(d.hls->total, segs.size());
    EXPECT_EQ(d.hls->done, segs.size());
    EXPECT_EQ(d.hls->bytes, expected.size());
    EXPECT_FALSE(d.hls->fragmented);
    EXPECT_TRUE(d.resumable);
    EXPECT_EQ(d.size, expected.size());
    EXPECT_EQ(decode_errors(out / "videos" / "index.ts", out.path()), "");
}

// A download folder whose links show another inode number than their source (sshfs, FUSE mounts
// without inode pass-through): the finished stream is one name, as where links show their numbers.
// A final name taken over by another file between the link and its removal stays as it is, and
// the stream takes the next free name.
TEST_F(HlsJob, FinishLeavesOneNameWhereLinksShowAnotherNumber) {
    struct Case {
        const char* label;
        bool renumber;
        bool taken_over;
        std::vector<std::string> names;
    } cases[] = {
        {"control", false, false, {"index.ts"}},
        {"links show another number", true, false, {"index.ts"}},
        {"the final name taken over", true, true, {"index (2).ts", "index.ts"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path folder = out / c.label;
        TestHooks file_hooks;
        RenumberedLinks links;
        links.renumber = c.renumber;
        if (c.taken_over)
            links.on_new_link = [](const fs::path& name) {
                fs::remove(name);
                write_file(name, "another file");
            };
        PlayRenumberedLinks play(file_hooks, links);
        auto h = make_download(srv.url("/ts/index.m3u8"), "index.m3u8", folder);
        ASSERT_TRUE(run(h)) << h->download.message;
        EXPECT_EQ(h->download.status, DownloadStatus::Complete) << h->download.message;
        EXPECT_GE(links.links, 1) << "no link was made";
        EXPECT_EQ(names_in(folder), c.names);
        EXPECT_EQ(fs::file_size(folder / c.names.front()), h->download.hls->bytes);
        if (c.taken_over) {
            EXPECT_EQ(read_file(folder / "index.ts"), "another file");
        }
    }
}

// openssl's decryption of the segments, each with the IV that iv_of gives for its index.
template <typename IvOf>
std::string openssl_decrypt(const std::vector<std::string>& segs, const fs::path& scratch, IvOf iv_of) {
    std::string out;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        fs::path plain = scratch / ("plain" + std::to_string(i));
        auto r = run_program({"openssl", "enc", "-d", "-aes-128-cbc", "-K", kKeyHex, "-iv", iv_of(i), "-in",
                              (media().aes / segs[i]).string(), "-out", plain.string()},
                             scratch / "openssl.log");
        EXPECT_EQ(r.exit_code, 0) << r.output;
        out += read_file(plain);
    }
    return out;
}

TEST_F(HlsJob, Aes128SegmentsMatchOpensslDecryption) {
    // ffmpeg names one explicit IV for the whole playlist.
    const std::string playlist = read_file(media().aes / "index.m3u8");
    const auto at = playlist.find("IV=0x");
    ASSERT_NE(at, std::string::npos);
    const std::string iv = playlist.substr(at + 5, 32);
    auto h = make_download(srv.url("/aes/index.m3u8"), "secret.m3u8", out.path());
    ASSERT_TRUE(run(h)) << h->download.message;
    EXPECT_EQ(h->download.status, DownloadStatus::Complete) << h->download.message;
    const auto segs = HlsMedia::segments(media().aes);
    EXPECT_TRUE(
        same_bytes(read_file(out / "secret.ts"), openssl_decrypt(segs, out.path(), [&](std::size_t) { return iv; })));
    EXPECT_EQ(srv.requests_for("/aes/enc.key").size(), 1u) << "one key fetch per run";
    EXPECT_EQ(decode_errors(out / "secret.ts", out.path()), "");

    // Without an IV attribute each segment's IV is its media sequence number (here from 0).
    std::string no_iv = playlist;
    no_iv.erase(no_iv.find(",IV=0x"), 6 + 32);
    srv.add_file("/aes/noiv.m3u8", no_iv);
    auto h2 = make_download(srv.url("/aes/noiv.m3u8"), "seq.m3u8", out.path());
    ASSERT_TRUE(run(h2)) << h2->download.message;
    char buf[33];
    EXPECT_TRUE(same_bytes(read_file(out / "seq.ts"), openssl_decrypt(segs, out.path(), [&](std::size_t i) {
                               std::snprintf(buf, sizeof buf, "%032zx", i);
                               return std::string(buf);
                           })));
}

// A playlist with a new key address before every segment: the key cache is emptied now and
// then instead of growing with the playlist, and never while a batch still needs its keys.
TEST_F(HlsJob, ManyKeyAddressesKeepTheCacheBounded) {
    const std::string playlist = read_file(media().aes / "index.m3u8");
    const auto at = playlist.find("IV=0x");
    ASSERT_NE(at, std::string::npos);
    const std::string iv = playlist.substr(at + 5, 32);
    const std::string seg = HlsMedia::segments(media().aes).front();
    const std::size_t count = 200;  // 200 addresses of 7 KB: well past the cache's 1 MiB
    std::string text = "#EXTM3U\n";
    for (std::size_t i = 0; i < count; ++i)
        text += "#EXT-X-KEY:METHOD=AES-128,URI=\"/aes/enc.key?" + std::string(7000, 'q') + std::to_string(i) +
                "\",IV=0x" + iv + "\n/aes/" + seg + "\n";
    srv.add_file("/keys/index.m3u8", text + "#EXT-X-ENDLIST\n");
    auto h = make_download(srv.url("/keys/index.m3u8"), "keys.m3u8", out.path());
    ASSERT_TRUE(run(h)) << h->download.message;
    EXPECT_EQ(h->download.status, DownloadStatus::Complete) << h->download.message;
    const std::string plain = openssl_decrypt({seg}, out.path(), [&](std::size_t) { return iv; });
    std::string expected;
    for (std::size_t i = 0; i < count; ++i) expected += plain;
    EXPECT_TRUE(same_bytes(read_file(out / "keys.ts"), expected));
    EXPECT_EQ(srv.requests_for("/aes/enc.key").size(), count) << "each address once";
}

TEST_F(HlsJob, FragmentedMp4WithInitSection) {
    auto h = make_download(srv.url("/fmp4/index.m3u8"), "clip.m3u8", out.path());
    ASSERT_TRUE(run(h)) << h->download.message;
    EXPECT_EQ(h->download.file_name, "clip.mp4");
    std::string expected = read_file(media().fmp4 / "init.mp4");
    for (const auto& s : HlsMedia::segments(media().fmp4)) expected += read_file(media().fmp4 / s);
    EXPECT_TRUE(same_bytes(read_file(out / "clip.mp4"), expected));
    EXPECT_TRUE(h->download.hls->fragmented);
    auto probe = ffprobe(out / "clip.mp4", out.path());
    EXPECT_EQ(probe.stream_types, (std::vector<std::string>{"video", "audio"}));
    EXPECT_NEAR(probe.duration, 3.0, 0.2);
    EXPECT_EQ(decode_errors(out / "clip.mp4", out.path()), "");
}

TEST_F(HlsJob, MasterPlaylistFollowsTheHighestBandwidth) {
    srv.add_file("/master.m3u8",
                 "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\nlow/index.m3u8\n"
                 "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=320x240\nts/index.m3u8\n");
    auto h = make_download(srv.url("/master.m3u8"), "master.m3u8", out.path());
    ASSERT_TRUE(run(h)) << h->download.message;
    EXPECT_EQ(h->download.status, DownloadStatus::Complete);
    EXPECT_TRUE(srv.requests_for("/low/index.m3u8").empty());
    EXPECT_EQ(fs::file_size(out / "master.ts"), h->download.hls->bytes);
}

// Stop ends the batch in progress at once: what was written before it stays, and the next run
// fetches only the segments that were not written.
// On a file system without owner marks (played by making them fail) as well: the job records what
// its file is when it stops, and the resume takes that file up again.
TEST_F(HlsJob, StoppedDownloadResumesWithTheMissingSegmentsOnly) {
    auto segs = HlsMedia::segments(media().ts);
    ASSERT_GE(segs.size(), 5u);
    for (const bool marks_kept : {true, false}) {
        SCOPED_TRACE(marks_kept ? "marks kept" : "no marks kept");
        OwnerMarksOff marks_off(!marks_kept);
        const std::string prefix = marks_kept ? "/slow/" : "/slow2/";
        // The second batch's segments stall on their first request, so Stop comes while it runs.
        for (std::size_t i = 0; i < segs.size(); ++i)
            srv.add_file(prefix + segs[i], read_file(media().ts / segs[i]),
                         i < 4 ? FileOptions{} : FileOptions{.stall_after = 1000, .affect_times = 1});
        srv.add_file(prefix + "index.m3u8", read_file(media().ts / "index.m3u8"));
        const std::string name = marks_kept ? "resume" : "resume-nomarks";
        auto h = make_download(srv.url(prefix + "index.m3u8"), name + ".m3u8", out.path());
        std::thread job([&] { (void)run(h); });
        ASSERT_TRUE(srv.wait_for_requests(prefix + segs[4], 1));
        // What a save writes while the second batch runs: the first batch, on the disk.
        const Download saved = durable_copy(*h);
        h->stop_requested = true;
        job.join();
        ASSERT_EQ(h->download.status, DownloadStatus::Stopped);
        EXPECT_EQ(h->download.message, "Stopped");
        EXPECT_EQ(h->download.hls->done, 4u) << "the first batch is written, the stopped one is not";
        EXPECT_EQ(fs::file_size(part_file_path(h->download)), h->download.hls->bytes);
        ASSERT_TRUE(saved.hls.has_value());
        EXPECT_EQ(saved.hls->done, 4u);

        // Killed after that save, the run having written on: the next start, from the list as
        // saved, cuts the file back to the first batch and goes on from there.
        {
            std::ofstream more(part_file_path(saved), std::ios::binary | std::ios::app);
            more << read_file(media().ts / segs[4]).substr(0, 1000);
        }
        h = SharedDownload::from_saved(saved);
        ASSERT_TRUE(run(h)) << h->download.message;
        EXPECT_EQ(h->download.status, DownloadStatus::Complete) << h->download.message;
        EXPECT_EQ(h->download.file_name, name + ".ts");
        // The first batch is not fetched again; the stopped one is (a segment whose thread saw the
        // stop before it had sent its request was asked for once only).
        for (std::size_t i = 0; i < segs.size(); ++i) {
            if (i < 4)
                EXPECT_EQ(srv.requests_for(prefix + segs[i]).size(), 1u) << segs[i];
            else
                EXPECT_GE(srv.requests_for(prefix + segs[i]).size(), 1u) << segs[i];
        }
        EXPECT_EQ(srv.requests_for(prefix + segs[4]).size(), 2u);
        std::string expected;
        for (const auto& seg : segs) expected += read_file(media().ts / seg);
        EXPECT_TRUE(same_bytes(read_file(out / (name + ".ts")), expected));
    }
}

TEST_F(HlsJob, ChangedPartialFileStartsOver) {
    auto h = make_download(srv.url("/ts/index.m3u8"), "again.m3u8", out.path());
    const auto segs = HlsMedia::segments(media().ts);
    h->download.hls = HlsState{segs.size(), 2, 999, false};
    write_own_partial_file(h->download, "not 999 bytes long");
    ASSERT_TRUE(run(h));
    EXPECT_EQ(srv.requests_for("/ts/" + segs[0]).size(), 1u);
    std::string expected;
    for (const auto& s : segs) expected += read_file(media().ts / s);
    EXPECT_TRUE(same_bytes(read_file(out / "again.ts"), expected));
}

// A resume takes up the segments found only from the download's own file: a file of exactly the
// recorded length that is another download's, or a second name of a file of the user's, is never
// continued nor written; the stream is fetched from its first segment under the next free name,
// ends exact, and the file found keeps its bytes.
TEST_F(HlsJob, ResumeTakesUpOnlyItsOwnFile) {
    enum class Found { AnotherDownloadsFile, SecondNameOfAUsersFile };
    struct Case {
        const char* label;
        Found found;
    } cases[] = {
        {"another download's file", Found::AnotherDownloadsFile},
        {"a second name of a user's file", Found::SecondNameOfAUsersFile},
    };
    const auto segs = HlsMedia::segments(media().ts);
    std::string expected;
    for (const auto& seg : segs) expected += read_file(media().ts / seg);
    const std::string planted(4096, '\xAA');
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string name = "found" + std::to_string(++round);
        auto h = make_download(srv.url("/ts/index.m3u8"), name + ".m3u8", out.path());
        h->download.hls = HlsState{segs.size(), 2, planted.size(), false};
        const fs::path partial = part_file_path(h->download);
        if (c.found == Found::AnotherDownloadsFile) {
            write_file(partial, planted);
            if (::setxattr(partial.c_str(), "user.ostrel.download", "999", 3, 0) != 0) continue;  // no marks here
        } else {
            write_file(out / "users.bin", planted);
            fs::create_hard_link(out / "users.bin", partial);
        }
        const std::size_t asked_before = srv.requests_for("/ts/" + segs[0]).size();
        ASSERT_TRUE(run(h)) << h->download.message;
        EXPECT_EQ(h->download.status, DownloadStatus::Complete) << h->download.message;
        EXPECT_EQ(srv.requests_for("/ts/" + segs[0]).size(), asked_before + 1) << "the first segment was not fetched";
        EXPECT_TRUE(same_bytes(read_file(out / (name + " (2).ts")), expected));
        EXPECT_EQ(read_file(partial), planted);
        if (c.found == Found::SecondNameOfAUsersFile) {
            EXPECT_EQ(read_file(out / "users.bin"), planted);
        }
    }
}

// The same for each kind of file found (see found_partial.h): only the download's own file is
// continued from the segments recorded; any other is left exactly as it is, and the stream is
// fetched from its first segment under the next free name. After a kill that followed a save,
// its own file (which the run had written on) is first cut back to the segments the save
// recorded, with or without owner marks.
TEST_F(HlsJob, ResumeTakesUpOnlyItsOwnFileTable) {
    const auto segs = HlsMedia::segments(media().ts);
    ASSERT_GE(segs.size(), 3u);
    std::string expected, first_two;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        expected += read_file(media().ts / segs[i]);
        if (i < 2) first_two = expected;
    }
    const std::string planted(first_two.size(), '\x5A');
    int round = 0;
    // A download that has its first two segments, named anew for each case.
    auto stopped = [&] {
        auto h = make_download(srv.url("/ts/index.m3u8"), "table" + std::to_string(++round) + ".m3u8", out.path());
        h->download.hls = HlsState{segs.size(), 2, first_two.size(), false};
        return h;
    };
    auto expect_continued_only_if_own = [&](const SharedDownloadPtr& h, bool own, bool marks_kept) {
        const fs::path partial = part_file_path(h->download);
        const std::string found = read_file(partial);
        const std::string name = "table" + std::to_string(round);
        OwnerMarksOff marks_off(!marks_kept);
        const std::size_t asked_before = srv.requests_for("/ts/" + segs[0]).size();
        ASSERT_TRUE(run(h)) << h->download.message;
        EXPECT_EQ(h->download.status, DownloadStatus::Complete) << h->download.message;
        EXPECT_EQ(srv.requests_for("/ts/" + segs[0]).size(), asked_before + (own ? 0 : 1));
        const std::string final_name = name + (own ? ".ts" : " (2).ts");
        EXPECT_EQ(h->download.file_name, final_name);
        EXPECT_EQ(h->download.file_left, own ? std::nullopt : std::optional(partial));
        EXPECT_TRUE(same_bytes(read_file(out / final_name), expected));
        if (!own) {
            EXPECT_TRUE(read_file(partial) == found) << "the file found was written";
            EXPECT_FALSE(fs::exists(out / (name + ".ts")));
        }
    };
    const bool marks_here = xattrs_in(out.path());
    for (const auto& c : kFoundCases) {
        SCOPED_TRACE(c.label);
        if (c.marks_kept && !marks_here) continue;
        auto h = stopped();
        std::optional<FileIdentity> recorded;
        if (!plant_found_file(c, h->download, c.own ? first_two : planted, recorded)) continue;
        h->download.partial_identity = recorded;
        const Remounted remount(c.renumbered);
        expect_continued_only_if_own(h, c.own, c.marks_kept);
    }
    const std::string third = read_file(media().ts / segs[2]);
    for (const auto& c : kKilledCases) {
        SCOPED_TRACE(c.label);
        auto h = stopped();
        if (!plant_after_kill(c, h->download, first_two, first_two.size(), third, planted)) continue;
        expect_continued_only_if_own(h, c.own, c.marks_kept);
    }
}

TEST_F(HlsJob, StopBeforeTheStartFetchesNothing) {
    auto h = make_download(srv.url("/ts/index.m3u8"), "early.m3u8", out.path());
    h->stop_requested = true;
    (void)run(h);
    EXPECT_EQ(h->download.status, DownloadStatus::Stopped);
    EXPECT_EQ(h->download.message, "Stopped");
    EXPECT_TRUE(srv.requests().empty()) << "not even the playlist";
}

TEST_F(HlsJob, PartialFileFolderIsCreated) {
    auto h = make_download(srv.url("/ts/index.m3u8"), "tmp.m3u8", out / "final");
    h->download.temp_dir = out / "partials" / "deeper";
    ASSERT_TRUE(run(h)) << h->download.message;
    EXPECT_EQ(h->download.status, DownloadStatus::Complete) << h->download.message;
    EXPECT_TRUE(fs::exists(out / "final" / "tmp.ts"));
}

TEST_F(HlsJob, PartialFileOfAnotherRunningDownloadIsLeftAlone) {
    auto h = make_download(srv.url("/ts/index.m3u8"), "busy.m3u8", out.path());
    auto held =
        test::held_by_another_download(part_file_path(h->download), h->download.id + 1, "another download's bytes");
    ASSERT_TRUE(held);
    auto r = run(h);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kPartialFileInUse);
    EXPECT_EQ(read_file(part_file_path(h->download)), "another download's bytes");
}

// Serves the plain stream under prefix, with the options of segment i given by opts(i).
template <typename Opts> std::vector<std::string> serve_ts_with(TestServer& srv, const std::string& prefix, Opts opts) {
    const auto segs = HlsMedia::segments(media().ts);
    for (std::size_t i = 0; i < segs.size(); ++i)
        srv.add_file(prefix + "/" + segs[i], read_file(media().ts / segs[i]), opts(i));
    srv.add_file(prefix + "/index.m3u8", read_file(media().ts / "index.m3u8"));
    return segs;
}

// Nothing of a run may stay beside the partial file: no temporary segment file.
void expect_no_segment_files(const SharedDownloadPtr& h) {
    const std::string part = part_file_path(h->download).string();
    for (std::size_t i = 0; i < kSegmentBatchSize; ++i) EXPECT_FALSE(fs::exists(segment_spill_path(part, i))) << i;
}

TEST_F(HlsJob, SegmentCutOnceIsFetchedAgainAndTheFileIsExact) {
    const auto names = HlsMedia::segments(media().ts);
    const auto segs = serve_ts_with(srv, "/cut1", [&](std::size_t i) {
        FileOptions o;
        if (i == 1) o = {.cut_after = fs::file_size(media().ts / names[i]) / 2, .cut_times = 1};
        return o;
    });
    auto h = make_download(srv.url("/cut1/index.m3u8"), "cut.m3u8", out.path());
    ASSERT_TRUE(run(h)) << h->download.message;
    EXPECT_EQ(h->download.status, DownloadStatus::Complete) << h->download.message;
    std::string expected;
    for (const auto& s : segs) expected += read_file(media().ts / s);
    EXPECT_TRUE(same_bytes(read_file(out / "cut.ts"), expected));
    EXPECT_EQ(h->download.hls->bytes, expected.size());
    EXPECT_EQ(srv.requests_for("/cut1/" + segs[1]).size(), 2u) << "the cut attempt is made again";
    expect_no_segment_files(h);
}

TEST_F(HlsJob, SegmentCutOnEveryAttemptEndsInErrorAndLeavesNoFile) {
    const auto segs = serve_ts_with(srv, "/cutall", [&](std::size_t i) {
        FileOptions o;
        if (i == 1) o = {.cut_after = 1000};
        return o;
    });
    auto h = make_download(srv.url("/cutall/index.m3u8"), "broken.m3u8", out.path());
    auto r = run(h);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kCutBodyText);
    EXPECT_EQ(h->download.status, DownloadStatus::Error);
    EXPECT_EQ(h->download.message, kCutBodyText);
    EXPECT_EQ(srv.requests_for("/cutall/" + segs[1]).size(), 3u);
    EXPECT_FALSE(fs::exists(out / "broken.ts"));
    // Only the first segment counts; the partial file holds exactly what is counted.
    EXPECT_EQ(h->download.hls->done, 1u);
    EXPECT_EQ(fs::file_size(part_file_path(h->download)), h->download.hls->bytes);
    expect_no_segment_files(h);
}

// Bodies beyond the memory limit travel through a temporary file beside the partial file:
// plain and encrypted, cut once on the way, they still make the exact file.
TEST_F(HlsJob, LargeSegmentsGoThroughTemporaryFiles) {
    const std::string big = test_bytes(kBodyMemoryLimit + 1'234'567, 5);
    const std::string small = test_bytes(70'000, 6);
    write_file(out / "big.plain", big);
    const std::string iv = "0123456789abcdef0123456789abcdef";
    auto enc = run_program({"openssl", "enc", "-aes-128-cbc", "-K", kKeyHex, "-iv", iv, "-in",
                            (out / "big.plain").string(), "-out", (out / "big.enc").string()},
                           out / "openssl.log");
    ASSERT_EQ(enc.exit_code, 0) << enc.output;
    srv.add_file("/big/a.bin", big, {.cut_after = kBodyMemoryLimit + 1000, .cut_times = 1});
    srv.add_file("/big/b.bin", small);
    srv.add_file("/big/c.bin", read_file(out / "big.enc"));
    srv.add_file("/big/index.m3u8", "#EXTM3U\na.bin\nb.bin\n#EXT-X-KEY:METHOD=AES-128,URI=\"/aes/enc.key\",IV=0x" + iv +
                                        "\nc.bin\n#EXT-X-ENDLIST\n");
    auto h = make_download(srv.url("/big/index.m3u8"), "big.m3u8", out / "dl");
    ASSERT_TRUE(run(h)) << h->download.message;
    EXPECT_EQ(h->download.status, DownloadStatus::Complete) << h->download.message;
    EXPECT_TRUE(same_bytes(read_file(out / "dl" / "big.ts"), big + small + big));
    EXPECT_EQ(srv.requests_for("/big/a.bin").size(), 2u);
    expect_no_segment_files(h);
    // A damaged large encrypted segment is refused like a small one, and its file goes too.
    std::string damaged = read_file(out / "big.enc");
    damaged.back() ^= 0x55;
    srv.add_file("/big/d.bin", damaged);
    srv.add_file("/big/bad.m3u8",
                 "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"/aes/enc.key\",IV=0x" + iv + "\nd.bin\n#EXT-X-ENDLIST\n");
    auto bad = make_download(srv.url("/big/bad.m3u8"), "bad.m3u8", out / "dl");
    auto r = run(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Wrong key or damaged segment");
    expect_no_segment_files(bad);
}

// Symlinks to files of the user's planted at every name beside the partial file where a large
// body could be kept: nothing is written through them, none is removed, and the download is
// still exact.
TEST_F(HlsJob, SymlinksBesideThePartialFileAreNeverFollowed) {
    const std::string init = test_bytes(kBodyMemoryLimit + 1000, 11);
    std::string m3u8 = "#EXTM3U\n#EXT-X-MAP:URI=\"init.bin\"\n";
    std::string expected = init;
    srv.add_file("/sym/init.bin", init);
    for (int i = 0; i < 5; ++i) {
        const std::string body = test_bytes(kBodyMemoryLimit + 2000 + static_cast<std::size_t>(i), 12 + i);
        srv.add_file("/sym/" + std::to_string(i) + ".bin", body);
        m3u8 += std::to_string(i) + ".bin\n";
        expected += body;
    }
    srv.add_file("/sym/index.m3u8", m3u8 + "#EXT-X-ENDLIST\n");
    auto h = make_download(srv.url("/sym/index.m3u8"), "sym.m3u8", out / "dl");
    fs::create_directories(out / "dl");
    fs::create_directories(out / "user");
    const std::string part = part_file_path(h->download).string();
    std::vector<fs::path> links;
    for (std::size_t i = 0; i < kSegmentBatchSize; ++i) {
        const fs::path victim = out / "user" / ("file" + std::to_string(i));
        write_file(victim, "the user's own file " + std::to_string(i));
        links.push_back(segment_spill_path(part, i));
        fs::create_symlink(victim, links.back());
    }
    // A dangling one too: following it would make a file where the user never asked for one.
    links.push_back(part + ".s9");
    fs::create_symlink(out / "user" / "made-through-a-link", links.back());
    ASSERT_TRUE(run(h)) << h->download.message;
    ASSERT_EQ(h->download.status, DownloadStatus::Complete) << h->download.message;
    EXPECT_TRUE(same_bytes(read_file(out / "dl" / "sym.mp4"), expected));
    for (std::size_t i = 0; i < kSegmentBatchSize; ++i) {
        EXPECT_TRUE(read_file(out / "user" / ("file" + std::to_string(i))) ==
                    "the user's own file " + std::to_string(i))
            << "written through the link at " << links[i];
        EXPECT_TRUE(fs::is_symlink(links[i])) << links[i];
    }
    EXPECT_FALSE(fs::exists(out / "user" / "made-through-a-link"));
    // Nothing of the run is left beside the partial file but the planted links.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(out / "dl")) ++entries;
    EXPECT_EQ(entries, links.size() + 1);
}

// The partial name swapped while the job writes, for another file or for a symlink to one: the
// bytes go to the file the job locked, the file put in its place stays as it is, and the
// download ends in Error instead of giving a stranger the final name.
TEST_F(HlsJob, PartialNameSwappedWhileWritingEndsInError) {
    const auto segs = HlsMedia::segments(media().ts);
    ASSERT_GE(segs.size(), 2u);
    for (const auto& swap : partial_swaps(out.path())) {
        SCOPED_TRACE(swap.what);
        const std::string last = "/ts/" + segs.back();
        srv.hold(last);
        auto h = make_download(srv.url("/ts/index.m3u8"), "swap.m3u8", swap.folder);
        const fs::path part = part_file_path(h->download);
        auto job = std::async(std::launch::async, [&] { return run(h); });
        const bool asked = srv.wait_for_requests(last, 1);
        swap.apply(part);
        srv.release(last);
        auto r = job.get();
        ASSERT_TRUE(asked);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), kPartialFileReplaced);
        EXPECT_EQ(h->download.status, DownloadStatus::Error);
        EXPECT_EQ(h->download.message, kPartialFileReplaced);
        EXPECT_FALSE(h->download.hls) << "the progress recorded for the name is dropped";
        EXPECT_FALSE(fs::exists(swap.folder / "swap.ts"));
        swap.expect_untouched(part);
        srv.clear_log();
    }
}

// Stop ends a stream download at once even under a low global limit, which would otherwise
// make each segment thread sleep off its whole body.
TEST_F(HlsJob, StopEndsTheDownloadUnderALowGlobalLimit) {
    struct LimitGuard {
        ~LimitGuard() { global_speed_limit_kbps = 0; }
    } guard;
    const auto segs = HlsMedia::segments(media().ts);
    global_speed_limit_kbps = 1;
    auto h = make_download(srv.url("/ts/index.m3u8"), "limited.m3u8", out.path());
    ASSERT_TRUE(stop_after_request(h, "/ts/" + segs[0], [] { global_speed_limit_kbps = 0; }))
        << "the job slept off its debt instead of stopping";
    EXPECT_EQ(h->download.status, DownloadStatus::Stopped);
    EXPECT_EQ(h->download.message, "Stopped");
}

// Stop also ends the wait between two attempts of a failing fetch.
TEST_F(HlsJob, StopEndsTheWaitBeforeAnotherAttempt) {
    hooks.fetch_retry_waits(std::chrono::minutes(5), std::chrono::minutes(5));
    const auto segs = serve_ts_with(srv, "/busy", [&](std::size_t i) {
        FileOptions o;
        if (i == 0) o = {.fail_first = 100};
        return o;
    });
    auto h = make_download(srv.url("/busy/index.m3u8"), "busy.m3u8", out.path());
    ASSERT_TRUE(stop_after_request(h, "/busy/" + segs[0], [this] {
        hooks.fetch_retry_waits(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
    })) << "the job waited out its attempts after Stop";
    EXPECT_EQ(h->download.status, DownloadStatus::Stopped);
    EXPECT_EQ(srv.requests_for("/busy/" + segs[0]).size(), 1u);
}

// Only a whole answer becomes a segment: a 204, a page without a Location, a 206 with part of
// the body or a length that is not a number is a failed attempt, made three times, and the
// download ends in Error instead of Complete with the page written as video.
TEST_F(HlsJob, OnlyWholeAnswersBecomeSegments) {
    ScriptedAnswers srv2;
    const std::string a = test_bytes(3000, 1), b = test_bytes(71252, 2), c = test_bytes(2000, 3);
    int n = 0;
    for (const auto& k : whole_answer_cases(b)) {
        SCOPED_TRACE(k.what);
        const std::string dir = std::string(1, '/').append(std::to_string(++n));
        srv2.add(dir + "/p.m3u8", ScriptedAnswers::ok("#EXTM3U\na.ts\nb.ts\nc.ts\n#EXT-X-ENDLIST\n"));
        srv2.add(dir + "/a.ts", ScriptedAnswers::ok(a));
        srv2.add(dir + "/b.ts", {k.answer});
        srv2.add(dir + "/c.ts", ScriptedAnswers::ok(c));
        const std::string name = std::string(1, 's').append(std::to_string(n));
        auto h = make_download(srv2.url(dir + "/p.m3u8"), name + ".m3u8", out.path());
        auto r = run(h);
        if (k.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(h->download.status, DownloadStatus::Complete);
            EXPECT_TRUE(same_bytes(read_file(out / (name + ".ts")), a + b + c));
            EXPECT_EQ(srv2.requests(dir + "/b.ts"), 1u);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), k.error);
        EXPECT_EQ(h->download.status, DownloadStatus::Error);
        EXPECT_EQ(h->download.message, k.error);
        EXPECT_FALSE(fs::exists(out / (name + ".ts")));
        EXPECT_EQ(srv2.requests(dir + "/b.ts"), 3u) << "each answer is a failed attempt";
        // The partial file holds the first segment and nothing of the answer.
        EXPECT_TRUE(same_bytes(read_file(part_file_path(h->download)), a));
        EXPECT_EQ(h->download.hls->done, 1u);
    }
}

// Stop ends the download at once, whatever its fetch waits for: a segment, a playlist or a key
// whose server sends one byte now and then for as long as the client stays (never long enough
// silent for the 30 s rule). The job's end is waited for as an event; the bound only keeps a
// broken build from hanging the run.
TEST_F(HlsJob, StopEndsAFetchThatIsDripFed) {
    struct Case {
        const char* what;
        std::string drip;  // the address that drips
        std::string playlist;
    };
    const Case cases[] = {
        {"segment", "/1/b.ts", "#EXTM3U\na.ts\nb.ts\n#EXT-X-ENDLIST\n"},
        {"playlist", "/2/p.m3u8", ""},
        {"media playlist of a master playlist", "/3/media.m3u8",
         "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nmedia.m3u8\n"},
        {"key", "/4/k.key", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\"\na.ts\n#EXT-X-ENDLIST\n"},
        {"initialisation section", "/5/init.mp4", "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\na.ts\n#EXT-X-ENDLIST\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto server = std::make_unique<ScriptedAnswers>();
        ScriptedAnswers& srv2 = *server;
        const std::string dir = c.drip.substr(0, 2);
        srv2.add(dir + "/p.m3u8", ScriptedAnswers::ok(c.playlist));
        srv2.add(dir + "/a.ts", ScriptedAnswers::ok(test_bytes(1000)));
        // Documents and keys are capped far below a length a drip could announce: they drip
        // without one, as a body that ends with its connection.
        const bool document = !c.drip.ends_with(".ts") && !c.drip.ends_with(".mp4");
        srv2.add(c.drip, ScriptedAnswers::drip(document ? std::nullopt : std::optional<std::size_t>(100'000'000)));
        auto h = make_download(srv2.url(dir + "/p.m3u8"), "drip.m3u8", out.path());
        ASSERT_NO_FATAL_FAILURE(expect_stop_ends_the_drip(server, c.drip, h, [&] { (void)run(h); }));
    }
}

TEST_F(HlsJob, ErrorTable) {
    const std::string seg = HlsMedia::segments(media().ts).front();
    srv.add_file("/e/seg.ts", read_file(media().ts / seg));
    srv.add_file("/e/short.key", std::string(15, 'k'));
    srv.add_file("/e/long.key", std::string(5000, 'k'));
    srv.add_file("/e/odd.ts", std::string(1000, 'x'));
    srv.add_file("/e/binary", std::string("\x47\xff\x00", 3));
    srv.add_file("/e/page", "<html><body>hello</body></html>");
    auto playlist = [&](const std::string& name, const std::string& body) {
        srv.add_file("/e/" + name, "#EXTM3U\n" + body + "\n#EXT-X-ENDLIST\n");
        return srv.url("/e/" + name);
    };
    // written: the run wrote a segment before it failed, so its partial file stays for a resume;
    // a run that wrote nothing leaves no partial file.
    struct Case {
        const char* what;
        std::string url;
        std::string error;
        bool written = false;
    };
    const Case cases[] = {
        {"key of 15 bytes", playlist("k15.m3u8", "#EXT-X-KEY:METHOD=AES-128,URI=\"short.key\"\nseg.ts"),
         "The encryption key has an invalid size"},
        {"key over its cap", playlist("k5000.m3u8", "#EXT-X-KEY:METHOD=AES-128,URI=\"long.key\"\nseg.ts"),
         "The answer is larger than 4096 bytes"},
        {"encrypted segment of 1000 bytes",
         playlist("odd.m3u8", "#EXT-X-KEY:METHOD=AES-128,URI=\"/aes/enc.key\"\nodd.ts"),
         "Encrypted segment has an invalid size"},
        {"byte ranges", playlist("br.m3u8", "#EXT-X-BYTERANGE:1000@0\nseg.ts"),
         "Byte-range playlists are not supported"},
        {"missing segment", playlist("gone.m3u8", "seg.ts\nnone.ts"), "Server answered 404", true},
        {"not a playlist", srv.url("/e/binary"), "The playlist is not text"},
        {"web page", srv.url("/e/page"), "This address is not an HLS playlist"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto h = make_download(c.url, "e" + std::to_string(++n) + ".m3u8", out.path());
        auto r = run(h);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(h->download.status, DownloadStatus::Error);
        EXPECT_EQ(h->download.message, c.error);
        EXPECT_EQ(fs::exists(part_file_path(h->download)), c.written);
    }
}

}  // namespace
}  // namespace ostrel
