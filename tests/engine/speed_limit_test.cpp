// The global and per-download limits. Their rates are checked on a virtual clock, where every
// connection is a thread and time moves only when all of them sleep off a debt, so the check is
// exact however busy the machine is. Real transfers under a limit check what does not depend on
// timing: the bytes arrive whole, and a stop ends the job.
#include <condition_variable>
#include <set>

#include "engine/http_download.h"
#include "engine_fixture.h"

namespace ostrel::test {
namespace {

using namespace std::chrono;

// Time stands still while any participant runs and jumps to the earliest wake-up once all of
// them sleep. Each participant calls leave() when it is done.
class VirtualClock {
public:
    explicit VirtualClock(int participants) : start_(next_start()), now_(start_), running_(participants) {}

    const LimiterClock& limiter() const { return limiter_; }
    double seconds() {
        std::lock_guard lk(m_);
        return duration<double>(now_ - start_).count();
    }
    void leave() {
        std::lock_guard lk(m_);
        --running_;
        advance();
    }

private:
    void sleep(steady_clock::duration d) {
        std::unique_lock lk(m_);
        const auto wake = now_ + d;
        wakes_.insert(wake);
        --running_;
        advance();
        cv_.wait(lk, [&] { return now_ >= wake; });
    }
    void advance() {
        if (running_ > 0 || wakes_.empty()) return;
        now_ = *wakes_.begin();
        while (!wakes_.empty() && *wakes_.begin() <= now_) {
            wakes_.erase(wakes_.begin());
            ++running_;
        }
        cv_.notify_all();
    }
    // Later than any time an earlier simulation of this process left in the global limiter, so
    // that each one starts from a rested global bucket.
    static steady_clock::time_point next_start() {
        static int runs = 0;
        return steady_clock::now() + hours(1000) * ++runs;
    }

    const steady_clock::time_point start_;
    std::mutex m_;
    std::condition_variable cv_;
    steady_clock::time_point now_;
    int running_;
    std::multiset<steady_clock::time_point> wakes_;
    LimiterClock limiter_{[this] {
                              std::lock_guard lk(m_);
                              return now_;
                          },
                          [this](steady_clock::duration d) { sleep(d); }};
};

struct LimitCase {
    const char* name;
    std::uint32_t global_kbps;                         // 0: none
    std::vector<std::optional<std::uint32_t>> limits;  // each download's own limit
    std::uint32_t connections;                         // per download
    std::uint32_t chunk;                               // bytes a connection receives at a time
    std::vector<double> expected_kbps;                 // per download; 0: only bounded by its own limit
    double expected_total_kbps;
};

// Five simulated seconds after the first (which holds the start and any burst a rested bucket
// allows). The bytes taken in that window differ from the rate by at most the debt the
// connections can hold at its two ends, one chunk each: the chunk sizes keep that below 1.5%.
TEST(SpeedLimit, RatesHoldOverFiveSimulatedSeconds) {
    const LimitCase cases[] = {
        {"per-download 16 KiB/s, 4 connections", 0, {16}, 4, 256, {16}, 16},
        {"per-download 512 KiB/s, 1 connection", 0, {512}, 1, 4096, {512}, 512},
        {"global 16 KiB/s, 4 connections", 16, {std::nullopt}, 4, 256, {16}, 16},
        {"global 512 KiB/s, 8 connections", 512, {std::nullopt}, 8, 4096, {512}, 512},
        {"both, the download's own is lower", 512, {16}, 4, 256, {16}, 16},
        {"both, the global one is lower", 16, {512}, 4, 256, {16}, 16},
        // A rested global bucket lends one second's worth: here it is spent by 0.6 s.
        {"two downloads share the global limit", 24, {32, 32}, 2, 128, {0, 0}, 24},
        {"two downloads, own limits only", 0, {16, 8}, 2, 128, {16, 8}, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        global_speed_limit_kbps = c.global_kbps;
        std::vector<SharedDownloadPtr> downloads;
        for (const auto& limit : c.limits) {
            Download d;
            d.speed_limit_kbps = limit;
            downloads.push_back(std::make_shared<SharedDownload>(d));
        }
        const int threads = static_cast<int>(downloads.size() * c.connections);
        VirtualClock clock(threads);
        std::vector<std::uint64_t> window_bytes(static_cast<std::size_t>(threads), 0);
        // A limiter that never makes anyone wait would stop the clock: the connections give up
        // after four times the bytes the limits allow in all.
        const auto max_chunks = static_cast<std::uint64_t>(c.expected_total_kbps * 1024.0 * 6.0 * 4.0 / c.chunk);
        std::vector<std::thread> connections;
        for (int i = 0; i < threads; ++i) {
            connections.emplace_back([&, i] {
                const auto& h = downloads[static_cast<std::size_t>(i) / c.connections];
                double t;
                for (std::uint64_t k = 0; k < max_chunks && (t = clock.seconds()) < 6.0; ++k) {
                    if (t >= 1.0) window_bytes[static_cast<std::size_t>(i)] += c.chunk;
                    account_chunk(h, c.chunk, clock.limiter());
                }
                clock.leave();
            });
        }
        for (auto& t : connections) t.join();
        global_speed_limit_kbps = 0;

        double total = 0;
        for (std::size_t d = 0; d < downloads.size(); ++d) {
            std::uint64_t bytes = 0;
            for (std::uint32_t k = 0; k < c.connections; ++k) bytes += window_bytes[d * c.connections + k];
            const double kbps = static_cast<double>(bytes) / 5.0 / 1024.0;
            total += kbps;
            if (c.expected_kbps[d] > 0) {
                EXPECT_NEAR(kbps, c.expected_kbps[d], c.expected_kbps[d] * 0.015) << "download " << d;
            }
            if (c.limits[d]) {
                EXPECT_LE(kbps, *c.limits[d] * 1.015) << "download " << d;
            }
        }
        EXPECT_NEAR(total, c.expected_total_kbps, c.expected_total_kbps * 0.015);
    }
}

struct RealCase {
    bool global;
    std::uint32_t kbps;
};

void PrintTo(const RealCase& c, std::ostream* os) {
    *os << (c.global ? "global " : "per-download ") << c.kbps << " KiB/s";
}

class SpeedLimitTest : public EngineTest, public ::testing::WithParamInterface<RealCase> {
protected:
    void limit(const SharedDownloadPtr& h, std::uint32_t kbps) {
        if (GetParam().global)
            global_speed_limit_kbps = kbps;
        else
            h->download.speed_limit_kbps = kbps;
    }
};

TEST_P(SpeedLimitTest, LimitedDownloadArrivesWhole) {
    std::string data = test_bytes(160 * 1024 + 77);
    srv.add_file("/limited.bin", data);
    auto h = make(srv.url("/limited.bin"), "limited.bin", 4);
    limit(h, GetParam().kbps);
    ASSERT_EQ(run(h), DownloadStatus::Complete) << h->snapshot().message;
    EXPECT_TRUE(read_file(dir / "limited.bin") == data);
}

// At 1 KiB/s each received chunk is a debt of many seconds: the stop must end those waits for
// the job to end.
TEST_P(SpeedLimitTest, StopUnderALowLimitEndsTheJob) {
    std::string data = test_bytes(4 << 20);
    srv.add_file("/limited.bin", data);
    auto h = make(srv.url("/limited.bin"), "limited.bin", 4);
    limit(h, 1);
    start_download(h);
    // Wait (bounded) until bytes have been taken, so the connections are in their debt.
    ASSERT_GT(wait_progress(h, 1), 0u);
    // 4 MiB at 1 KiB/s would take more than an hour: a download that got this far whole was not
    // limited.
    ASSERT_LT(progress(h), data.size());
    h->stop_requested = true;
    EXPECT_EQ(wait_end(h), DownloadStatus::Stopped);
    EXPECT_LT(progress(h), data.size());
}

INSTANTIATE_TEST_SUITE_P(Limits, SpeedLimitTest, ::testing::Values(RealCase{true, 256}, RealCase{false, 256}),
                         [](const auto& info) { return std::string(info.param.global ? "Global" : "PerDownload"); });

}  // namespace
}  // namespace ostrel::test
