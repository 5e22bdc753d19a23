// Crash safety of the whole program: a download is killed with SIGKILL at chosen moments (in
// the middle of its transfer and around its finish step) and resumed by starting the program
// again. The download sits in the main queue, whose start time comes up a few seconds after
// each start: the program is given a time zone that puts its local clock just before that
// minute. After every kill the state file must still read, and the next run must never ask the
// server again for bytes the state file says it has; in the end there is one file, byte for byte
// the one served.
#include <signal.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <set>

#include "e2e/program_runner.h"
#include "support/test_server.h"

namespace ostrel::e2e {
namespace {

constexpr int kStartMinute = 12 * 60;  // the queue starts at 12:00 local time

// A TZ value under which the local time of day is now `seconds_before` seconds short of the
// queue's start minute.
std::string zone_just_before_start(int seconds_before) {
    const long now = static_cast<long>(std::time(nullptr));
    const long utc = now % 86400;
    long shift = (kStartMinute * 60L - seconds_before) - utc;  // local = utc + shift
    shift = ((shift % 86400) + 86400) % 86400;
    if (shift >= 43200) shift -= 86400;
    const long off = -shift;  // POSIX zones count west of Greenwich as positive
    const long a = off < 0 ? -off : off;
    char buf[64];
    std::snprintf(buf, sizeof buf, "TZ=RLT%c%02ld:%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, a / 60 % 60, a % 60);
    return buf;
}

struct Range {
    std::uint64_t from = 0, to = 0;  // [from, to)
};

// The byte ranges a saved download already holds.
std::vector<Range> held_ranges(const Download& d) {
    std::vector<Range> out;
    for (const auto& p : d.parts)
        if (p.pos > p.start) out.push_back({p.start, p.pos});
    return out;
}

std::optional<std::uint64_t> range_start(const std::string& header) {
    if (header.rfind("bytes=", 0) != 0) return std::nullopt;
    try {
        return std::stoull(header.substr(6));
    } catch (...) {
        return std::nullopt;
    }
}

struct Kill {
    // None: during the transfer, at a random moment. Else the point of the finish step the
    // program is made to stop at before it is killed (see finish_pause_hook.cpp):
    // "start" (no final name yet), "named" (the final name made, the list not Complete),
    // "complete" (Complete in memory, never saved).
    const char* finish_point = nullptr;
};

class CrashResume : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("TZ");  // the program gets its own
        // The build of the program whose finish step can be held at a point (finish_pause_hook.cpp).
        run.use_program(std::string(OSTREL_BINARY_DIR) + "/ostrel_finish_pause");
        downloads = run.root() / "dl";
        body = test::test_bytes(3 * 1024 * 1024, 77);
        // Four connections of 96 KiB/s each: about eight seconds of transfer in all.
        server.add_file("/big.bin", body, {.bytes_per_second = 96 * 1024});
        SavedState st;
        st.settings.show_start_dialog = false;
        st.settings.watch_clipboard = false;
        st.settings.base_dir = downloads;
        st.settings.start_at_enabled = true;
        st.settings.start_at = "12:00";
        st.settings.max_at_once = 4;
        Download d;
        d.id = 1;
        d.url = server.url("/big.bin");
        d.file_name = "big.bin";
        d.save_dir = downloads;
        d.connections = 4;
        d.in_queue = true;
        d.queue_id = 0;
        d.status = DownloadStatus::Stopped;
        st.downloads.push_back(d);
        st.next_id = 2;
        ASSERT_TRUE(save_state_file(run.state_path(), st).has_value());
    }

    // The saved download, when the state file reads; a failure is recorded when it does not.
    std::optional<Download> saved() {
        auto text = read_file(run.state_path());
        last_state = text;
        auto st = deserialize_saved_state(text);
        if (!st) {
            ADD_FAILURE() << "the state file does not read: " << st.error();
            return std::nullopt;
        }
        // Only our download counts (a stray request to the bridge's port may add others).
        std::optional<Download> ours;
        for (const auto& d : st->downloads)
            if (d.url == server.url("/big.bin")) {
                EXPECT_FALSE(ours) << "the download is in the state file twice";
                ours = d;
            }
        if (!ours) ADD_FAILURE() << "the download is missing from the state file:\n" << text;
        return ours;
    }

    // Starts the program so that the queue's minute comes up a few seconds later, and waits
    // until the queue has started the download. A slow start-up can miss that minute (the
    // minute the program starts in is never acted on): then it is ended and started again with
    // more time to spare.
    // With a finish point, the program stops there (it may then ask the server nothing: every
    // byte may already be saved), and the file it creates on the way says it has started.
    bool start(const char* finish_point = nullptr) {
        std::vector<std::string> env;
        if (finish_point)
            env = {std::string("OSTREL_TEST_FINISH_PAUSE=") + finish_point,
                   "OSTREL_TEST_FINISH_READY=" + ready_file().string()};
        for (int seconds_before : {3, 8, 15}) {
            server.clear_log();
            std::error_code ec;
            fs::remove(ready_file(), ec);
            env.push_back(zone_just_before_start(seconds_before));
            run.start({}, env);
            env.pop_back();
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds_before + 10);
            while (std::chrono::steady_clock::now() < until) {
                if (server.wait_for_requests("/big.bin", 1, 250ms) || (finish_point && fs::exists(ready_file())) ||
                    (!finish_point && state_says_complete()))
                    return true;
            }
            kill_now();
        }
        return false;
    }

    // The state file reads and records the download as Complete (a start with every byte saved
    // before asks the server nothing and goes straight to the finish step).
    bool state_says_complete() const {
        auto st = deserialize_saved_state(read_file(run.state_path()));
        if (!st) return false;
        for (const auto& d : st->downloads)
            if (d.url == server.url("/big.bin")) return d.status == DownloadStatus::Complete;
        return false;
    }

    // The file the finish step creates when it reaches the point it was told to stop at.
    fs::path ready_file() const { return run.root() / "finish-point-reached"; }

    void kill_now() {
        ASSERT_GT(run.pid(), 0);
        ::kill(-run.pid(), SIGKILL);
        ASSERT_NE(run.wait_exit(10s), -1) << "the killed program did not go away";
    }

    // Every range asked in this run starts outside what the previous run had saved.
    void expect_no_refetch(const std::vector<Range>& held, int point) {
        bool failed = false;
        for (const auto& r : server.requests_for("/big.bin")) {
            if (r.method != "GET") continue;
            auto from = range_start(r.header("Range").value_or(""));
            if (!from) {
                if (!held.empty()) ADD_FAILURE() << "kill point " << point << ": a request without a range";
                continue;
            }
            for (const auto& h : held)
                if (*from >= h.from && *from < h.to) {
                    failed = true;
                    ADD_FAILURE() << "kill point " << point << ": asked again from " << *from << " although bytes "
                                  << h.from << " to " << h.to << " were saved";
                }
        }
        if (failed) ADD_FAILURE() << "state saved before this run:\n" << last_state << "\nfiles now:\n" << files_now();
    }

    std::string files_now() const {
        std::string files;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(downloads, ec))
            files += e.path().string() + " " + (e.is_regular_file() ? std::to_string(e.file_size()) : "") + "\n";
        return files;
    }

    void run_plan(const std::vector<Kill>& plan, std::uint32_t seed);

    // The partial name of a finished download goes right after the save that records Complete;
    // a program ended between the two leaves it (a second link to the finished file), and the
    // next start removes it.
    void start_once_for_a_leftover_partial_name() {
        if (!fs::exists(downloads / "big.bin.part")) return;
        run.start({}, {zone_just_before_start(600)});
        EXPECT_TRUE(wait_in_folder(downloads, [&] { return !fs::exists(downloads / "big.bin.part"); }));
        run.stop();
    }

    ProgramRun run;
    test::TestServer server;
    fs::path downloads;
    std::string body;
    std::string last_state;
};

// Runs the program once per kill point, then once to the end, and checks the outcome.
void CrashResume::run_plan(const std::vector<Kill>& plan, std::uint32_t seed) {
    std::mt19937 rng(seed);
    const std::uint64_t size = body.size();
    int points = 0;
    std::vector<Range> held;
    bool saved_complete = false;

    for (const Kill& k : plan) {
        const int point = ++points;
        std::uint64_t have = 0;
        for (const auto& h : held) have += h.to - h.from;
        const std::uint64_t missing = size - std::min(size, have);
        const std::uint64_t base = server.bytes_sent();
        ASSERT_TRUE(start(k.finish_point)) << "kill point " << point << ": the queue did not start the download";
        if (!k.finish_point) {
            // A random moment, but while a good part of the file is still to come.
            const std::uint64_t margin = 512 * 1024;
            server.wait_bytes_sent(base + std::max(missing, margin) - margin,
                                   std::chrono::milliseconds(std::uniform_int_distribution<int>(300, 5000)(rng)));
        } else {
            // The program stops at the point for good: the kill lands in that window, no other.
            ASSERT_TRUE(wait_in_folder(
                run.root(), [&] { return read_file(ready_file()) == k.finish_point; }, 60s))
                << "kill point " << point << ": the finish step did not reach " << k.finish_point << " ("
                << server.bytes_sent() - base << " of " << missing
                << " missing bytes fetched)\nstate saved before this run:\n"
                << last_state << "\nstate now:\n"
                << read_file(run.state_path()) << "\nfiles now:\n"
                << files_now() << "\nthe program said:\n"
                << run.stderr_text();
        }
        kill_now();
        expect_no_refetch(held, point);
        auto d = saved();
        ASSERT_TRUE(d) << "kill point " << point;
        if (k.finish_point) {
            // What the window leaves on disk: no final name before it is made; after, the final name
            // and the partial name are one file; the list never says Complete.
            const std::string point_name = k.finish_point;
            EXPECT_NE(d->status, DownloadStatus::Complete) << "kill point " << point;
            if (point_name == "start") {
                EXPECT_FALSE(fs::exists(downloads / "big.bin")) << "kill point " << point;
            } else {
                EXPECT_TRUE(fs::exists(downloads / "big.bin")) << "kill point " << point;
                EXPECT_TRUE(fs::equivalent(downloads / "big.bin", downloads / "big.bin.part"))
                    << "kill point " << point;
            }
        }
        held = held_ranges(*d);
        if (d->status == DownloadStatus::Complete) {
            // Saved as complete: the file is in place; later starts have nothing to do.
            EXPECT_TRUE(read_file(downloads / "big.bin") == body) << "kill point " << point;
            saved_complete = true;
            start_once_for_a_leftover_partial_name();
            break;
        }
    }

    // The last start runs to the end (unless a run already saved the download as complete).
    if (!saved_complete) {
        ASSERT_TRUE(start()) << "the queue did not start the download";
        ASSERT_TRUE(wait_in_folder(
            run.state_path().parent_path(),
            [&] {
                auto st = deserialize_saved_state(read_file(run.state_path()));
                if (!st) return false;
                for (const auto& d : st->downloads)
                    if (d.url == server.url("/big.bin")) return d.status == DownloadStatus::Complete;
                return false;
            },
            60s))
            << read_file(run.state_path());
        expect_no_refetch(held, points + 1);
        run.stop();
        start_once_for_a_leftover_partial_name();
    }

    // One file, the served one; no partial file, copy or second name left anywhere.
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(run.root()))
        if (e.is_regular_file() && e.path().filename().string().find("big") != std::string::npos)
            names.insert(fs::relative(e.path(), downloads).string());
    EXPECT_EQ(names, std::set<std::string>{"big.bin"});
    EXPECT_TRUE(read_file(downloads / "big.bin") == body) << "the finished file differs from the served one";
    auto d = saved();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->size, std::optional<std::uint64_t>(size));
    std::printf("kill points survived: %d; bytes served %llu for a file of %llu\n", points,
                static_cast<unsigned long long>(server.bytes_sent()), static_cast<unsigned long long>(size));
}

TEST_F(CrashResume, KilledDuringTheTransferResumesToTheSameFile) { run_plan(std::vector<Kill>(10), 20261214); }

// Killed after the last byte arrived, in each window of the finish step, made certain by a pause
// the program is told to make there: before the final name is made, once it is made but before
// the download is Complete, and once it is Complete but before the list records that.
TEST_F(CrashResume, KilledAroundTheFinishStepResumesToTheSameFile) {
    std::vector<Kill> plan(2);
    for (const char* point : {"start", "named", "complete"}) plan.push_back({point});
    run_plan(plan, 7);
}

}  // namespace
}  // namespace ostrel::e2e
