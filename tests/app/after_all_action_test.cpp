// The action after all downloads, frame by frame, with downloads that really start and stop
// through the program's own doors (row menu, toolbar, progress window, Stop all, queues, the stop
// time, the quota, deleting). Each download's job runs until the test says how it ends, so a
// download can complete while the others are still stopping.
//
// The action fires at the first frame without pending work, unless the work ended by a stop: the
// last stop given while downloads ran reached every download then running, and none began to run
// after it. A held action fires once other work, or the stopped downloads resumed, finish.
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

#include "app/core/delete_downloads.h"
#include "app/core/frame_logic.h"
#include "app/core/list_index.h"
#include "app/core/queue_ops.h"
#include "app/core/user_action.h"
#include "app/panels/category_tree.h"
#include "app/windows/progress_window.h"
#include "app_fixture.h"
#include "engine/download_job.h"
#include "engine/protocol_handlers.h"
#include "support/test_hooks.h"

namespace ostrel {
namespace {

using namespace testing_app;
using namespace std::chrono_literals;
using S = DownloadStatus;
constexpr std::uint64_t MiB = 1048576;

// The jobs of the downloads here ("ftp://" addresses): each waits until the test tells it how
// it ends, whatever stop it was asked for meanwhile.
struct Jobs {
    std::mutex m;
    std::condition_variable cv;
    std::map<std::uint64_t, S> told;
    std::uint64_t ended = 0;
};
Jobs* g_jobs = nullptr;

void job_ended() {
    std::lock_guard lk(g_jobs->m);
    ++g_jobs->ended;
    g_jobs->cv.notify_all();
}

std::expected<void, std::string> told_job(const SharedDownloadPtr& h) {
    const std::uint64_t id = h->snapshot().id;
    S end;
    {
        std::unique_lock lk(g_jobs->m);
        g_jobs->cv.wait(lk, [&] { return g_jobs->told.contains(id); });
        end = g_jobs->told[id];
        g_jobs->told.erase(id);
    }
    std::lock_guard lk(h->download_mutex);
    h->download.status = end;
    if (end == S::Complete) h->download.in_queue = false;  // as the finish step does
    return {};
}

// Three downloads a, b and c (c is spare work for later), none running, none queued; queue 0
// stops at 08:00; the quota is 1 MB an hour.
struct World {
    TestHooks hooks;
    Jobs jobs;
    ManualClock mc;
    AppState app;
    FakeHost host;
    const fs::path dir = make_temp_dir();
    const std::uint64_t starts_before = download_starts();
    std::uint64_t ends_told = 0;
    WhenDoneAction action;
    SharedDownloadPtr a, b, c;

    explicit World(WhenDoneAction chosen) : action(chosen) {
        g_jobs = &jobs;
        ProtocolHandlers handlers;
        handlers.ftp = told_job;
        install_protocol_handlers(handlers);
        hooks.job_end(job_ended);
        app.clock = mc.clock();
        app.settings.watch_clipboard = false;
        app.settings.quota = {true, 1, 1};
        app.settings.queues = {QueueDef{0, "Main download queue", {}}};
        app.settings.stop_at_enabled = true;
        app.settings.stop_at = "08:00";
        for (std::uint64_t id = 1; id <= 3; ++id) {
            auto h = add_record(app, id, S::Stopped);
            std::lock_guard lk(h->download_mutex);
            h->download.url = "ftp://127.0.0.1:9/file" + std::to_string(id) + ".bin";
            h->download.save_dir = dir;
        }
        a = app.downloads[0], b = app.downloads[1], c = app.downloads[2];
        frame();
    }
    ~World() {
        // Every job still running stops; the last of them is waited for.
        for (const SharedDownloadPtr& h : {a, b, c})
            if (is_running(h->snapshot().status)) end(h, S::Stopped);
        std::unique_lock lk(jobs.m);
        jobs.cv.wait(lk, [&] { return jobs.ended >= download_starts() - starts_before; });
        lk.unlock();
        hooks.reset();
        install_protocol_handlers({});
        g_jobs = nullptr;
        fs::remove_all(dir);
    }

    void frame() {
        note_records_touched(app);  // as the main window does after the user's input
        mc.now += 250ms;
        frame_logic(app, host);
    }
    void frames(int n = 3) {
        for (int i = 0; i < n; ++i) frame();
    }
    void choose() { app.when_done_action = action; }
    bool fired() const { return host.close_requests > 0 || app.countdown.has_value(); }
    static std::uint64_t id_of(const SharedDownloadPtr& h) { return h->snapshot().id; }

    // The row menu's Resume (or start) of a download.
    void resume(const SharedDownloadPtr& h) { carry_out(app, host, UserAction::Resume, id_of(h)); }
    // The running job of h ends so, and is waited for.
    void end(const SharedDownloadPtr& h, S status) {
        ASSERT_TRUE(is_running(h->snapshot().status)) << "no job runs for download " << id_of(h);
        std::unique_lock lk(jobs.m);
        jobs.told[id_of(h)] = status;
        jobs.cv.notify_all();
        ++ends_told;
        jobs.cv.wait(lk, [&] { return jobs.ended >= ends_told; });
    }
    // Each running download asked to stop stops, except `completes`, which completes meanwhile.
    void stop_as_asked(const SharedDownloadPtr& completes = nullptr) {
        for (const SharedDownloadPtr& h : {a, b, c})
            if (is_running(h->snapshot().status) && h->stop_requested.load())
                end(h, h == completes ? S::Complete : S::Stopped);
    }
    void quota_reached() {
        {
            std::lock_guard lk(a->download_mutex);
            a->download.parts = {Part{0, 100 * MiB, 2 * MiB, "", 0}};
        }
        frame();  // the quota stops every download
        ASSERT_TRUE(app.quota_reached);
        host.press_quota_ok = true;  // the next frame's window is answered
    }
    void start_queue() {
        carry_out(app, host, UserAction::StartAllQueues);
        frame();  // the queue runner starts the members
        frame();  // and they are seen running
    }
    void put_in_queue(const SharedDownloadPtr& h) { carry_out(app, host, UserAction::AddToQueue, id_of(h)); }
};

struct Ending {
    const char* what;
    std::function<void(World&)> run;  // from no work at all to the end of the work
    bool held;                        // nothing has fired at its end, and the choice stays
    bool resumable = true;            // the stopped downloads are still there to resume
};

const Ending kEndings[] = {
    {"both complete",
     [](World& w) {
         w.choose();
         w.resume(w.a), w.resume(w.b);
         w.frame();
         w.end(w.a, S::Complete), w.end(w.b, S::Complete);
     },
     false},
    {"one fails, the other completes",
     [](World& w) {
         w.choose();
         w.resume(w.a), w.resume(w.b);
         w.frame();
         w.end(w.a, S::Error), w.end(w.b, S::Complete);
     },
     false},
    {"stopped before the choice",
     [](World& w) {
         w.resume(w.a);
         w.frame();
         carry_out(w.app, w.host, UserAction::Stop, World::id_of(w.a));
         w.stop_as_asked();
         w.frames();
         w.choose();  // choosing alone fires nothing
     },
     true},
    {"the user pauses one, the other completes",
     [](World& w) {
         w.choose();
         w.resume(w.a), w.resume(w.b);
         w.frame();
         apply_progress_result(w.app, w.a, S::Downloading, ProgressResult{.pause_resume = true});
         w.stop_as_asked();
         w.frames();
         w.end(w.b, S::Complete);
     },
     false},
    {"the last running paused",
     [](World& w) {
         w.choose();
         w.resume(w.a), w.resume(w.b);
         w.frame();
         carry_out(w.app, w.host, UserAction::Stop, World::id_of(w.a));
         w.stop_as_asked();
         w.frames();
         w.app.selection = {World::id_of(w.b)};
         carry_out(w.app, w.host, UserAction::StopSelected);
         w.stop_as_asked();
     },
     true},
    {"both paused, one still stopping when the other is paused",
     [](World& w) {
         w.choose();
         w.resume(w.a), w.resume(w.b);
         w.frame();
         carry_out(w.app, w.host, UserAction::Stop, World::id_of(w.a));
         w.frame();
         carry_out(w.app, w.host, UserAction::Stop, World::id_of(w.b));
         w.stop_as_asked();
     },
     true},
    {"Stop all",
     [](World& w) {
         w.choose();
         w.resume(w.a), w.resume(w.b);
         w.frame();
         carry_out(w.app, w.host, UserAction::StopAll);
         w.stop_as_asked();
     },
     true},
    {"Stop all, one completes while the other stops",
     [](World& w) {
         w.choose();
         w.resume(w.a), w.resume(w.b);
         w.frame();
         carry_out(w.app, w.host, UserAction::StopAll);
         w.frame();
         w.stop_as_asked(w.a);
     },
     true},
    {"Stop all, then other work runs and finishes while they stop",
     [](World& w) {
         w.choose();
         w.resume(w.a), w.resume(w.b);
         w.frame();
         carry_out(w.app, w.host, UserAction::StopAll);
         w.frame();
         w.resume(w.c);
         w.frame();
         w.end(w.c, S::Complete);
         w.frame();
         w.stop_as_asked();
     },
     false},
    {"Stop all, other work finishes while they stop and is deleted (no stop)",
     [](World& w) {
         w.choose();
         w.resume(w.a), w.resume(w.b);
         w.frame();
         carry_out(w.app, w.host, UserAction::StopAll);
         w.frame();
         w.resume(w.c);
         w.frame();
         w.end(w.c, S::Complete);
         w.frame();
         apply_delete_confirm(w.app, DeleteConfirm{{World::id_of(w.c)}, false});
         w.stop_as_asked();
     },
     false},
    {"the quota",
     [](World& w) {
         w.choose();
         w.resume(w.a), w.resume(w.b);
         w.frame();
         w.quota_reached();
         w.stop_as_asked();
     },
     true},
    {"the quota, one completes while the other stops",
     [](World& w) {
         w.choose();
         w.resume(w.a), w.resume(w.b);
         w.frame();
         w.quota_reached();
         w.frame();
         w.stop_as_asked(w.b);
     },
     true},
    {"Cancel in the progress window",
     [](World& w) {
         w.choose();
         w.resume(w.a);
         w.frame();
         apply_progress_result(w.app, w.a, S::Downloading, ProgressResult{.cancel = true});
         w.stop_as_asked();
     },
     true},
    {"the queue's stop time",
     [](World& w) {
         w.choose();
         w.put_in_queue(w.a), w.put_in_queue(w.b);
         w.start_queue();
         w.mc.hhmm = "08:00";
         w.frame();  // the scheduler stops the queue
         w.stop_as_asked();
     },
     true},
    {"a queue's stop while another download runs on",
     [](World& w) {
         w.choose();
         w.put_in_queue(w.a);
         w.start_queue();
         w.resume(w.b);
         w.frame();
         apply_queue_action(w.app, QueueAction{0, QueueAction::Stop});
         w.stop_as_asked();
         w.frames();
         w.end(w.b, S::Complete);
     },
     false},
    {"a queue whose only running member the user pauses while others wait",
     [](World& w) {
         w.choose();
         w.app.settings.max_at_once = 1;
         w.put_in_queue(w.a), w.put_in_queue(w.b), w.put_in_queue(w.c);
         w.start_queue();
         carry_out(w.app, w.host, UserAction::Stop, World::id_of(w.a));
         w.stop_as_asked();
         w.frame();  // the runner starts b
         ASSERT_FALSE(w.fired());
         w.end(w.b, S::Complete);
         w.frame();  // then c
         ASSERT_FALSE(w.fired());
         w.end(w.c, S::Complete);
         w.frames();
         EXPECT_EQ(w.a->snapshot().status, S::Stopped) << "the paused member stays stopped";
     },
     false},
    {"deleting the only running download",
     [](World& w) {
         w.choose();
         w.resume(w.a);
         w.frame();
         const SharedDownloadPtr a = w.a;
         apply_delete_confirm(w.app, DeleteConfirm{{World::id_of(a)}, false});
         w.stop_as_asked();
     },
     true, false},
    {"one deleted while the other runs on and completes",
     [](World& w) {
         w.choose();
         w.resume(w.a), w.resume(w.b);
         w.frame();
         apply_delete_confirm(w.app, DeleteConfirm{{World::id_of(w.a)}, false});
         w.stop_as_asked();
         w.frames();
         w.end(w.b, S::Complete);
     },
     false},
};

// What follows an ending that held the action.
struct Then {
    const char* what;
    void (*run)(World&, bool resumable);
};

const Then kThens[] = {
    {"then resumed and finished",
     [](World& w, bool resumable) {
         if (!resumable) return;
         std::vector<SharedDownloadPtr> stopped;
         for (const auto& h : w.app.downloads)
             if (h->snapshot().status == S::Stopped && h != w.c) stopped.push_back(h);
         ASSERT_FALSE(stopped.empty());
         for (const auto& h : stopped) w.resume(h);
         w.frames();
         EXPECT_FALSE(w.fired()) << "fired while the resumed downloads run";
         for (const auto& h : stopped) w.end(h, S::Complete);
     }},
    {"then other work finished",
     [](World& w, bool) {
         w.resume(w.c);
         w.frames();
         EXPECT_FALSE(w.fired()) << "fired while the other work runs";
         w.end(w.c, S::Complete);
     }},
};

TEST(AfterAllAction, FiresAtTheEndOfTheWorkUnlessAStopEndedIt) {
    for (const WhenDoneAction action : {WhenDoneAction::Exit, WhenDoneAction::ShutDown}) {
        for (const Ending& e : kEndings) {
            // An ending that held the action is tried with each thing that may follow it.
            for (const Then* then = e.held ? std::begin(kThens) : nullptr; then != std::end(kThens);) {
                SCOPED_TRACE(std::string(e.what) + (action == WhenDoneAction::Exit ? ", exit" : ", shut down") +
                             (then ? std::string(", ") + then->what : ""));
                World w(action);
                e.run(w);
                w.frames();
                EXPECT_EQ(w.fired(), !e.held);
                EXPECT_EQ(w.app.when_done_action, action) << "the choice stays until it has run";
                if (!then) break;
                then->run(w, e.resumable);
                w.frames();
                if (!e.resumable && then == std::begin(kThens)) {
                    EXPECT_FALSE(w.fired());
                } else {
                    EXPECT_TRUE(w.fired()) << "not fired once the next work finished";
                    if (action == WhenDoneAction::ShutDown) {
                        ASSERT_TRUE(w.app.countdown.has_value());
                        EXPECT_EQ(w.app.countdown->action, WhenDoneAction::ShutDown);
                    } else {
                        EXPECT_EQ(w.host.close_requests, 1);
                    }
                }
                ++then;
            }
        }
    }
}

// Each door that stops downloads tells the after-all action: a door that set the stop flags
// without it would let the action fire as the only running download stops.
TEST(AfterAllAction, EveryStopDoorHoldsTheActionWhenItStopsTheLastRunningDownload) {
    struct Door {
        const char* what;
        bool queued;  // a is a member of the running main queue
        void (*stop)(World&);
    };
    const Door doors[] = {
        {"row menu Stop", false, [](World& w) { carry_out(w.app, w.host, UserAction::Stop, World::id_of(w.a)); }},
        {"toolbar Stop", false,
         [](World& w) {
             w.app.selection = {World::id_of(w.a)};
             carry_out(w.app, w.host, UserAction::StopSelected);
         }},
        {"progress window Pause", false,
         [](World& w) { apply_progress_result(w.app, w.a, S::Downloading, ProgressResult{.pause_resume = true}); }},
        {"progress window Cancel", false,
         [](World& w) { apply_progress_result(w.app, w.a, S::Downloading, ProgressResult{.cancel = true}); }},
        {"Stop all", false, [](World& w) { carry_out(w.app, w.host, UserAction::StopAll); }},
        {"Stop all queues", true, [](World& w) { carry_out(w.app, w.host, UserAction::StopAllQueues); }},
        {"the shown queue's Stop", true, [](World& w) { carry_out(w.app, w.host, UserAction::StopShownQueue); }},
        {"the queue menu's Stop", true,
         [](World& w) {
             apply_queue_action(w.app, QueueAction{0, QueueAction::Stop});
         }},
        {"the stop time", true,
         [](World& w) {
             w.mc.hhmm = "08:00";
             w.frame();
         }},
        {"the quota", false, [](World& w) { w.quota_reached(); }},
        {"deleting it", false,
         [](World& w) {
             apply_delete_confirm(w.app, DeleteConfirm{{World::id_of(w.a)}, false});
         }},
    };
    for (const Door& d : doors) {
        SCOPED_TRACE(d.what);
        World w(WhenDoneAction::ShutDown);
        w.choose();
        if (d.queued) {
            w.put_in_queue(w.a);
            w.start_queue();
        } else {
            w.resume(w.a);
            w.frame();
        }
        ASSERT_TRUE(is_running(w.a->snapshot().status));
        d.stop(w);
        w.stop_as_asked();
        w.frames();
        EXPECT_FALSE(w.fired()) << "the stop did not hold the action";
        w.resume(w.c);
        w.frame();
        w.end(w.c, S::Complete);
        w.frames();
        EXPECT_TRUE(w.fired()) << "not fired once other work finished";
    }
}

}  // namespace
}  // namespace ostrel
