// Segmented HTTP downloads against the in-process test server, faults included. Every case ends
// with the exact file and Complete, or with the error text and never a wrong file marked Complete.
#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <set>

#include "support/found_partial.h"
#include "engine/finish.h"
#include "engine/http_download.h"
#include "engine/partial_file.h"
#include "engine_fixture.h"
#include "support/stall_clock.h"

namespace ostrel::test {
namespace {

class HttpDownloadTest : public EngineTest {
protected:
    // The GET ranges the workers asked for (the probe's "bytes=0-" left out).
    std::multiset<std::string> worker_ranges(const std::string& path) {
        std::multiset<std::string> out;
        for (auto& r : srv.ranges_for(path))
            if (r != "bytes=0-") out.insert(r);
        return out;
    }

    void expect_complete(const SharedDownloadPtr& h, const std::string& content) {
        Download d = h->snapshot();
        ASSERT_EQ(d.status, DownloadStatus::Complete) << d.message;
        EXPECT_EQ(read_file(dir / d.file_name), content);
        EXPECT_EQ(d.message, "Download complete. Downloaded " + std::to_string(content.size()) + " Bytes Total");
        EXPECT_EQ(d.active_connections, 0u);
        EXPECT_FALSE(std::filesystem::exists(part_file_path(d)));
    }

    void expect_not_complete(const SharedDownloadPtr& h, const std::string& message) {
        Download d = h->snapshot();
        EXPECT_EQ(d.status, DownloadStatus::Error);
        EXPECT_EQ(d.message, message);
        EXPECT_FALSE(std::filesystem::exists(dir / d.file_name));
    }
};

TEST_F(HttpDownloadTest, SplitSeenAsRangeHeaders) {
    // Nothing here stalls: the program's own timeouts, so that a loaded machine is not taken for
    // a silent server.
    hooks.transfer_timeouts({});
    std::string a = test_bytes(614400, 1), b = test_bytes(1000003, 2);
    srv.add_file("/600k.bin", a);
    srv.add_file("/1m3.bin", b);
    auto h1 = make(srv.url("/600k.bin"), "600k.bin", 8);
    auto h2 = make(srv.url("/1m3.bin"), "1m3.bin", 3);
    start_download(h1);
    start_download(h2);
    wait_end(h1);
    wait_end(h2);
    expect_complete(h1, a);
    expect_complete(h2, b);
    // Every part's own range. Whatever the timing, the only other request is a take-over of a
    // part that had received fewer than 50 bytes: from that byte to the part's end.
    auto expect_ranges = [&](const std::string& path,
                             const std::vector<std::pair<std::uint64_t, std::uint64_t>>& parts) {
        auto range = [](std::uint64_t from, std::uint64_t end) {
            return "bytes=" + std::to_string(from) + "-" + std::to_string(end - 1);
        };
        const auto seen = worker_ranges(path);
        for (auto [start, end] : parts)
            EXPECT_TRUE(seen.contains(range(start, end))) << path << " " << range(start, end);
        for (const auto& r : seen) {
            bool known = false;
            for (auto [start, end] : parts)
                for (std::uint64_t k = 0; k < 50; ++k) known |= r == range(start + k, end);
            EXPECT_TRUE(known) << path << " " << r;
        }
    };
    expect_ranges("/600k.bin", {{0, 307200}, {307200, 614400}});
    expect_ranges("/1m3.bin", {{0, 333334}, {333334, 666668}, {666668, 1000003}});
    Download d = h1->snapshot();
    EXPECT_TRUE(d.resumable);
    EXPECT_EQ(d.size, 614400u);
    for (auto& p : d.parts) EXPECT_EQ(p.status_text, "Complete");
}

// Each answer stops after 100000 bytes and no time limit can end it within the hour: the
// download is stopped where both connections wait, at known positions.
TEST_F(HttpDownloadTest, ResumeAfterStopFromSavedPositions) {
    std::string data = test_bytes(1 << 20, 3);
    srv.add_file("/slow.bin", data, {.stall_after = 100000});
    hooks.transfer_timeouts({20000, 3600});
    auto h = make(srv.url("/slow.bin"), "slow.bin", 2);
    ASSERT_EQ(run_to_and_stop(h, 200000), DownloadStatus::Stopped);
    Download stopped = h->snapshot();
    EXPECT_EQ(stopped.message, "Stopped");
    ASSERT_EQ(stopped.parts.size(), 2u);
    std::uint64_t pos0 = stopped.parts[0].pos, pos1 = stopped.parts[1].pos;
    EXPECT_EQ(pos0, 100000u);
    EXPECT_EQ(pos1, 524288u + 100000u);

    // The file "left" on disk after a restart of the program: the saved record, run-time fields reset.
    Download saved = stopped;
    for (auto& p : saved.parts) p.owner = 0, p.status_text.clear();
    auto again = SharedDownload::from_saved(saved);
    srv.clear_log();
    srv.add_file("/slow.bin", data);  // full speed now
    EXPECT_EQ(run(again), DownloadStatus::Complete);
    expect_complete(again, data);
    auto ranges = worker_ranges("/slow.bin");
    EXPECT_EQ(srv.ranges_for("/slow.bin").size(), ranges.size());  // no new probe
    EXPECT_TRUE(ranges.count("bytes=" + std::to_string(pos0) + "-524287")) << *ranges.begin();
    EXPECT_TRUE(ranges.count("bytes=" + std::to_string(pos1) + "-1048575"));
}

TEST_F(HttpDownloadTest, RestartWithoutPartialFileStartsOver) {
    std::string data = test_bytes(600000, 4);
    srv.add_file("/f.bin", data);
    auto h = make_split("/f.bin", "f.bin", data.size(), 2);
    h->download.parts[0].pos = 1000;  // bytes that were in a partial file that is gone now
    EXPECT_EQ(run(h), DownloadStatus::Complete);
    expect_complete(h, data);
    auto ranges = worker_ranges("/f.bin");
    EXPECT_TRUE(ranges.count("bytes=0-299999"));
}

TEST_F(HttpDownloadTest, TakeOverOfAStalledNeighbour) {
    std::string data = test_bytes(600000, 5);
    // The first request for the second half stalls; the one after it is served.
    srv.add_file("/t.bin", data, {.stall_after = 0, .affect_from = 300000, .affect_times = 1});
    auto h = make_split("/t.bin", "t.bin", data.size(), 2);
    // The stall is found only once the first half is done: the neighbour's take-over comes first.
    StallClock stalls(srv, [&] {
        std::lock_guard lk(h->download_mutex);
        return part_complete(h->download.parts[0]);
    });
    EXPECT_EQ(run(h), DownloadStatus::Complete);
    expect_complete(h, data);
    // The stalled request and the take-over at least. On a busy machine the take-over can be the
    // first request for the second half, so it is the one that stalls and is retried; the late
    // first worker then finds its part taken and leaves.
    auto ranges = worker_ranges("/t.bin");
    EXPECT_GE(ranges.count("bytes=300000-599999"), 2u);
    Download d = h->snapshot();
    ASSERT_EQ(d.parts.size(), 2u);
    // The worker that finished the first half finished the second one too.
    EXPECT_NE(d.parts[0].owner, 0u);
    EXPECT_EQ(d.parts[1].owner, d.parts[0].owner);
}

TEST_F(HttpDownloadTest, ReSplitOfTheLargestRemainingPart) {
    std::string data = test_bytes(2 << 20, 6);
    const std::uint64_t half = 1 << 20;
    // The second half was begun in an earlier run (100 bytes: too many to be taken over), and its
    // request now stalls after 64 KiB until a range further on is asked for. So when the first
    // part is done the second has far more than 512 KiB left, whatever the timing, and the first
    // worker splits it; the split's request lets the stalled body go on. (Should the second
    // worker ask only after the split, its range is already behind a later one and never stalls.)
    srv.add_file("/s.bin", data,
                 {.stall_after = 65536,
                  .stall_until_later_range = true,
                  .affect_from = half + 100,
                  .affect_until = half + 101,
                  .affect_times = 1});
    hooks.transfer_timeouts({20000, 120});  // the stall ends with the split, not with a timeout
    auto h = make_split("/s.bin", "s.bin", data.size(), 2);
    ASSERT_EQ(h->download.parts.size(), 2u);
    h->download.parts[1].pos += 100;
    std::string partial(data.size(), '\0');
    partial.replace(half, 100, data.substr(half, 100));
    write_own_partial_file(h->download, partial);
    EXPECT_EQ(run(h), DownloadStatus::Complete);
    expect_complete(h, data);
    Download d = h->snapshot();
    ASSERT_EQ(d.parts.size(), 3u);
    // The new part is the upper half of the second one, asked for by its own range.
    EXPECT_EQ(d.parts[2].start, *d.parts[1].end);
    EXPECT_EQ(d.parts[2].end, data.size());
    // Split in the middle of what was left: the stalled part had 100 to 100 + 64 KiB bytes then.
    EXPECT_GE(d.parts[2].start, (half + 100 + data.size()) / 2);
    EXPECT_LE(d.parts[2].start, (half + 100 + 65536 + data.size()) / 2);
    EXPECT_TRUE(worker_ranges("/s.bin").contains("bytes=" + std::to_string(d.parts[2].start) + "-2097151"));
    // Parts never overlap and cover the file.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    for (auto& p : d.parts) spans.emplace_back(p.start, *p.end);
    std::sort(spans.begin(), spans.end());
    std::uint64_t at = 0;
    for (auto& [s, e] : spans) {
        EXPECT_EQ(s, at);
        at = e;
    }
    EXPECT_EQ(at, data.size());
}

// The program keeps the partial name of a finished download until its list is saved. A crash
// before that leaves a list that says "running, every byte here": the next start takes the same
// final file again, fetches nothing, never truncates it and never makes a numbered copy.
TEST_F(HttpDownloadTest, FinishCutShortIsTakenUpAgain) {
    struct Case {
        bool resumable;
        bool name_taken;  // an unrelated file already had the name
        const char* final_name;
    } cases[] = {{true, false, "cut.bin"}, {false, false, "cut.bin"}, {true, true, "cut (2).bin"}};
    keep_partial_until_saved = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.final_name + std::string(c.resumable ? " resumable" : " not resumable"));
        std::string data = test_bytes(300000, 12);
        srv.add_file("/cut.bin", data, {.ranges = c.resumable});
        if (c.name_taken) std::ofstream(dir / "cut.bin") << "someone else's";
        auto h = make(srv.url("/cut.bin"), "cut.bin", 2);
        ASSERT_EQ(run(h), DownloadStatus::Complete);
        Download done = h->snapshot();
        EXPECT_EQ(done.file_name, c.final_name);
        const std::filesystem::path partial = dir / "cut.bin.part";
        ASSERT_TRUE(h->partial_left);
        EXPECT_EQ(*h->partial_left, partial);
        EXPECT_TRUE(read_file(partial) == data);  // a second name of the same file

        // What the list on disk still says: the record before the finish step.
        Download saved = done;
        saved.file_name = "cut.bin";
        saved.status = DownloadStatus::Downloading;
        for (auto& p : saved.parts) p.owner = 0, p.status_text.clear();
        auto again = SharedDownload::from_saved(saved);
        srv.clear_log();
        ASSERT_EQ(run(again), DownloadStatus::Complete);
        Download d = again->snapshot();
        EXPECT_EQ(d.file_name, c.final_name);
        EXPECT_TRUE(read_file(dir / c.final_name) == data);
        EXPECT_TRUE(srv.requests_for("/cut.bin").empty());
        if (c.name_taken) {
            EXPECT_EQ(read_file(dir / "cut.bin"), "someone else's");
        }
        EXPECT_FALSE(
            std::filesystem::exists(dir / (std::string(c.final_name) == "cut.bin" ? "cut (2).bin" : "cut (3).bin")));

        // Once the list is saved the partial name goes (found from the final name alone, as after
        // a restart); the final file stays.
        EXPECT_TRUE(remove_finished_partial(d));
        EXPECT_FALSE(std::filesystem::exists(partial));
        EXPECT_TRUE(read_file(dir / c.final_name) == data);
        for (auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove(e.path());
    }
    keep_partial_until_saved = false;
}

TEST_F(HttpDownloadTest, FinishedPartialOnlyRemovedWhenItIsTheFinalFile) {
    Download d;
    d.file_name = "f.bin";
    d.save_dir = dir;
    d.status = DownloadStatus::Complete;
    std::ofstream(dir / "f.bin") << "final";
    std::ofstream(part_file_path(d)) << "another file under the partial name";
    EXPECT_FALSE(remove_finished_partial(d));
    EXPECT_TRUE(std::filesystem::exists(part_file_path(d)));
    std::filesystem::remove(part_file_path(d));
    std::filesystem::create_hard_link(dir / "f.bin", part_file_path(d));
    d.status = DownloadStatus::Stopped;  // only a Complete record's partial name is removed
    EXPECT_FALSE(remove_finished_partial(d));
    d.status = DownloadStatus::Complete;
    EXPECT_TRUE(remove_finished_partial(d));
    EXPECT_FALSE(std::filesystem::exists(part_file_path(d)));
    EXPECT_EQ(read_file(dir / "f.bin"), "final");
}

// At start-up the whole list is cleaned in one go; only a finished download's partial name that is
// a second name of its final file goes, whichever way the folders look.
TEST_F(HttpDownloadTest, FinishedPartialsOfAWholeListAtStartUp) {
    const std::filesystem::path temp = dir / "temp";
    std::filesystem::create_directory(temp);
    struct Case {
        const char* file_name;
        DownloadStatus status;
        bool in_temp;              // the partial file lives in a partial-file folder
        const char* partial_name;  // made beside the final file (nullptr: none)
        bool linked;               // the partial name is a second name of the final file
        bool removed;
    } cases[] = {
        {"a.bin", DownloadStatus::Complete, false, "a.bin.part", true, true},
        {"b (2).bin", DownloadStatus::Complete, false, "b.bin.part", true, true},
        {"c.bin", DownloadStatus::Complete, false, "c.bin.part", false, false},
        {"d.bin", DownloadStatus::Stopped, false, "d.bin.part", true, false},
        {"e.bin", DownloadStatus::Complete, true, "5-e.bin.part", true, true},
        {"f.bin", DownloadStatus::Complete, false, nullptr, false, false},
    };
    std::vector<SharedDownloadPtr> list;
    std::uint64_t id = 1;
    for (const auto& c : cases) {
        Download d;
        d.id = id++;
        d.file_name = c.file_name;
        d.save_dir = dir;
        if (c.in_temp) d.temp_dir = temp;
        d.status = c.status;
        std::ofstream(dir / c.file_name) << c.file_name;
        if (c.partial_name) {
            const std::filesystem::path partial = (c.in_temp ? temp : dir) / c.partial_name;
            if (c.linked)
                std::filesystem::create_hard_link(dir / c.file_name, partial);
            else
                std::ofstream(partial) << "another file";
        }
        list.push_back(SharedDownload::from_saved(d));
    }
    // A download whose folder is gone is passed over.
    Download gone;
    gone.id = id++;
    gone.file_name = "g.bin";
    gone.save_dir = dir / "gone";
    gone.status = DownloadStatus::Complete;
    list.push_back(SharedDownload::from_saved(gone));

    remove_finished_partials(list);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_name);
        EXPECT_EQ(read_file(dir / c.file_name), c.file_name);
        if (c.partial_name) {
            EXPECT_EQ(std::filesystem::exists((c.in_temp ? temp : dir) / c.partial_name), !c.removed);
        }
    }
}

TEST_F(HttpDownloadTest, CutBodyIsResumedFromTheNewPosition) {
    std::string data = test_bytes(400000, 7);
    srv.add_file("/cut.bin", data, {.cut_after = 100000, .cut_times = 1});
    auto h = make_split("/cut.bin", "cut.bin", data.size(), 1);
    EXPECT_EQ(run(h), DownloadStatus::Complete);
    expect_complete(h, data);
    auto ranges = srv.ranges_for("/cut.bin");
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0], "bytes=0-399999");
    EXPECT_TRUE(ranges[1].starts_with("bytes=") && ranges[1] != ranges[0]) << ranges[1];
}

TEST_F(HttpDownloadTest, CutBodyWithoutResumeStartsOver) {
    std::string data = test_bytes(300000, 8);
    srv.add_file("/nr.bin", data, {.ranges = false, .cut_after = 100000, .cut_times = 1});
    auto h = make(srv.url("/nr.bin"), "nr.bin");
    h->download.size = data.size();
    h->download.parts = split_into_parts(data.size(), false, 8);
    EXPECT_EQ(run(h), DownloadStatus::Complete);
    expect_complete(h, data);
    Download d = h->snapshot();
    EXPECT_FALSE(d.resumable);
    ASSERT_EQ(d.parts.size(), 1u);
    auto ranges = srv.ranges_for("/nr.bin");
    EXPECT_EQ(ranges, (std::vector<std::string>{"", ""}));  // the cut attempt and the full one
}

TEST_F(HttpDownloadTest, ServerBusyThenServed) {
    std::string data = test_bytes(300000, 9);
    srv.add_file("/busy.bin", data, {.fail_first = 2});
    auto h = make_split("/busy.bin", "busy.bin", data.size(), 1);
    EXPECT_EQ(run(h), DownloadStatus::Complete);
    expect_complete(h, data);
    EXPECT_EQ(srv.requests_for("/busy.bin").size(), 3u);
}

TEST_F(HttpDownloadTest, ServerBusyForeverGivesUpAfterSixAttempts) {
    srv.add_file("/down.bin", test_bytes(300000), {.fail_first = 1000});
    auto h = make_split("/down.bin", "down.bin", 300000, 1);
    EXPECT_EQ(run(h), DownloadStatus::Error);
    expect_not_complete(h, "Server answered 503");
    EXPECT_EQ(srv.requests_for("/down.bin").size(), 6u);
    EXPECT_EQ(h->snapshot().parts[0].status_text, "Server answered 503");
}

// A download that fails before its first byte leaves no partial file behind; one that got
// bytes keeps them for a later resume.
TEST_F(HttpDownloadTest, AFailureBeforeTheFirstByteTakesItsPartialFileAlong) {
    srv.add_file("/never.bin", test_bytes(300000), {.fail_first = 1000});
    auto never = make_split("/never.bin", "never.bin", 300000, 2);
    EXPECT_EQ(run(never), DownloadStatus::Error);
    expect_not_complete(never, "Server answered 503");
    EXPECT_FALSE(std::filesystem::exists(part_file_path(never->snapshot())));
    // Started again, it makes its partial file anew.
    srv.add_file("/never.bin", test_bytes(300000));
    EXPECT_EQ(run(never), DownloadStatus::Complete);
    expect_complete(never, test_bytes(300000));

    std::string data = test_bytes(300000, 21);
    srv.add_file("/half.bin", data, {.fail_first = 1000, .fail_from = 1, .cut_after = 150000, .cut_times = 1});
    auto half = make_split("/half.bin", "half.bin", data.size(), 1);
    EXPECT_EQ(run(half), DownloadStatus::Error);
    Download d = half->snapshot();
    EXPECT_GT(downloaded_bytes(d), 0u);
    EXPECT_TRUE(std::filesystem::exists(part_file_path(d)));
}

TEST_F(HttpDownloadTest, RangesAreAskedOnlyOfTheSameFile) {
    std::string data = test_bytes(300000, 18);
    const std::string date = "Mon, 01 Dec 2025 10:00:00 GMT";
    srv.add_file("/dated.bin", data, {.headers = {{"Last-Modified", date}}});
    auto h = make(srv.url("/dated.bin"), "dated.bin", 1);
    EXPECT_EQ(run(h), DownloadStatus::Complete);
    expect_complete(h, data);
    EXPECT_EQ(h->snapshot().server_date, date);
    for (auto& r : srv.requests_for("/dated.bin")) {
        if (r.header("Range").value_or("") != "bytes=0-") {
            EXPECT_EQ(r.header("If-Range").value_or(""), date);
        }
    }
}

// The saved date and the date of the ranged answers in two of the forms HTTP allows: one
// instant is the same file, a second later is another one.
TEST_F(HttpDownloadTest, DatesInAnotherFormNameTheSameInstant) {
    const char* forms[] = {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994"};
    const char* later[] = {"Sun, 06 Nov 1994 08:49:38 GMT", "Sunday, 06-Nov-94 08:49:38 GMT",
                           "Sun Nov  6 08:49:38 1994"};
    const std::string data = test_bytes(300000, 19);
    int round = 0;
    for (const char* saved : forms)
        for (int answer = 0; answer < 3; ++answer)
            for (bool changed : {false, true}) {
                const char* date = changed ? later[answer] : forms[answer];
                SCOPED_TRACE(std::string(saved) + " / " + date);
                const std::string path = "/d" + std::to_string(++round) + ".bin";
                srv.add_file(path, data, {.range_headers = {{"Last-Modified", date}}, .ignore_if_range = true});
                auto h = make_split(path, path.substr(1), data.size(), 1);
                h->download.server_date = saved;
                if (changed) {
                    EXPECT_EQ(run(h), DownloadStatus::Error);
                    expect_not_complete(h, "The file on the server has changed");
                } else {
                    EXPECT_EQ(run(h), DownloadStatus::Complete);
                    expect_complete(h, data);
                }
            }
}

TEST_F(HttpDownloadTest, ServerWithoutRangeSupport) {
    std::string data = test_bytes(700000, 10);
    srv.add_file("/plain.bin", data, {.ranges = false});
    auto h = make(srv.url("/plain.bin"), "plain.bin", 8);
    EXPECT_EQ(run(h), DownloadStatus::Complete);
    expect_complete(h, data);
    auto reqs = srv.requests_for("/plain.bin");
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].header("Range").value_or(""), "bytes=0-");  // the probe
    EXPECT_FALSE(reqs[1].header("Range"));                        // the single worker

    // A download saved as resumable meets a server that no longer serves ranges.
    auto r = make_split("/plain.bin", "again.bin", data.size(), 2);
    EXPECT_EQ(run(r), DownloadStatus::Error);
    expect_not_complete(r, "The server does not support resume");
}

TEST_F(HttpDownloadTest, WrongContentRangeIsRetriedNeverWritten) {
    std::string data = test_bytes(300000, 11);
    srv.add_file("/wr.bin", data, {.wrong_content_range = true, .wrong_range_times = 1});
    auto h = make_split("/wr.bin", "wr.bin", data.size(), 1);
    EXPECT_EQ(run(h), DownloadStatus::Complete);
    expect_complete(h, data);
    EXPECT_EQ(srv.requests_for("/wr.bin").size(), 2u);

    srv.add_file("/always.bin", data, {.wrong_content_range = true});
    auto bad = make_split("/always.bin", "always.bin", data.size(), 1);
    EXPECT_EQ(run(bad), DownloadStatus::Error);
    expect_not_complete(bad, "The server sent a different part of the file than was asked for");

    srv.add_file("/total.bin", data, {.wrong_total = true});
    auto total = make_split("/total.bin", "total.bin", data.size(), 1);
    EXPECT_EQ(run(total), DownloadStatus::Error);
    expect_not_complete(total, "The file on the server has changed size");
}

TEST_F(HttpDownloadTest, RedirectDropsLoginAndCookieKeepsReferer) {
    std::string data = test_bytes(300000, 12);
    srv.add_file("/real.bin", data);
    srv.add_redirect("/link", "/real.bin");
    Credential c;
    c.pattern = srv.base();
    c.user = "user";
    c.password = "pw";
    set_credentials({c});
    remember_browser_headers(srv.url("/link"), {"http://page.example/", "session=abc", ""});
    auto h = make(srv.url("/link"), "real.bin", 4);
    EXPECT_EQ(run(h), DownloadStatus::Complete);
    expect_complete(h, data);
    for (auto& r : srv.requests_for("/link")) {
        EXPECT_EQ(r.header("Authorization").value_or(""), "Basic dXNlcjpwdw==");
        EXPECT_EQ(r.header("Cookie").value_or(""), "session=abc");
    }
    auto real = srv.requests_for("/real.bin");
    ASSERT_GE(real.size(), 2u);
    for (auto& r : real) {
        EXPECT_FALSE(r.header("Authorization"));
        EXPECT_FALSE(r.header("Cookie"));
        EXPECT_EQ(r.header("Referer").value_or(""), "http://page.example/");
    }
}

TEST_F(HttpDownloadTest, LoginRequiredServer) {
    std::string data = test_bytes(1000, 13);
    srv.add_file("/private.bin", data, {.basic_auth = "user:pw"});
    auto denied = make(srv.url("/private.bin"), "private.bin");
    EXPECT_EQ(run(denied), DownloadStatus::Error);
    expect_not_complete(denied, "Server answered 401");
    Credential c;
    c.pattern = srv.url("/private.bin");
    c.user = "user";
    c.password = "pw";
    set_credentials({c});
    auto h = make(srv.url("/private.bin"), "private.bin");
    EXPECT_EQ(run(h), DownloadStatus::Complete);
    expect_complete(h, data);
}

TEST_F(HttpDownloadTest, EmptyAndUnknownSizeFiles) {
    srv.add_file("/empty.bin", "");
    auto e = make(srv.url("/empty.bin"), "empty.bin");
    EXPECT_EQ(run(e), DownloadStatus::Complete);
    expect_complete(e, "");

    std::string data = test_bytes(200000, 14);
    srv.add_file("/chunked.bin", data, {.ranges = false, .no_length = true});
    auto u = make(srv.url("/chunked.bin"), "chunked.bin");
    EXPECT_EQ(run(u), DownloadStatus::Complete);
    expect_complete(u, data);
    EXPECT_EQ(u->snapshot().size, data.size());

    // A cut body of unknown length is never taken for the whole file.
    srv.add_file("/cutchunked.bin", data, {.ranges = false, .cut_after = 50000, .no_length = true});
    auto c = make(srv.url("/cutchunked.bin"), "cutchunked.bin");
    EXPECT_EQ(run(c), DownloadStatus::Error);
    expect_not_complete(c, "Connection has been closed by the server.");
}

TEST_F(HttpDownloadTest, PartialFileHeldByAnotherDownload) {
    std::string data = test_bytes(300000, 15);
    srv.add_file("/same.bin", data);
    auto h = make(srv.url("/same.bin"), "same.bin");
    auto held = test::held_by_another_download(part_file_path(h->download), h->download.id + 1, "someone else's bytes");
    ASSERT_TRUE(held);
    EXPECT_EQ(run(h), DownloadStatus::Error);
    expect_not_complete(h, kPartialFileInUse);
    EXPECT_EQ(read_file(part_file_path(h->download)), "someone else's bytes");
}

TEST_F(HttpDownloadTest, FolderThatCannotBeCreated) {
    std::ofstream(dir / "file") << "x";
    srv.add_file("/f.bin", "abc");
    auto h = make(srv.url("/f.bin"), "f.bin");
    h->download.save_dir = dir / "file" / "sub";
    EXPECT_EQ(run(h), DownloadStatus::Error);
    EXPECT_TRUE(h->snapshot().message.starts_with("Cannot create folder: ")) << h->snapshot().message;
}

TEST_F(HttpDownloadTest, ProbeFailureAndMissingFile) {
    auto h = make(srv.url("/missing.bin"), "missing.bin");
    EXPECT_EQ(run(h), DownloadStatus::Error);
    expect_not_complete(h, "Server answered 404");
    auto r = make("http://127.0.0.1:1/x.bin", "x.bin");
    EXPECT_EQ(run(r), DownloadStatus::Error);
    EXPECT_TRUE(r->snapshot().message.starts_with("Connection failed. "));
}

TEST_F(HttpDownloadTest, GivingUpWhileOthersRunLeavesThePartForThem) {
    std::string data = test_bytes(1 << 20, 16);
    // The second half fails six times in a row. The first half stops after 100000 bytes until
    // the test lets it go on (and no time limit ends it within the hour), so it is still running
    // when the second one gives up, however fast or slow the machine.
    srv.add_file("/g.bin", data,
                 {.fail_first = 6,
                  .fail_from = 512 << 10,
                  .stall_after = 100000,
                  .stall_until_released = true,
                  .affect_until = 1});
    hooks.transfer_timeouts({20000, 3600});
    auto h = make_split("/g.bin", "g.bin", data.size(), 2);
    start_download(h);
    ASSERT_TRUE(wait_until(h, [](const Download& d) {
        return d.parts.size() > 1 && d.parts[1].status_text == "Connection closed: Server answered 503";
    })) << h->snapshot().message;
    EXPECT_EQ(h->snapshot().status, DownloadStatus::Downloading);
    srv.release("/g.bin");
    EXPECT_EQ(wait_end(h), DownloadStatus::Complete);
    expect_complete(h, data);
    EXPECT_EQ(srv.ranges_for("/g.bin").size(), 1u + 6u + 1u);
}

// Workers whose work throws (here the notice of every change throws while the fault is on):
// each fails like a connection that gives up, its part let go and not counted as running, and
// the download ends in Error, not Stopped as if the user had asked. Resume finishes it exactly.
TEST_F(HttpDownloadTest, WorkersThatThrowFailTheDownloadAndResumeFinishesIt) {
    const std::string data = test_bytes(2000000, 20);
    srv.add_file("/throws.bin", data);
    std::atomic<bool> fault{false};
    events.on_change([&] {
        if (fault.load()) throw std::runtime_error("test fault");
    });
    for (std::uint32_t connections : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(connections) + " connections");
        auto h = make_split("/throws.bin", "throws" + std::to_string(connections) + ".bin", data.size(), connections);
        fault = true;
        EXPECT_EQ(run(h), DownloadStatus::Error);
        fault = false;
        Download d = h->snapshot();
        EXPECT_EQ(d.message, "Unexpected failure: test fault");
        EXPECT_EQ(d.active_connections, 0u);
        EXPECT_GT(downloaded_bytes(d), 0u);
        EXPECT_LT(downloaded_bytes(d), data.size());
        for (const Part& p : d.parts) {
            EXPECT_EQ(p.owner, 0u);
            if (!part_complete(p)) {
                EXPECT_EQ(p.status_text, "Unexpected failure: test fault");
            }
        }
        EXPECT_EQ(run(h), DownloadStatus::Complete);
        expect_complete(h, data);
    }
    events.on_change(nullptr);
}

// The pause is an hour: the job can only end if the stop cuts it short.
TEST_F(HttpDownloadTest, StopDuringRetryPauseEndsItWithoutError) {
    hooks.retry_pause(std::chrono::hours(1));
    srv.add_file("/x.bin", "abc", {.fail_first = 1000});
    auto h = make_split("/x.bin", "x.bin", 3, 1);
    start_download(h);
    ASSERT_TRUE(wait_until(h, [](const Download& d) {
        return d.parts[0].status_text == "Connection failed, restarting...";
    })) << h->snapshot().parts[0].status_text;
    h->stop_requested = true;
    EXPECT_EQ(wait_end(h), DownloadStatus::Stopped);
    EXPECT_EQ(h->snapshot().message, "Stopped");
}

TEST_F(HttpDownloadTest, SegmentsGoThroughTheChosenProxy) {
    std::string data = test_bytes(600000, 17);
    TestServer proxy;
    proxy.add_file("/p.bin", data);
    ProxyConfig cfg;
    cfg.mode = ProxyMode::Manual;
    cfg.host = "127.0.0.1";
    cfg.port = std::to_string(proxy.port());
    cfg.user = "pu";
    cfg.password = "pp";
    apply_proxy_config(cfg);
    auto h = make(srv.url("/p.bin"), "p.bin", 2);
    EXPECT_EQ(run(h), DownloadStatus::Complete);
    apply_proxy_config(ProxyConfig{});
    expect_complete(h, data);
    EXPECT_TRUE(srv.requests().empty());
    auto seen = proxy.requests_for("/p.bin");
    ASSERT_GE(seen.size(), 3u);  // the probe and one request per part
    for (auto& r : seen) EXPECT_EQ(r.header("Proxy-Authorization").value_or(""), "Basic cHU6cHA=");
}

TEST_F(HttpDownloadTest, AllPartsAlreadyCompleteFinishesAtOnce) {
    auto h = make(srv.url("/never.bin"), "done.bin");
    h->download.size = 3;
    h->download.resumable = true;
    h->download.parts = {Part{0, 3, 3, "", 0}};
    write_own_partial_file(h->download, "abc");
    EXPECT_EQ(run(h), DownloadStatus::Complete);
    expect_complete(h, "abc");
    EXPECT_TRUE(srv.requests().empty());
}

}  // namespace
}  // namespace ostrel::test
