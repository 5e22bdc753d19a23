// Fault matrix: whole HTTP downloads against servers that misbehave the way real ones do.
//
// Every case ends in one of two ways and nothing else: Complete with a file byte-identical to
// the one served, or Error with the exact text the user is shown and no final file. A wrong
// file marked Complete is the one outcome no case may reach.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "engine/connection_worker.h"
#include "engine/download_job.h"
#include "engine/shared_download.h"
#include "engine/token_bucket.h"
#include "net/proxy.h"
#include "net/request.h"
#include "net/transfer.h"
#include "platform/spawn.h"
#include "reliability/loopback_server.h"
#include "support/engine_events.h"
#include "support/stall_clock.h"
#include "support/temp_dir.h"
#include "support/test_files.h"
#include "support/test_server.h"
#include "support/test_hooks.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FaultMatrix : public ::testing::Test {
protected:
    void SetUp() override {
        transfer_global_init();
        apply_proxy_config(ProxyConfig{});
        set_credentials({});
        hooks.retry_pause(20ms);
        hooks.transfer_timeouts({3000, 3600});
        global_speed_limit_kbps = 0;
    }
    void TearDown() override {
        EXPECT_TRUE(events.wait_jobs_ended()) << "a download job did not end";
        hooks.reset();
    }

    SharedDownloadPtr make(const std::string& url, const std::string& name, std::uint32_t connections) {
        Download d;
        d.id = ++next_id;
        d.url = url;
        d.file_name = name;
        d.save_dir = dir;
        d.connections = connections;
        return std::make_shared<SharedDownload>(d);
    }

    // Starts the download and waits (bounded) until its job has ended; its record then.
    Download run(const SharedDownloadPtr& h, std::chrono::seconds limit = 40s) {
        start_download(h);
        events.wait_end(*h, limit);
        return h->snapshot();
    }

    // The one acceptable good end: Complete with exactly the served bytes.
    void expect_exact(const Download& d, const std::string& served) {
        ASSERT_EQ(d.status, DownloadStatus::Complete) << d.message;
        EXPECT_TRUE(read_file(dir / d.file_name) == served) << "the completed file differs from the served one";
        EXPECT_EQ(d.message, "Download complete. Downloaded " + std::to_string(served.size()) + " Bytes Total");
    }
    // The one acceptable bad end: Error with that text and no final file.
    void expect_error(const Download& d, const std::string& text) {
        EXPECT_EQ(d.status, DownloadStatus::Error);
        EXPECT_EQ(d.message, text);
        EXPECT_FALSE(fs::exists(dir / d.file_name)) << "a file was delivered for a failed download";
    }

    test::TempDir tmp;
    fs::path dir = tmp.path();
    std::uint64_t next_id = 0;
    TestHooks hooks;
    EngineEvents events;
};

// Connections cut at offsets drawn per request; every part is cut at most four times, so the
// six attempts a part gets always suffice. Seeded, so a failure can be replayed.
TEST_F(FaultMatrix, ConnectionsCutAtRandomOffsets) {
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const std::size_t size = std::uniform_int_distribution<std::size_t>(300'000, 2'500'000)(rng);
        const std::uint32_t connections = std::uniform_int_distribution<std::uint32_t>(1, 8)(rng);
        auto body = std::make_shared<const std::string>(test_bytes(size, seed));
        std::mutex mu;
        int cuts_left = 4;
        LoopbackServer srv([&](const httplib::Request& req, httplib::Response& res) {
            std::optional<std::size_t> cut;
            {
                std::lock_guard lk(mu);
                // The probe ("bytes=0-" read for its headers) is never cut; bodies are, half the time.
                if (req.get_header_value("Range") != "bytes=0-" && cuts_left > 0 && rng() % 2 == 0) {
                    --cuts_left;
                    cut = std::uniform_int_distribution<std::size_t>(0, 200'000)(rng);
                }
            }
            serve_bytes(req, res, body, cut);
        });
        ASSERT_TRUE(srv.valid());
        auto h = make(srv.url("/cut.bin"), "cut-" + std::to_string(seed) + ".bin", connections);
        expect_exact(run(h), *body);
    }
}

TEST_F(FaultMatrix, ServerErrorBurstsThenServed) {
    TestServer srv;
    const std::string body = test_bytes(1'200'000, 7);
    // Bursts hit the parts after the first (the probe asks from byte 0 and is left alone).
    srv.add_file("/500.bin", body, {.fail_first = 4, .fail_from = 1, .fail_status = 500});
    srv.add_file("/503.bin", body, {.fail_first = 5, .fail_from = 1, .fail_status = 503});
    expect_exact(run(make(srv.url("/500.bin"), "500.bin", 4)), body);
    expect_exact(run(make(srv.url("/503.bin"), "503.bin", 4)), body);
}

TEST_F(FaultMatrix, ServerBusyForeverIsAnError) {
    TestServer srv;
    srv.add_file("/busy.bin", test_bytes(600'000), {.fail_first = 1000, .fail_status = 503});
    expect_error(run(make(srv.url("/busy.bin"), "busy.bin", 4)), "Server answered 503");
}

TEST_F(FaultMatrix, ServerThatIgnoresRange) {
    TestServer srv;
    const std::string body = test_bytes(900'000, 3);
    srv.add_file("/plain.bin", body, {.ranges = false});
    // Learnt from the probe: one connection, whole body.
    expect_exact(run(make(srv.url("/plain.bin"), "plain.bin", 8)), body);

    // A download split earlier (its partial file is there) meets a server that stopped serving
    // ranges: nothing may be written at a wrong place.
    auto h = make(srv.url("/plain.bin"), "was-split.bin", 4);
    h->download.size = body.size();
    h->download.resumable = true;
    h->download.parts.resize(2);
    h->download.parts[0].end = 450'000;
    h->download.parts[0].pos = 100'000;
    h->download.parts[1].start = h->download.parts[1].pos = 450'000;
    h->download.parts[1].end = 900'000;
    {
        std::ofstream out(part_file_path(h->download), std::ios::binary);
        out << body.substr(0, 100'000) << std::string(800'000, '\0');
    }
    expect_error(run(h), "The server does not support resume");
}

TEST_F(FaultMatrix, ServerThatAnswersAnotherRange) {
    TestServer srv;
    const std::string body = test_bytes(1'000'000, 4);
    srv.add_file("/twice.bin", body, {.wrong_content_range = true, .wrong_range_times = 2});
    srv.add_file("/always.bin", body, {.wrong_content_range = true});
    srv.add_file("/total.bin", body, {.wrong_total = true});
    expect_exact(run(make(srv.url("/twice.bin"), "twice.bin", 3)), body);
    expect_error(run(make(srv.url("/always.bin"), "always.bin", 3)),
                 "The server sent a different part of the file than was asked for");
    // The probe already believed the false total: the parts reach past the real end, and the
    // request for bytes that do not exist is refused.
    expect_error(run(make(srv.url("/total.bin"), "total.bin", 3)), "Server answered 416");
}

// The file is replaced on the server after the first body was cut: the download must not stitch
// the old beginning to the new end.
struct ChangingFile {
    std::shared_ptr<const std::string> before, after;
    std::string date_before = "Mon, 01 Dec 2025 10:00:00 GMT", date_after = "Tue, 02 Dec 2025 11:30:00 GMT";
    std::atomic<bool> changed{false};

    void handle(const httplib::Request& req, httplib::Response& res) {
        if (changed.load()) {
            res.set_header("Last-Modified", date_after);
            res.set_header("ETag", "\"after\"");
            // A client that asks "only if unchanged" gets the whole new file.
            auto if_range = req.get_header_value("If-Range");
            if (!if_range.empty() && if_range != date_after && if_range != "\"after\"") {
                httplib::Request whole = req;
                whole.headers.erase("Range");
                serve_bytes(whole, res, after);
                return;
            }
            serve_bytes(req, res, after);
            return;
        }
        res.set_header("Last-Modified", date_before);
        res.set_header("ETag", "\"before\"");
        const bool probe = req.get_header_value("Range") == "bytes=0-";
        serve_bytes(req, res, before, probe ? std::nullopt : std::optional<std::size_t>(300'000),
                    [this] { changed = true; });
    }
};

// The file is replaced on the server after the first 300,000 bytes have arrived: with another
// size, or with the same size and a new date and content. Each has one known outcome, never a
// file stitched from both versions.
TEST_F(FaultMatrix, FileChangedBetweenAttempts) {
    struct Case {
        const char* label;
        std::size_t after_size;
        const char* message;
    } cases[] = {
        {"another size", 760'000, "The file on the server has changed size"},
        {"same size, new content", 700'000, "The file on the server has changed"},
    };
    std::uint32_t seed = 11;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ChangingFile file;
        file.before = std::make_shared<const std::string>(test_bytes(700'000, seed++));
        file.after = std::make_shared<const std::string>(test_bytes(c.after_size, seed++));
        LoopbackServer srv([&](const httplib::Request& q, httplib::Response& r) { file.handle(q, r); });
        ASSERT_TRUE(srv.valid());
        Download d = run(make(srv.url("/f.bin"), "changed.bin", 1));
        ASSERT_TRUE(file.changed.load());
        expect_error(d, c.message);
    }
}

// The server's stalls are the only silence here, found whatever the machine's pace.
TEST_F(FaultMatrix, StalledBodyIsRetriedThenGivenUp) {
    TestServer srv;
    StallClock stalls(srv);
    const std::string body = test_bytes(800'000, 5);
    srv.add_file("/once.bin", body, {.stall_after = 150'000, .affect_times = 2});
    srv.add_file("/always.bin", body, {.stall_after = 0});  // headers, then silence
    expect_exact(run(make(srv.url("/once.bin"), "once.bin", 1)), body);
    Download d = run(make(srv.url("/always.bin"), "always.bin", 1), 60s);
    EXPECT_EQ(d.status, DownloadStatus::Error);
    EXPECT_EQ(d.message, "Connection failed. No data received for 3600 seconds");
    EXPECT_EQ(srv.ranges_for("/always.bin").size(), 7u);  // the probe, then the first try and 5 retries
    EXPECT_FALSE(fs::exists(dir / d.file_name));
}

TEST_F(FaultMatrix, RedirectLoop) {
    TestServer srv;
    srv.add_redirect("/a", "/b");
    srv.add_redirect("/b", "/a");
    expect_error(run(make(srv.url("/a"), "loop.bin", 4)), "Connection failed. Maximum (10) redirects followed");
    EXPECT_LE(srv.requests().size(), 11u);
}

TEST_F(FaultMatrix, UntrustedCertificateIsRefused) {
    const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
    int rc =
        platform::run_wait({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                            "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                           60s);
    ASSERT_EQ(rc, 0) << "openssl could not make a test certificate";
    auto body = std::make_shared<const std::string>(test_bytes(400'000, 9));
    LoopbackServer srv([&](const httplib::Request& q, httplib::Response& r) { serve_bytes(q, r, body); }, cert, key);
    ASSERT_TRUE(srv.valid());
    Download d = run(make(srv.url("/secret.bin", true), "secret.bin", 4));
    EXPECT_EQ(d.status, DownloadStatus::Error);
    EXPECT_TRUE(d.message.starts_with("Connection failed. ")) << d.message;
    EXPECT_EQ(srv.requests(), 0) << "a request was sent over a connection that was not trusted";
    EXPECT_FALSE(fs::exists(dir / d.file_name));
    EXPECT_FALSE(fs::exists(part_file_path(d)));
}

// A full disk, made with a file-size limit in a child process (the limit and the SIGXFSZ
// disposition stay in the child). The child reports "status|message|final file exists".
std::string download_under_size_limit(const fs::path& dir, rlim_t limit, bool known_size) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit rl{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        std::string out;
        {
            TestServer srv;
            srv.add_file("/big.bin", test_bytes(1'000'000, 6), {.ranges = known_size, .no_length = !known_size});
            Download d;
            d.id = 1;
            d.url = srv.url("/big.bin");
            d.file_name = "big.bin";
            d.save_dir = dir;
            d.connections = 4;
            auto h = std::make_shared<SharedDownload>(d);
            EngineEvents events;
            start_download(h);
            events.wait_end(*h);
            const Download s = h->snapshot();
            out = std::to_string(static_cast<int>(s.status)) + "|" + s.message + "|" +
                  (fs::exists(dir / s.file_name) ? "file" : "nofile");
        }
        (void)!::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

TEST_F(FaultMatrix, DiskThatFillsUp) {
    const std::string error = std::to_string(static_cast<int>(DownloadStatus::Error));
    // Known size: the space is taken before the first byte arrives.
    EXPECT_EQ(download_under_size_limit(dir / "a", 256 * 1024, true),
              error + "|Not enough disk space: File too large|nofile");
    // Unknown size: the file grows until a write fails.
    EXPECT_EQ(download_under_size_limit(dir / "b", 256 * 1024, false),
              error + "|Cannot write the file: File too large|nofile");
}

}  // namespace
}  // namespace ostrel::test
