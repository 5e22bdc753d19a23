// Starting downloads and choosing their transfer routine.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include "engine/http_download.h"
#include "engine/protocol_handlers.h"
#include "engine_fixture.h"
#include "support/test_hooks.h"

namespace ostrel::test {
namespace {

class JobTest : public EngineTest {
protected:
    void TearDown() override {
        install_protocol_handlers({});
        EngineTest::TearDown();
    }
};

TEST_F(JobTest, RefusesRunningAndCompleteDownloads) {
    const std::uint64_t starts = download_starts();
    for (auto s : {DownloadStatus::Connecting, DownloadStatus::Downloading, DownloadStatus::Complete}) {
        auto h = make("ftp://h/f", "f");
        h->download.status = s;
        h->download.message = "before";
        h->download.last_try = "Jan 01 00:00:00";
        h->stop_requested = true;
        start_download(h);
        Download d = h->snapshot();
        EXPECT_EQ(d.status, s);
        EXPECT_EQ(d.message, "before");
        EXPECT_EQ(d.last_try, "Jan 01 00:00:00");
        EXPECT_TRUE(h->stop_requested.load());
    }
    EXPECT_EQ(download_starts(), starts);  // a refused start is not counted
    // A start is counted once the download is Connecting (its job ends at once without an FTP
    // routine installed).
    auto h = make("ftp://h/f", "f");
    h->download.status = DownloadStatus::Error;
    EXPECT_EQ(run(h), DownloadStatus::Error);
    EXPECT_EQ(download_starts(), starts + 1);
}

TEST_F(JobTest, DispatchOrderFtpThenHlsThenDash) {
    std::atomic<int> ftp{0}, hls{0}, dash{0};
    ProtocolHandlers handlers;
    handlers.ftp = [&](const SharedDownloadPtr& h) -> std::expected<void, std::string> {
        ++ftp;
        finish_download(h, std::unexpected(std::string("ftp ran")));
        return {};
    };
    handlers.hls = [&](const SharedDownloadPtr& h) -> std::expected<void, std::string> {
        ++hls;
        std::lock_guard lk(h->download_mutex);
        h->download.status = DownloadStatus::Error;
        h->download.message = "hls ran";
        return std::unexpected(std::string("hls ran"));
    };
    handlers.dash = [&](const SharedDownloadPtr& h) {
        ++dash;
        std::lock_guard lk(h->download_mutex);
        h->download.status = DownloadStatus::Error;
        h->download.message = "dash ran";
    };
    install_protocol_handlers(handlers);

    auto f = make("ftp://h/list.m3u8", "x");  // FTP wins over HLS
    EXPECT_EQ(run(f), DownloadStatus::Error);
    EXPECT_EQ(f->snapshot().message, "ftp ran");
    auto h = make("http://h/live/index.M3U8?token=1", "x");
    EXPECT_EQ(run(h), DownloadStatus::Error);
    EXPECT_EQ(h->snapshot().message, "hls ran");
    auto m = make("https://h/manifest.mpd#t", "x");
    EXPECT_EQ(run(m), DownloadStatus::Error);
    EXPECT_EQ(m->snapshot().message, "dash ran");
    EXPECT_EQ(ftp.load(), 1);
    EXPECT_EQ(hls.load(), 1);
    EXPECT_EQ(dash.load(), 1);
}

TEST_F(JobTest, StartSetsConnectingOnceAndRestartsErrors) {
    std::atomic<int> calls{0};
    std::atomic<bool> release{false};
    ProtocolHandlers handlers;
    handlers.ftp = [&](const SharedDownloadPtr& h) -> std::expected<void, std::string> {
        ++calls;
        release.wait(false);  // the job runs until the test lets it end, however slow the machine
        finish_download(h, std::unexpected(std::string("done")));
        return {};
    };
    install_protocol_handlers(handlers);
    auto h = make("ftp://h/f", "f");
    h->download.status = DownloadStatus::Error;
    h->download.message = "old error";
    h->stop_requested = true;  // a stop before the start is forgotten
    start_download(h);
    Download d = h->snapshot();
    EXPECT_EQ(d.status, DownloadStatus::Connecting);
    EXPECT_EQ(d.message, "Connecting...");
    EXPECT_EQ(d.last_try.size(), 15u);  // "Dec 13 20:26:04"
    EXPECT_FALSE(h->stop_requested.load());
    start_download(h);  // second call finds Connecting
    release = true;
    release.notify_all();
    // The wait ends once every job started has ended: a second job would have run by then.
    EXPECT_EQ(wait_end(h), DownloadStatus::Error);
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(JobTest, MissingHandlerEndsWithAnError) {
    auto h = make("ftp://h/f", "f");
    EXPECT_EQ(run(h), DownloadStatus::Error);
    EXPECT_EQ(h->snapshot().message, "FTP downloads are not available");
}

// An exception that escapes a transfer routine ends the download with a text for the user:
// an allocation failure says "Not enough memory", never the library's "std::bad_alloc".
TEST_F(JobTest, EscapedExceptionsBecomeReadableMessages) {
    struct Case {
        std::function<void()> fail;
        std::string message;
    } cases[] = {
        {[] { throw std::bad_alloc(); }, "Unexpected failure: Not enough memory"},
        {[] { throw std::runtime_error("disk on fire"); }, "Unexpected failure: disk on fire"},
    };
    for (auto& c : cases) {
        ProtocolHandlers handlers;
        handlers.ftp = [&](const SharedDownloadPtr&) -> std::expected<void, std::string> {
            c.fail();
            return {};
        };
        install_protocol_handlers(handlers);
        auto h = make("ftp://h/f", "f");
        EXPECT_EQ(run(h), DownloadStatus::Error);
        EXPECT_EQ(h->snapshot().message, c.message);
    }
}

namespace job_end {
std::atomic<int> calls{0};
std::mutex mutex;
std::condition_variable called;
std::vector<SharedDownloadPtr> watched;
std::vector<DownloadStatus> seen;
// The hook looks at the download as the list would: its final status is already there. (It
// also tells the fixture, which waits for every job to end.)
void hook() {
    {
        std::lock_guard lk(mutex);
        ++calls;
        for (const auto& h : watched) seen.push_back(h->snapshot().status);
    }
    called.notify_all();
    EngineEvents::job_ended();
}
}  // namespace job_end

TEST_F(JobTest, EveryEndedJobCallsTheEndHookAfterItsFinalStatus) {
    ProtocolHandlers handlers;
    handlers.ftp = [&](const SharedDownloadPtr& h) -> std::expected<void, std::string> {
        finish_download(h, std::unexpected(std::string("gone")));
        return {};
    };
    handlers.dash = [&](const SharedDownloadPtr&) { throw std::runtime_error("broken manifest"); };
    install_protocol_handlers(handlers);
    job_end::calls = 0;
    TestHooks own_end;
    own_end.job_end(job_end::hook);
    struct Case {
        const char* url;
        DownloadStatus status;
    } cases[] = {{"ftp://h/f", DownloadStatus::Error}, {"https://h/manifest.mpd", DownloadStatus::Error}};
    int expected_calls = 0;
    for (const auto& c : cases) {
        auto h = make(c.url, "f");
        {
            std::lock_guard lk(job_end::mutex);
            job_end::watched = {h};
            job_end::seen.clear();
        }
        start_download(h);
        ++expected_calls;
        std::unique_lock lk(job_end::mutex);
        // The bound only keeps a broken hook from hanging the run.
        job_end::called.wait_for(lk, std::chrono::seconds(30), [&] { return job_end::calls.load() >= expected_calls; });
        ASSERT_EQ(job_end::calls.load(), expected_calls) << c.url;
        ASSERT_EQ(job_end::seen.size(), 1u) << c.url;
        EXPECT_EQ(job_end::seen[0], c.status) << c.url;
    }
    own_end.reset();
    // The job run on this thread: when it returns, its end notice has been given.
    auto h = make("ftp://h/f", "f");
    run_download_job(DownloadJob{h, true, false, false});
    EXPECT_EQ(h->snapshot().status, DownloadStatus::Error);
    EXPECT_EQ(job_end::calls.load(), expected_calls) << "a removed hook is not called";
    hooks.job_end(&EngineEvents::job_ended);  // the fixture's events see the jobs end again
}

TEST(SharedDownloadTest, FromSavedStopsRunningStates) {
    Download d;
    d.status = DownloadStatus::Downloading;
    d.parts = {Part{0, 100, 40, "", 0}};
    auto h = SharedDownload::from_saved(d);
    EXPECT_EQ(h->download.status, DownloadStatus::Stopped);
    EXPECT_EQ(h->download.parts[0].pos, 40u);
    EXPECT_FALSE(h->stop_requested.load());
    EXPECT_EQ(h->limiter.budget, 0.0);
    EXPECT_FALSE(h->limiter.last_refill);
    d.status = DownloadStatus::Error;
    EXPECT_EQ(SharedDownload::from_saved(d)->download.status, DownloadStatus::Error);
    d.status = DownloadStatus::Complete;
    EXPECT_EQ(SharedDownload::from_saved(d)->download.status, DownloadStatus::Complete);
}

TEST(LastTry, EnglishMonthAndTwoDigitFields) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ(format_last_try(1765657564), "Dec 13 20:26:04");
    EXPECT_EQ(format_last_try(0), "Jan 01 00:00:00");
}

}  // namespace
}  // namespace ostrel::test
