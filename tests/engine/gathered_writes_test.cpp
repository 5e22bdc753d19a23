// Without a speed limit a connection gathers what arrives and writes it in larger pieces. A part's
// position must still only ever count bytes that are in the file, at their place, and no byte that
// arrived may be lost when the connection is cut, stalls or is stopped.
#include "engine/partial_file.h"
#include "engine_fixture.h"

namespace ostrel::test {
namespace {

class GatheredWritesTest : public EngineTest {
protected:
    // Every part's bytes from its start to its position are in the partial file, as served.
    void expect_parts_on_disk(const Download& d, const std::string& data) {
        std::string file = read_file(part_file_path(d));
        ASSERT_EQ(file.size(), data.size());
        for (const Part& p : d.parts) {
            ASSERT_LE(p.pos, data.size());
            EXPECT_EQ(file.compare(p.start, p.pos - p.start, data, p.start, p.pos - p.start), 0)
                << "part from " << p.start << " to " << p.pos;
        }
    }
};

// A body cut by the server: every byte before the cut is written, so the next request asks for
// exactly the rest.
TEST_F(GatheredWritesTest, CutBodyKeepsEveryByteThatArrived) {
    struct Case {
        std::size_t cut;  // inside the first gathered piece, over one piece, over several
    };
    for (Case c : {Case{70000}, Case{300001}, Case{900000}}) {
        SCOPED_TRACE(c.cut);
        std::string data = test_bytes(1 << 20, 11);
        srv.clear_log();
        srv.add_file("/cut.bin", data, {.cut_after = c.cut, .cut_times = 1});
        auto h = make_split("/cut.bin", "cut" + std::to_string(c.cut) + ".bin", data.size(), 1);
        ASSERT_EQ(run(h), DownloadStatus::Complete) << h->snapshot().message;
        EXPECT_EQ(read_file(dir / h->snapshot().file_name), data);
        EXPECT_EQ(srv.ranges_for("/cut.bin"),
                  (std::vector<std::string>{"bytes=0-1048575", "bytes=" + std::to_string(c.cut) + "-1048575"}));
    }
}

// A connection that stalls still puts what it has received into the file while it waits, so the
// progress shows it long before the connection is given up.
TEST_F(GatheredWritesTest, StalledConnectionWritesWhatArrived) {
    hooks.transfer_timeouts({2000, 60});  // no retry while the test looks
    std::string data = test_bytes(1 << 20, 12);
    srv.add_file("/stall.bin", data, {.stall_after = 300000});
    auto h = make_split("/stall.bin", "stall.bin", data.size(), 1);
    start_download(h);
    EXPECT_EQ(wait_progress(h, 300000), 300000u);
    EXPECT_EQ(srv.ranges_for("/stall.bin").size(), 1u);  // still the first request
    h->stop_requested = true;
    ASSERT_EQ(wait_end(h), DownloadStatus::Stopped);
    Download d = h->snapshot();
    EXPECT_EQ(downloaded_bytes(d), 300000u);
    expect_parts_on_disk(d, data);
}

// A slow body shows its progress as it arrives, not only when a gathered piece is full; a stop
// writes what has arrived, the positions match the file, and the download resumes from them.
TEST_F(GatheredWritesTest, SlowBodyProgressesAndStopKeepsThePositionsTrue) {
    std::string data = test_bytes(1 << 20, 13);
    srv.add_file("/slow.bin", data, {.bytes_per_second = 16 << 10});
    auto h = make_split("/slow.bin", "slow.bin", data.size(), 3);
    start_download(h);
    // The downloaded bytes as each write records them: the first count of 40000 or more.
    std::uint64_t seen = 0;
    events.on_change([&] {
        if (seen == 0 && progress(h) >= 40000) seen = progress(h);
    });
    wait_until(h, [&](const Download&) { return seen != 0; });
    events.on_change({});
    ASSERT_GE(seen, 40000u);
    // Three connections at 16 KiB/s each: bytes show a little at a time, long before any
    // connection has gathered a 128 KiB piece.
    EXPECT_LT(seen, 120000u);
    h->stop_requested = true;
    ASSERT_EQ(wait_end(h), DownloadStatus::Stopped);
    Download stopped = h->snapshot();
    EXPECT_LT(downloaded_bytes(stopped), data.size());
    expect_parts_on_disk(stopped, data);

    Download saved = stopped;
    for (auto& p : saved.parts) p.owner = 0, p.status_text.clear();
    auto again = SharedDownload::from_saved(saved);
    srv.clear_log();
    srv.add_file("/slow.bin", data);
    ASSERT_EQ(run(again), DownloadStatus::Complete) << again->snapshot().message;
    EXPECT_EQ(read_file(dir / "slow.bin"), data);
    for (const Part& p : stopped.parts) {
        if (p.pos == *p.end) continue;
        bool asked = false;
        for (auto& r : srv.ranges_for("/slow.bin")) asked |= r.starts_with("bytes=" + std::to_string(p.pos) + "-");
        EXPECT_TRUE(asked) << "no request from " << p.pos;
    }
}

}  // namespace
}  // namespace ostrel::test
