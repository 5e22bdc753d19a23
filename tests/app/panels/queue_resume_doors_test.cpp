// A queue that runs one download at a time, with real downloads against a server that holds each
// body until the test lets it go. The user stops the running member and resumes it again through
// each of the program's doors (toolbar and Downloads menu, row menu, progress window): the Resume is
// never refused and the runner stops nothing, but the runner starts no member while the queue's
// running members, the resumed one included, fill its limit.
#include "app/core/frame_logic.h"
#include "app/core/queue_ops.h"
#include "app/core/user_action.h"
#include "app/windows/progress_window.h"
#include "app_fixture.h"
#include "net/transfer.h"
#include "support/test_server.h"
#include "support/test_hooks.h"

namespace ostrel {
namespace {

using namespace testing_app;
using S = DownloadStatus;

struct Door {
    const char* name;
    void (*stop)(AppState&, WindowHost&, const SharedDownloadPtr&);
    void (*resume)(AppState&, WindowHost&, const SharedDownloadPtr&);
};

std::uint64_t id_of(const SharedDownloadPtr& h) { return h->snapshot().id; }

const Door kDoors[] = {
    {"toolbar and Downloads menu",
     [](AppState& app, WindowHost& host, const SharedDownloadPtr& h) {
         app.selection = {id_of(h)};
         carry_out(app, host, UserAction::StopSelected);
     },
     [](AppState& app, WindowHost& host, const SharedDownloadPtr& h) {
         app.selection = {id_of(h)};
         carry_out(app, host, UserAction::ResumeSelected);
     }},
    {"row menu",
     [](AppState& app, WindowHost& host, const SharedDownloadPtr& h) {
         carry_out(app, host, UserAction::Stop, id_of(h));
     },
     [](AppState& app, WindowHost& host, const SharedDownloadPtr& h) {
         carry_out(app, host, UserAction::Resume, id_of(h));
     }},
    {"progress window",
     [](AppState& app, WindowHost&, const SharedDownloadPtr& h) {
         apply_progress_result(app, h, S::Downloading, ProgressResult{.pause_resume = true});
     },
     [](AppState& app, WindowHost&, const SharedDownloadPtr& h) {
         apply_progress_result(app, h, S::Stopped, ProgressResult{.pause_resume = true});
     }},
};

TEST(QueueResumeDoors, AResumedMemberCountsAgainstTheLimitAndIsNeverRefused) {
    TestHooks hooks;
    hooks.transfer_timeouts({20000, 3600});  // a held body is not a silent server
    test::TestServer srv;
    const std::string data = test::test_bytes(200000, 5);
    const fs::path dir = make_temp_dir();
    int door_no = 0;
    for (const Door& door : kDoors) {
        SCOPED_TRACE(door.name);
        const std::string prefix = "door" + std::to_string(++door_no) + "-";
        AppState app;
        FakeHost host;
        app.settings.queues = {QueueDef{0, "Main download queue", {}}};
        app.settings.max_at_once = 1;
        std::vector<SharedDownloadPtr> q;
        std::vector<std::string> paths;
        for (std::uint64_t id = 1; id <= 3; ++id) {
            const std::string path = "/" + prefix + std::to_string(id) + ".bin";
            srv.add_file(path, data, {.stall_after = 1000, .stall_until_released = true});
            auto h = add_record(app, id, S::Stopped, true, 0);
            {
                std::lock_guard lk(h->download_mutex);
                h->download.url = srv.url(path);
                h->download.file_name = prefix + std::to_string(id) + ".bin";
                h->download.save_dir = dir;
            }
            q.push_back(h);
            paths.push_back(path);
        }
        const auto& [a, b, c] = std::tie(q[0], q[1], q[2]);
        test::EngineEvents events;
        auto running = [&] {
            int n = 0;
            for (const auto& h : q) n += is_running(h->snapshot().status);
            return n;
        };
        auto status = [](const SharedDownloadPtr& h) { return h->snapshot().status; };
        auto ends = [&](const SharedDownloadPtr& h, S want) {
            EXPECT_TRUE(events.wait_until(*h, [&](const Download& d) { return d.status == want; }))
                << h->snapshot().message;
        };

        start_all_queues(app);
        queue_runner_step(app);
        EXPECT_EQ(running(), 1);
        EXPECT_TRUE(is_running(status(a)));

        // Stopped by the user: held out of this run, so the runner takes the next one.
        door.stop(app, host, a);
        ends(a, S::Stopped);
        queue_runner_step(app);
        EXPECT_EQ(running(), 1);
        EXPECT_TRUE(is_running(status(b)));

        // Resumed by the user: it runs beside B, over the limit, and the runner stops neither.
        door.resume(app, host, a);
        EXPECT_TRUE(is_running(status(a)));
        EXPECT_FALSE(app.held_from_queue_run.contains(1)) << "the Resume ends the hold";
        for (int frame = 0; frame < 3; ++frame) queue_runner_step(app);
        EXPECT_EQ(running(), 2);
        EXPECT_FALSE(a->stop_requested.load());
        EXPECT_FALSE(b->stop_requested.load());
        EXPECT_EQ(status(c), S::Stopped);

        // B ends: A still runs and fills the limit, so C waits.
        srv.release(paths[1]);
        ends(b, S::Complete);
        for (int frame = 0; frame < 3; ++frame) queue_runner_step(app);
        EXPECT_EQ(running(), 1) << "a member started while the resumed one runs";
        EXPECT_EQ(status(c), S::Stopped);

        // A ends: now C starts, and after it the queue has finished.
        srv.release(paths[0]);
        ends(a, S::Complete);
        queue_runner_step(app);
        EXPECT_EQ(running(), 1);
        EXPECT_TRUE(is_running(status(c)));
        srv.release(paths[2]);
        ends(c, S::Complete);
        queue_runner_step(app);
        EXPECT_TRUE(app.running_queues.empty());
        for (const auto& h : q) EXPECT_EQ(read_file(dir / h->snapshot().file_name), data);
    }
    hooks.reset();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace ostrel
