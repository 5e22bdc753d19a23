// The global and per-download limits hold on real transfers (a behaviour test with a generous
// window, not a benchmark): the rate over 5 s stays within 15% of the limit.
#include "engine/http_download.h"
#include "engine_fixture.h"

namespace ostrel::test {
namespace {

struct LimitCase {
    bool global;
    std::uint32_t kbps;
    std::uint32_t connections;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << (c.global ? "global " : "per-download ") << c.kbps << " KiB/s, " << c.connections << " connections";
}

class SpeedLimitTest : public EngineTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(SpeedLimitTest, HoldsWithinFifteenPercentOverFiveSeconds) {
    const LimitCase c = GetParam();
    const double rate = c.kbps * 1024.0;
    std::string data = test_bytes(static_cast<std::size_t>(rate * 9) + (1 << 20));
    srv.add_file("/limited.bin", data);
    auto h = make(srv.url("/limited.bin"), "limited.bin", c.connections);
    if (c.global)
        global_speed_limit_kbps = c.kbps;
    else
        h->download.speed_limit_kbps = c.kbps;
    start_download(h);
    // Leave the first second out: it holds the start-up and any burst the bucket allows.
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::uint64_t b1 = progress(h);
    auto t1 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::uint64_t b2 = progress(h);
    auto t2 = std::chrono::steady_clock::now();
    h->stop_requested = true;
    EXPECT_EQ(wait_end(h), DownloadStatus::Stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - t2, std::chrono::seconds(1));  // a stop ends the waits
    double seconds = std::chrono::duration<double>(t2 - t1).count();
    double measured = static_cast<double>(b2 - b1) / seconds;
    EXPECT_GT(measured, rate * 0.85) << "bytes " << b1 << " -> " << b2;
    EXPECT_LT(measured, rate * 1.15) << "bytes " << b1 << " -> " << b2;
    (void)t0;
}

INSTANTIATE_TEST_SUITE_P(Limits, SpeedLimitTest,
                         ::testing::Values(LimitCase{true, 16, 4}, LimitCase{false, 16, 4}, LimitCase{true, 512, 8},
                                           LimitCase{false, 512, 1}),
                         [](const auto& info) {
                             return std::string(info.param.global ? "Global" : "PerDownload") +
                                    std::to_string(info.param.kbps) + "KiB";
                         });

}  // namespace
}  // namespace ostrel::test
