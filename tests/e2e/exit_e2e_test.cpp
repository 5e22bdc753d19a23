// How the real program ends and how it shares its list: a log-out's SIGTERM takes the orderly
// exit (what the bridge handed over is saved), a second program on the same list never runs
// beside the first.
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "program_runner.h"
#include "support/test_server.h"

namespace ostrel::e2e {
namespace {

class ProgramExit : public ::testing::Test {
protected:
    ProgramRun run;
    test::TestServer server;

    // A list with a few stopped downloads and settings that need no window to add one.
    SavedState list() {
        SavedState st = bridge_run_state(run);
        for (std::uint64_t id = 1; id <= 3; ++id) {
            Download d;
            d.id = id;
            d.url = server.url("/kept" + std::to_string(id) + ".bin");
            d.file_name = "kept" + std::to_string(id) + ".bin";
            d.save_dir = run.root() / "dl";
            st.downloads.push_back(d);
        }
        st.next_id = 4;
        return st;
    }

    // Starts the program and waits until its bridge serves this run's settings.
    void start(const SavedState& st) { ASSERT_NO_FATAL_FAILURE(start_state_and_wait_for_bridge(run, st)); }
};

TEST_F(ProgramExit, SigtermRightAfterAHandOverKeepsIt) {
    server.add_file("/late.bin", test::test_bytes(4 << 20, 5), {.bytes_per_second = 64 * 1024});
    ASSERT_NO_FATAL_FAILURE(start(list()));
    const pid_t program = run.program_pid();
    ASSERT_GT(program, 0);
    httplib::Client c("127.0.0.1", 6800);
    auto r = c.Post("/add", {{"Origin", "chrome-extension://e2e"}}, R"({"url":")" + server.url("/late.bin") + R"("})",
                    "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    // The session ends at once: no autosave has had its turn.
    ASSERT_EQ(::kill(program, SIGTERM), 0);
    EXPECT_EQ(run.wait_exit(30s), 0) << run.stderr_text();
    auto st = read_state(run.state_path());
    ASSERT_TRUE(st);
    bool kept = false;
    for (const auto& d : st->downloads) kept = kept || d.url == server.url("/late.bin");
    EXPECT_TRUE(kept) << read_file(run.state_path());
    EXPECT_EQ(st->downloads.size(), 4u);
}

// A browser posts hand-over after hand-over while the session ends. Every one the program
// answered "ok" is in the saved list, whether a frame had taken it, it still sat in the channel,
// or it waited behind the "Download File Info" window; once the exit has begun the program says
// no instead of ok, and nothing it refused is saved.
TEST_F(ProgramExit, EveryOkGivenWhileSigtermArrivesIsSaved) {
    for (const bool start_dialog : {false, true}) {
        SCOPED_TRACE(start_dialog ? "with the Download File Info window" : "added at once");
        ProgramRun race;
        SavedState st = bridge_run_state(race);
        st.settings.show_start_dialog = start_dialog;
        st.settings.add_to_queue_only = true;  // nothing is downloaded: the list alone is looked at
        ASSERT_NO_FATAL_FAILURE(start_state_and_wait_for_bridge(race, st));
        const pid_t program = race.program_pid();
        ASSERT_GT(program, 0);

        std::mutex mu;
        std::condition_variable cv;
        std::vector<std::string> answered_ok, refused;
        std::thread browser([&] {
            httplib::Client c("127.0.0.1", 6800);
            c.set_connection_timeout(5);
            for (int i = 0; i < 100000; ++i) {
                const std::string url = server.url("/race" + std::to_string(i) + ".bin");
                auto r = c.Post("/add", {{"Origin", "chrome-extension://e2e"}}, R"({"url":")" + url + R"("})",
                                "application/json");
                if (!r) break;  // the program has gone
                std::lock_guard lk(mu);
                if (r->status == 200 && r->body == R"({"ok":true})")
                    answered_ok.push_back(url);
                else
                    refused.push_back(url);
                cv.notify_all();
            }
        });
        {
            std::unique_lock lk(mu);
            ASSERT_TRUE(test::wait_notified(cv, lk, [&] { return answered_ok.size() >= 30; }));
        }
        ASSERT_EQ(::kill(program, SIGTERM), 0);
        EXPECT_EQ(race.wait_exit(60s), 0) << race.stderr_text();
        browser.join();

        auto saved = read_state(race.state_path());
        ASSERT_TRUE(saved);
        std::vector<std::string> saved_urls;
        for (const auto& d : saved->downloads) saved_urls.push_back(d.url);
        EXPECT_EQ(saved_urls, answered_ok) << answered_ok.size() << " answered ok, " << refused.size() << " refused, "
                                           << saved_urls.size() << " saved";
        for (const auto& d : saved->downloads) EXPECT_NE(d.status, DownloadStatus::Complete) << d.url;
    }
}

TEST_F(ProgramExit, ASecondProgramWithAnotherRuntimeFolderDoesNotRunBesideTheFirst) {
    ASSERT_NO_FATAL_FAILURE(start(list()));
    const std::string before = read_file(run.state_path());
    ProgramRun second(run.home());
    second.start();
    // It hands over to the first (which is asked to show its window) and ends.
    EXPECT_EQ(second.wait_exit(30s), 0) << second.stderr_text();
    EXPECT_GT(run.program_pid(), 0) << "the first program is gone";
    EXPECT_EQ(read_file(run.state_path()), before);
    httplib::Client c("127.0.0.1", 6800);
    c.set_connection_timeout(2);
    auto r = c.Get("/config");
    ASSERT_TRUE(r);
    EXPECT_NE(r->body.find("e2e-" + run.root().filename().string()), std::string::npos);
}

}  // namespace
}  // namespace ostrel::e2e
