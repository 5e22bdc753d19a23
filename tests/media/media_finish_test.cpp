// The finish step of stream downloads: final names, outcomes and the fetch rules.
#include <gtest/gtest.h>

#include <latch>
#include <stdexcept>

#include "media/media_fetch.h"
#include "media/media_finish.h"
#include "media/segment_batch.h"
#include "model/rules.h"
#include "stream_test_fixture.h"
#include "support/test_hooks.h"

namespace ostrel {
namespace {

using namespace ostrel::test;

// The last extension is replaced ("a.b.c" gives "a.b.ts"), and a name with no extension gets one
// appended. The new extension is ".ts" when not fragmented and ".mp4" when fragmented.
TEST(MediaFinish, FinalNameTable) {
    struct Case {
        const char* name;
        bool fragmented;
        const char* out;
    };
    const Case cases[] = {
        {"clip.m3u8", false, "clip.ts"}, {"stream", false, "stream.ts"},   {"a.b.c", false, "a.b.ts"},
        {"clip.m3u8", true, "clip.mp4"}, {"movie.mpd", true, "movie.mp4"},
    };
    for (const auto& c : cases) EXPECT_EQ(media_final_name(c.name, c.fragmented), c.out) << c.name;
}

// ok chooses between a successful outcome and a "Server answered 404" error, and stop sets
// stop_requested before finishing.
struct FinishCase {
    const char* what;
    std::optional<HlsState> hls;
    bool ok;
    bool stop;
    DownloadStatus status;
    const char* message;
};

// The rows whose first two HlsState values match finish Complete, even when a stop was requested.
// They take the third value as the size and put it in the message. Mismatched values, zeros or no
// record leave the download Stopped. An error is reported as Error unless a stop was requested, in
// which case it is reported as Stopped.
TEST(MediaFinish, OutcomeTable) {
    const FinishCase cases[] = {
        {"complete", HlsState{3, 3, 1234, false}, true, false, DownloadStatus::Complete,
         "Download complete. Downloaded 1234 Bytes Total"},
        {"complete although stopped after the last segment", HlsState{3, 3, 1234, false}, true, true,
         DownloadStatus::Complete, "Download complete. Downloaded 1234 Bytes Total"},
        {"stopped between batches", HlsState{8, 4, 99, false}, true, false, DownloadStatus::Stopped, "Stopped"},
        {"no segments", HlsState{0, 0, 0, false}, true, false, DownloadStatus::Stopped, "Stopped"},
        {"no stream record", std::nullopt, true, false, DownloadStatus::Stopped, "Stopped"},
        {"error", HlsState{8, 4, 99, false}, false, false, DownloadStatus::Error, "Server answered 404"},
        {"error after a stop", HlsState{8, 4, 99, false}, false, true, DownloadStatus::Stopped, "Stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh directory, so a clip.ts renamed by an earlier case cannot push
        // this one onto a numbered name.
        TempDir dir;
        auto h = make_download("http://127.0.0.1/clip.m3u8", "clip.m3u8", dir.path());
        h->download.hls = c.hls;
        // Nonzero starting values let the test show that every outcome clears the connection count
        // and the speed.
        h->download.active_connections = 4;
        h->download.speed = 1000;
        write_file(part_file_path(h->download), "partial bytes");
        h->stop_requested = c.stop;
        // A default-constructed expected<void, ...> holds success.
        std::expected<void, std::string> outcome;
        if (!c.ok) outcome = std::unexpected(std::string("Server answered 404"));
        finish_media_download(h, outcome);
        const Download& d = h->download;
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.message, c.message);
        EXPECT_EQ(d.active_connections, 0u);
        EXPECT_EQ(d.speed, 0.0);
        // Completion means the part file is renamed to the final name, with its bytes kept. Any
        // other outcome keeps the original name, keeps the part file and leaves the download in
        // its queue.
        if (c.status == DownloadStatus::Complete) {
            EXPECT_EQ(d.file_name, "clip.ts");
            EXPECT_EQ(d.size, 1234u);
            EXPECT_FALSE(d.in_queue);
            EXPECT_EQ(read_file(dir / "clip.ts"), "partial bytes");
            EXPECT_FALSE(fs::exists(dir / "clip.m3u8.part"));
        } else {
            EXPECT_EQ(d.file_name, "clip.m3u8");
            EXPECT_TRUE(d.in_queue);
            EXPECT_FALSE(d.size);
            EXPECT_TRUE(fs::exists(dir / "clip.m3u8.part"));
        }
    }
}

// "video.mp4" and "video (2).mp4" are both taken, so the finished file becomes "video (3).mp4",
// and neither existing file is overwritten.
TEST(MediaFinish, TakenNamesGetNumbersAndNothingIsReplaced) {
    TempDir dir;
    write_file(dir / "video.mp4", "old");
    write_file(dir / "video (2).mp4", "older");
    auto h = make_download("http://127.0.0.1/video.mpd", "video.mpd", dir.path());
    h->download.hls = HlsState{2, 2, 5, true};
    write_file(part_file_path(h->download), "fresh");
    finish_media_download(h, {});
    EXPECT_EQ(h->download.status, DownloadStatus::Complete);
    EXPECT_EQ(h->download.file_name, "video (3).mp4");
    EXPECT_EQ(read_file(dir / "video.mp4"), "old");
    EXPECT_EQ(read_file(dir / "video (3).mp4"), "fresh");
}

// No part file is written here, so the rename fails and the download ends as an Error carrying the
// rename message.
TEST(MediaFinish, MissingPartialFileIsAnError) {
    TempDir dir;
    auto h = make_download("http://127.0.0.1/clip.m3u8", "clip.m3u8", dir.path());
    h->download.hls = HlsState{1, 1, 5, false};
    finish_media_download(h, {});
    EXPECT_EQ(h->download.status, DownloadStatus::Error);
    EXPECT_TRUE(h->download.message.starts_with("Cannot rename the downloaded file: ")) << h->download.message;
}

// The retry waits are cut to 10 and 20 ms so that failing fetches do not slow the suite. TearDown
// resets the hooks so later tests run with the normal waits.
class Fetch : public ::testing::Test {
protected:
    void SetUp() override { hooks.fetch_retry_waits(std::chrono::milliseconds(10), std::chrono::milliseconds(20)); }
    void TearDown() override { hooks.reset(); }
    TestHooks hooks;
    TestServer srv;
};

// fail_first = 2 makes the first two requests fail and the third succeed. A missing path is
// requested exactly three times, and the last error is the one returned.
TEST_F(Fetch, RetriesThreeTimesThenReportsTheLastError) {
    srv.add_file("/flaky", "body", {.fail_first = 2});
    auto ok = fetch_with_retries(srv.url("/flaky"), kDocumentCap);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(*ok, "body");
    auto missing = fetch_with_retries(srv.url("/none"), kDocumentCap);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Server answered 404");
    EXPECT_EQ(srv.requests_for("/none").size(), 3u);
}

// The 4096-byte cap applies whether the body has a Content-Length or arrives chunked without one.
// Going over the cap is not retried. A body of exactly 4096 bytes is accepted, so the cap is
// inclusive.
TEST_F(Fetch, BodyOverItsCapIsAnErrorNotACutBody) {
    srv.add_file("/key", std::string(5000, 'k'));
    srv.add_file("/chunked", std::string(5000, 'k'), {.ranges = false, .no_length = true});
    srv.add_file("/exact", std::string(4096, 'k'));
    for (const char* path : {"/key", "/chunked"}) {
        auto r = fetch_with_retries(srv.url(path), kKeyCap);
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error(), "The answer is larger than 4096 bytes");
        EXPECT_EQ(srv.requests_for(path).size(), 1u) << "a body over its cap is not fetched again";
    }
    auto exact = fetch_with_retries(srv.url("/exact"), kKeyCap);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->size(), 4096u);
}

TEST(SegmentBatch, ResultsInOrderAndFailuresInPlace) {
    // The first segment ends last: its result still comes first.
    std::latch others(3);
    // Segment 0 blocks until segments 1 to 3 have ended. The batch must therefore run them
    // alongside it; run one by one from index 0, the test would hang.
    auto results = run_segment_batch(4, [&](std::size_t i) -> SegmentResult {
        if (i == 0) others.wait();
        struct Ended {
            std::latch& others;
            std::size_t i;
            // The count-down sits in a destructor so that segment 1 still counts down while its
            // exception unwinds. Without it the latch would never reach zero and segment 0 would
            // wait forever.
            ~Ended() {
                if (i != 0) others.count_down();
            }
        } ended{others, i};
        if (i == 1) throw std::runtime_error("boom");
        if (i == 2) return std::unexpected(std::string("Server answered 500"));
        return SegmentBody(std::string(i + 1, 'x'));
    });
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0]->bytes(), "x");
    // The thrown exception is turned into a generic error in its own slot, while segment 2's
    // returned error is passed on word for word.
    EXPECT_EQ(results[1].error(), "A download thread failed");
    EXPECT_EQ(results[2].error(), "Server answered 500");
    EXPECT_EQ(results[3]->bytes(), "xxxx");
}

}  // namespace
}  // namespace ostrel
