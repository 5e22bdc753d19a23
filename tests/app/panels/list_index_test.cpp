// The list's index: after each thing that can change the list, the rows, the figures and the
// handling of status changes are those of a full look at the list.
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

#include "app/core/add_download.h"
#include "app/core/delete_downloads.h"
#include "app/core/frame_logic.h"
#include "app/core/list_index.h"
#include "app/core/persistence.h"
#include "app/panels/category_tree.h"
#include "app/panels/menu_bar.h"
#include "app/panels/status_bar.h"
#include "app_fixture.h"
#include "engine/download_job.h"
#include "engine/protocol_handlers.h"
#include "model/saved_state.h"
#include "support/test_hooks.h"

namespace ostrel {
namespace {

using namespace testing_app;
using namespace std::chrono_literals;
using S = DownloadStatus;

// The jobs of the "ftp://" downloads here: each waits until the test says how it ends.
struct FakeJobs {
    std::mutex m;
    std::condition_variable cv;
    std::map<std::uint64_t, S> ends;
    int ended = 0;
};
FakeJobs* g_jobs = nullptr;

void job_ended() {
    std::lock_guard lk(g_jobs->m);
    ++g_jobs->ended;
    g_jobs->cv.notify_all();
}

std::expected<void, std::string> fake_ftp_job(const SharedDownloadPtr& h) {
    const std::uint64_t id = h->snapshot().id;
    S end;
    {
        std::unique_lock lk(g_jobs->m);
        g_jobs->cv.wait(lk, [&] { return g_jobs->ends.contains(id); });
        end = g_jobs->ends[id];
    }
    std::lock_guard lk(h->download_mutex);
    h->download.status = end;
    if (end == S::Complete) h->download.in_queue = false;  // as the finish step does
    return {};
}

struct Seen {
    std::vector<std::uint64_t> rows;
    std::size_t all = 0, finished = 0, running = 0, queued = 0;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Seen& s) {
    o << "rows";
    for (auto id : s.rows) o << " " << id;
    return o << " all " << s.all << " finished " << s.finished << " running " << s.running << " queued " << s.queued;
}

class ListIndexTest : public ::testing::Test {
protected:
    ManualClock mc;
    TestHooks hooks;
    AppState app;
    FakeJobs jobs;
    fs::path dir = make_temp_dir();

    void SetUp() override {
        g_jobs = &jobs;
        ProtocolHandlers handlers;
        handlers.ftp = fake_ftp_job;
        install_protocol_handlers(handlers);
        hooks.job_end(job_ended);
        app.clock = mc.clock();
        app.state_path = dir / "downloads.json";
        app.settings.base_dir = dir;
        app.settings.queues = {QueueDef{0, "Main download queue", {}}};
        app.settings.show_complete_dialog = true;
    }
    void TearDown() override {
        // Every job started here has been told how to end; wait for the last of them.
        std::unique_lock lk(jobs.m);
        jobs.cv.wait(lk, [&] { return jobs.ended >= started; });
        lk.unlock();
        hooks.reset();
        install_protocol_handlers({});
        g_jobs = nullptr;
    }

    int started = 0;
    void start(std::uint64_t id) {
        ++started;
        start_download(find_download(app, id));
    }
    void end_job(std::uint64_t id, S status) {
        std::lock_guard lk(jobs.m);
        jobs.ends[id] = status;
        jobs.cv.notify_all();
    }
    void wait_jobs_ended(int n) {
        std::unique_lock lk(jobs.m);
        jobs.cv.wait(lk, [&] { return jobs.ended >= n; });
    }
    void frame() {
        mc.now += 250ms;
        bool active = false;
        download_pass(app, mc.now, active);
    }
    Seen seen() {
        const ListIndex& ix = current_list_index(app);
        const TreeCounts t = tree_counts(list_figures(ix));
        return {ix.ids, t.all, t.finished, status_bar_figures(app).running, queue_members(ix, 0)};
    }
    // The status the window last saw of the download (the marks on its handle).
    std::optional<S> last_seen(std::uint64_t id) {
        const SharedDownloadPtr h = find_download(app, id);
        return h ? h->marks.last_status : std::nullopt;
    }
    std::optional<S> saved_status(std::uint64_t id) {
        wait_for_saves(app);
        const auto saved = deserialize_saved_state(read_file(app.state_path->string()));
        if (!saved) return std::nullopt;
        for (const auto& d : saved->downloads)
            if (d.id == id) return d.status;
        return std::nullopt;
    }
};

TEST_F(ListIndexTest, EveryTriggerBringsRowsFiguresAndStatusChanges) {
    add_record(app, 1, S::Complete);
    add_record(app, 2, S::Stopped, true, 0);
    add_record(app, 3, S::Error);
    app.next_id = 4;
    app.list_filter = filter_unfinished_in_category(kEveryCategory);
    auto [tx, rx] = make_channel<AddRequest>();
    app.bridge_rx = std::move(rx);
    app.settings.show_start_dialog = false;
    app.settings.add_to_queue_only = true;
    frame();
    ASSERT_EQ(seen(), (Seen{{2, 3}, 3, 1, 0, 1}));

    struct Step {
        const char* what;
        std::function<void()> act;
        Seen want;
        std::function<void()> check;
    };
    const Step steps[] = {
        {"a browser request added to the queue",
         [&] {
             tx.send(AddRequest{"ftp://127.0.0.1:9/a.zip", "", "", "", "", ""});
             bridge_requests_step(app);
         },
         {{2, 3, 4}, 4, 1, 0, 2},
         [] {}},
        {"a start, known only by the engine's count",
         [&] { start(4); },
         {{2, 3, 4}, 4, 1, 1, 2},
         [&] { EXPECT_EQ(last_seen(4), S::Connecting); }},
        {"a finish seen in a running download",
         [&] {
             app.progress_windows = {4};
             end_job(4, S::Complete);
             wait_jobs_ended(1);
         },
         {{2, 3}, 4, 2, 0, 1},
         [&] {
             EXPECT_EQ(app.complete_windows, (std::vector<std::uint64_t>{4}));
             EXPECT_EQ(saved_status(4), S::Complete);  // saved in the frame it ended
         }},
        {"a start and its end between two frames",
         [&] {
             end_job(2, S::Error);
             start(2);
             wait_jobs_ended(2);
         },
         {{2, 3}, 4, 2, 0, 1},
         [&] {
             EXPECT_EQ(last_seen(2), S::Error);
             EXPECT_EQ(saved_status(2), S::Error);
         }},
        {"a download added and finished between two frames",
         [&] {
             auto h =
                 add_download(app, "http://127.0.0.1:9/b.zip", "b.zip", Category::Compressed, dir, "", std::nullopt);
             std::lock_guard lk(h->download_mutex);
             h->download.status = S::Complete;
             app.progress_windows = {h->download.id};
         },
         {{2, 3}, 5, 3, 0, 1},
         [&] {
             EXPECT_EQ(app.complete_windows, (std::vector<std::uint64_t>{4, 5}));
             EXPECT_EQ(saved_status(5), S::Complete);
         }},
        {"a filter change",
         [&] { app.list_filter = filter_finished_in_category(kEveryCategory); },
         {{1, 4, 5}, 5, 3, 0, 1},
         [] {}},
        {"a delete", [&] { delete_all_completed(app); }, {{}, 2, 0, 0, 1}, [] {}},
        {"the user's action on a download that does not run",
         [&] {
             // (Done here behind the window's back; a window does it on the user's click.)
             {
                 auto h = find_download(app, 3);
                 std::lock_guard lk(h->download_mutex);
                 h->download.status = S::Complete;
             }
             note_records_touched(app);
         },
         {{3}, 2, 1, 0, 1},
         [&] { EXPECT_EQ(last_seen(3), S::Complete); }},
    };
    for (const Step& s : steps) {
        s.act();
        frame();
        EXPECT_EQ(seen(), s.want) << s.what;
        s.check();
    }
}

// Between the triggers a frame reads only the running downloads: a change made to another one
// behind the window's back shows only once something says the list may have changed.
TEST_F(ListIndexTest, AFrameReadsOnlyTheRunningDownloads) {
    add_record(app, 1, S::Stopped);
    // An "ftp://" address: its job runs until the test ends it (an HTTP job to a closed port
    // could end before the frames below look at it).
    add_record(app, 2, S::Stopped)->download.url = "ftp://127.0.0.1:9/file2.bin";
    app.next_id = 3;
    frame();
    start(2);
    frame();
    {
        auto h = find_download(app, 1);
        std::lock_guard lk(h->download_mutex);
        h->download.status = S::Complete;
    }
    {
        auto h = find_download(app, 2);
        std::lock_guard lk(h->download_mutex);
        h->download.size = 4096;
        h->download.speed = 100.0;
    }
    frame();
    const StatusBarFigures f = status_bar_figures(app);
    EXPECT_EQ(f.finished, 0u);  // download 1 was not read
    EXPECT_EQ(last_seen(1), S::Stopped);
    EXPECT_EQ(f.shown_size, 4096u);  // download 2 was
    EXPECT_DOUBLE_EQ(f.speed, 100.0);
    EXPECT_EQ(f.running, 1u);
    note_records_touched(app);
    frame();
    EXPECT_EQ(status_bar_figures(app).finished, 1u);
    EXPECT_EQ(last_seen(1), S::Complete);
    end_job(2, S::Stopped);
}

}  // namespace
}  // namespace ostrel
