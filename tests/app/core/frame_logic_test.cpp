#include <sys/stat.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <tuple>

#include "app/core/add_download.h"
#include "app/core/frame_logic.h"
#include "app/core/list_index.h"

#include "app/core/queue_ops.h"
#include "i18n/shaping.h"
#include "i18n/tr.h"
#include "net/request.h"
#include "platform/spawn.h"
#include "app_fixture.h"
#include "support/test_hooks.h"

namespace ostrel {
namespace {

using namespace testing_app;
using namespace std::chrono_literals;
using S = DownloadStatus;

TEST(QueueRunner, MaxAtOnceAndFinishedQueues) {
    using M = QueueMember;
    // Queue 1 with three waiting downloads, max 2: the first two in list order.
    std::vector<M> members = {{true, 1, S::Stopped},
                              {true, 2, S::Stopped},
                              {true, 1, S::Stopped},
                              {false, 1, S::Stopped},
                              {true, 1, S::Stopped}};
    auto p = plan_queue(members, 1, 2);
    EXPECT_EQ(p.start, (std::vector<std::size_t>{0, 2}));
    EXPECT_FALSE(p.finished);
    // Two running: nothing more starts; one running: the next waiting one starts.
    members[0].status = S::Downloading;
    members[2].status = S::Connecting;
    EXPECT_TRUE(plan_queue(members, 1, 2).start.empty());
    members[0].status = S::Complete;
    EXPECT_EQ(plan_queue(members, 1, 2).start, (std::vector<std::size_t>{4}));
    // max_at_once applies per queue.
    EXPECT_EQ(plan_queue(members, 2, 2).start, (std::vector<std::size_t>{1}));
    // Only Complete and Error left: the queue has finished, and Error is never started.
    const std::vector<M> done = {{true, 3, S::Complete}, {true, 3, S::Error}};
    const auto d = plan_queue(done, 3, 4);
    EXPECT_TRUE(d.finished);
    EXPECT_TRUE(d.start.empty());
    EXPECT_EQ(plan_queue(members, 1, 0).start.size(), 0u);
}

TEST(QueueRunner, DropsFinishedQueuesFromTheRunningSet) {
    AppState app;
    add_record(app, 1, S::Complete, true, 1);
    add_record(app, 2, S::Error, true, 1);
    app.running_queues = {1, 5};
    queue_runner_step(app);
    EXPECT_TRUE(app.running_queues.empty());
}

// The runner reads the queue members the list index knows; a download the user puts into or
// takes out of the queue counts from the next frame on.
TEST(QueueRunner, MembersComeFromTheListIndex) {
    ManualClock mc;
    AppState app;
    app.settings.max_at_once = 0;  // nothing starts: only whether the queue has finished shows
    add_record(app, 1, S::Complete);
    auto h = add_record(app, 2, S::Stopped);
    bool active = false;
    struct Step {
        const char* what;
        bool in_queue;
        bool finished;
    };
    for (const Step s : {Step{"no member", false, true}, Step{"put into the queue", true, false},
                         Step{"taken out of it", false, true}}) {
        {
            std::lock_guard lk(h->download_mutex);
            h->download.in_queue = s.in_queue;
        }
        note_records_touched(app);  // as the user's action would
        app.running_queues = {0};
        mc.now += 1s;
        download_pass(app, mc.now, active);
        queue_runner_step(app);
        EXPECT_EQ(app.running_queues.empty(), s.finished) << s.what;
    }
}

// The user stops a member of a running queue, from the list's selection or from its own row or
// progress window: the runner does not start it again in that run, the run goes on with the other
// members and ends without it, and a new start of the queue takes it along again.
TEST(QueueRunner, ADownloadTheUserStopsStaysOutOfThatRun) {
    struct Case {
        const char* how;
        void (*stop)(AppState&, const SharedDownloadPtr&);
    } cases[] = {
        {"selection", [](AppState& app, const SharedDownloadPtr&) { stop_selected(app); }},
        {"its row or progress window", [](AppState& app, const SharedDownloadPtr& h) { stop_by_user(app, h); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        AppState app;
        app.settings.queues = {QueueDef{0, "Main download queue", {}}};
        app.settings.max_at_once = 2;
        auto stopped = add_record(app, 1, S::Downloading, true, 0);
        auto other = add_record(app, 2, S::Downloading, true, 0);
        auto set_status = [](const SharedDownloadPtr& h, DownloadStatus st) {
            std::lock_guard lk(h->download_mutex);
            h->download.status = st;
        };
        start_all_queues(app);
        queue_runner_step(app);
        app.selection = {1};
        c.stop(app, stopped);
        EXPECT_TRUE(stopped->stop_requested.load());
        set_status(stopped, S::Stopped);  // as its job ends it
        const std::uint64_t starts = download_starts();
        for (int frame = 0; frame < 3; ++frame) queue_runner_step(app);
        EXPECT_EQ(download_starts(), starts) << "started again in the run it was stopped in";
        EXPECT_EQ(stopped->snapshot().status, S::Stopped);
        EXPECT_EQ(app.running_queues, (std::set<std::uint32_t>{0}));
        // The other member ends: so does the run, the stopped download not waited for.
        set_status(other, S::Complete);
        queue_runner_step(app);
        EXPECT_TRUE(app.running_queues.empty());
        EXPECT_EQ(download_starts(), starts);
        // A new start of the queue.
        start_all_queues(app);
        queue_runner_step(app);
        EXPECT_EQ(download_starts(), starts + 1);
        EXPECT_NE(stopped->snapshot().status, S::Stopped);
        wait_job_end(stopped);
    }
}

// Stop on a download outside a running queue, and Stop All, hold nothing back: the next start of
// the queue takes the download along.
TEST(QueueRunner, StopsOutsideARunHoldNothingBack) {
    AppState app;
    app.settings.queues = {QueueDef{0, "Main download queue", {}}};
    app.settings.max_at_once = 1;
    auto h = add_record(app, 1, S::Downloading, true, 0);
    stop_by_user(app, h);  // its queue is not running
    EXPECT_TRUE(h->stop_requested.load());
    {
        std::lock_guard lk(h->download_mutex);
        h->download.status = S::Stopped;
    }
    app.running_queues = {0};
    const std::uint64_t starts = download_starts();
    queue_runner_step(app);
    EXPECT_EQ(download_starts(), starts + 1);
    wait_job_end(h);
}

TEST(QueueOps, StartAndStopQueues) {
    AppState app;
    app.settings.queues = {QueueDef{0, "Main download queue", {}}, QueueDef{1, "one", {}}, QueueDef{2, "two", {}}};
    auto q1 = add_record(app, 1, S::Downloading, true, 1);
    auto q2 = add_record(app, 2, S::Downloading, true, 2);
    auto manual = add_record(app, 3, S::Downloading, false, 0);
    start_all_queues(app);
    EXPECT_EQ(app.running_queues, (std::set<std::uint32_t>{0, 1, 2}));
    stop_queue(app, 1);
    EXPECT_TRUE(q1->stop_requested.load());
    EXPECT_FALSE(q2->stop_requested.load());
    EXPECT_EQ(app.running_queues, (std::set<std::uint32_t>{0, 2}));
    stop_all_queues(app);
    EXPECT_TRUE(app.running_queues.empty());
    EXPECT_TRUE(q2->stop_requested.load());
    EXPECT_FALSE(manual->stop_requested.load());
    EXPECT_TRUE(q1->snapshot().in_queue);

    stop_selected(app);  // nothing selected
    EXPECT_FALSE(manual->stop_requested.load());
    app.selection = {3};
    stop_selected(app);
    EXPECT_TRUE(manual->stop_requested.load());
}

TEST(QueueOps, MoveRenameAndGrabberWindows) {
    AppState app;
    add_record(app, 1, S::Connecting);
    auto done = add_record(app, 2, S::Complete);
    {
        std::lock_guard lk(done->download_mutex);
        done->download.save_dir = "/data/files";
    }
    open_move_rename(app, 1);
    EXPECT_FALSE(app.move_rename.has_value());
    open_move_rename(app, 99);
    EXPECT_FALSE(app.move_rename.has_value());
    open_move_rename(app, 2);
    ASSERT_TRUE(app.move_rename.has_value());
    EXPECT_EQ(app.move_rename->file_name, "file2.bin");
    EXPECT_EQ(app.move_rename->folder, "/data/files");
    EXPECT_EQ(app.move_rename->id, 2u);

    open_grabber(app);
    ASSERT_TRUE(app.grabber.has_value());
    EXPECT_EQ(app.grabber->file_types, default_auto_extensions());
    EXPECT_EQ(app.grabber->file_types.size(), 190u);
    app.grabber->start_page = "typed";
    open_grabber(app);
    EXPECT_EQ(app.grabber->start_page, "typed");
}

TEST(FrameLogic, SchedulerWithAnInjectedClock) {
    ManualClock mc;
    AppState app;
    app.clock = mc.clock();
    app.settings.queues = {QueueDef{0, "Main download queue", {}},
                           QueueDef{4, "night", {true, "08:00", true, "08:00"}}};
    app.settings.start_at_enabled = true;
    app.settings.start_at = "07:59";
    app.settings.stop_at_enabled = true;
    app.settings.stop_at = "7:59";  // not HH:MM: never accepted, never matches
    auto member = add_record(app, 1, S::Downloading, true, 4);
    mc.hhmm = "07:59";
    scheduler_step(app);  // the start minute is never acted on
    EXPECT_TRUE(app.running_queues.empty());
    mc.hhmm = "08:00";
    scheduler_step(app);
    // Queue 4 starts and stops in the same minute (start first, so it ends stopped).
    EXPECT_TRUE(app.running_queues.empty());
    EXPECT_TRUE(member->stop_requested.load());
    mc.hhmm = "07:59";
    scheduler_step(app);
    EXPECT_EQ(app.running_queues, (std::set<std::uint32_t>{0}));
}

TEST(FrameLogic, SpeedSamplingOncePerSecond) {
    ManualClock mc;
    AppState app;
    app.clock = mc.clock();
    auto h = add_record(app, 1, S::Downloading);
    auto set_pos = [&](std::uint64_t pos) {
        std::lock_guard lk(h->download_mutex);
        h->download.parts = {Part{0, 1 << 30, pos, "", 0}};
    };
    bool active = false;
    set_pos(0);
    download_pass(app, mc.now, active);
    EXPECT_TRUE(active);
    set_pos(1000);
    download_pass(app, mc.now + 500ms, active);
    EXPECT_EQ(h->snapshot().speed, 0.0);  // less than a second: nothing changes
    download_pass(app, mc.now + 2s, active);
    EXPECT_DOUBLE_EQ(h->snapshot().speed, 500.0);
    set_pos(3000);
    download_pass(app, mc.now + 3s, active);
    EXPECT_DOUBLE_EQ(h->snapshot().speed, 0.6 * 2000 + 0.4 * 500);
    set_pos(0);  // a restart from zero: no negative speed
    download_pass(app, mc.now + 4s, active);
    EXPECT_DOUBLE_EQ(h->snapshot().speed, 0.4 * (0.6 * 2000 + 0.4 * 500));
    {
        std::lock_guard lk(h->download_mutex);
        h->download.status = S::Stopped;
    }
    bool again = false;
    download_pass(app, mc.now + 5s, again);
    EXPECT_FALSE(again);
    EXPECT_EQ(h->snapshot().speed, 0.0);
}

TEST(FrameLogic, StatusChangesSoundScanAndWindows) {
    PathStubs stubs({"paplay", "canberra-gtk-play", "avscan"});
    const fs::path dir = make_temp_dir();
    write_file(dir / "done.wav", "RIFF");
    write_file(dir / "fail.wav", "RIFF");
    AppState app;
    app.settings.sounds.complete = {true, (dir / "done.wav").string()};
    app.settings.sounds.failed = {true, (dir / "fail.wav").string()};
    app.settings.antivirus_enabled = true;
    app.settings.antivirus_extensions = "exe zip";
    app.settings.antivirus_cmd = "  avscan --no-summary \"{path}\"  ";
    auto already = add_record(app, 1, S::Complete);
    auto h = add_record(app, 2, S::Downloading);
    auto failing = add_record(app, 3, S::Downloading);
    {
        std::lock_guard lk(h->download_mutex);
        h->download.file_name = "a & b; $(x) 'q'.zip";
        h->download.save_dir = dir;
    }
    app.progress_windows = {2, 3};
    bool active = false;
    const auto t = std::chrono::steady_clock::now();
    download_pass(app, t, active);  // first sight: nothing for the already complete one
    {
        std::lock_guard lk(h->download_mutex);
        h->download.status = S::Complete;
    }
    for (int i = 0; i < 3; ++i) download_pass(app, t + std::chrono::seconds(i), active);  // fires once only
    EXPECT_EQ(app.complete_windows, (std::vector<std::uint64_t>{2}));
    EXPECT_EQ(app.progress_windows, (std::vector<std::uint64_t>{3}));
    auto calls = stubs.calls(2);
    ASSERT_EQ(calls.size(), 2u);
    std::sort(calls.begin(), calls.end());
    // The file's whole path is one argument, whatever characters its name holds.
    EXPECT_EQ(calls[0], (std::vector<std::string>{"avscan", "--no-summary", (dir / "a & b; $(x) 'q'.zip").string()}));
    EXPECT_EQ(calls[1], (std::vector<std::string>{"paplay", (dir / "done.wav").string()}));
    // (A new sound cuts the one still playing, so the failure comes after the first has run.)
    {
        std::lock_guard lk(failing->download_mutex);
        failing->download.status = S::Error;
    }
    for (int i = 3; i < 6; ++i) download_pass(app, t + std::chrono::seconds(i), active);
    calls = stubs.calls(3);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2], (std::vector<std::string>{"paplay", (dir / "fail.wav").string()}));
    EXPECT_EQ(stubs.calls().size(), 3u);
    (void)already;
}

// The start of a helper hangs (as a program on a stalled file system would): the frame that
// decided on it returns, the finished download's record stays free for its threads, another
// download's worker and the next frames go on; the sound and the scan start once it goes on.
TEST(FrameLogic, AStartThatHangsHoldsNeitherADownloadNorTheWindow) {
    static std::mutex gate_mutex;
    static std::condition_variable gate_cv;
    static bool entered = false, open = false;
    entered = open = false;
    TestHooks hooks;
    hooks.spawn([](const std::vector<std::string>&) {
        std::unique_lock lk(gate_mutex);
        entered = true;
        gate_cv.notify_all();
        test::wait_notified(gate_cv, lk, [] { return open; });
    });
    auto let_go = [] {
        std::lock_guard lk(gate_mutex);
        open = true;
        gate_cv.notify_all();
    };
    PathStubs stubs({"paplay", "avscan"});
    const fs::path dir = make_temp_dir();
    write_file(dir / "done.wav", "RIFF");
    AppState app;
    app.settings.sounds.complete = {true, (dir / "done.wav").string()};
    app.settings.antivirus_enabled = true;
    app.settings.antivirus_extensions = "zip";
    app.settings.antivirus_cmd = "avscan {path}";
    auto h = add_record(app, 1, S::Downloading);
    auto other = add_record(app, 2, S::Downloading);
    {
        std::lock_guard lk(h->download_mutex);
        h->download.file_name = "f.zip";
        h->download.save_dir = dir;
    }
    bool active = false;
    const auto t = std::chrono::steady_clock::now();
    download_pass(app, t, active);
    {
        std::lock_guard lk(h->download_mutex);
        h->download.status = S::Complete;
    }
    std::promise<void> frame_done;
    std::thread frame([&] {
        download_pass(app, t + 1s, active);
        frame_done.set_value();
    });
    {
        std::unique_lock lk(gate_mutex);
        EXPECT_TRUE(test::wait_notified(gate_cv, lk, [] { return entered; })) << "nothing was started";
    }
    const bool returned = frame_done.get_future().wait_for(test::kEventLimit) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the frame waits for the start";
    const bool free = h->download_mutex.try_lock();
    if (free) h->download_mutex.unlock();
    EXPECT_TRUE(free) << "the download is locked while a program starts";
    if (returned) {
        // A worker of the other download records its bytes, and the next frame runs.
        {
            std::lock_guard lk(other->download_mutex);
            other->download.parts = {Part{0, 1000, 500, "", 0}};
        }
        active = false;
        download_pass(app, t + 3s, active);
        EXPECT_TRUE(active);
    }
    let_go();
    frame.join();
    auto calls = stubs.calls(2);
    ASSERT_EQ(calls.size(), 2u);
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls[0], (std::vector<std::string>{"avscan", (dir / "f.zip").string()}));
    EXPECT_EQ(calls[1], (std::vector<std::string>{"paplay", (dir / "done.wav").string()}));
}

TEST(FrameLogic, CompleteWindowNeedsTheOptionAndAnOpenProgressWindow) {
    AppState app;
    app.settings.show_complete_dialog = false;
    auto h = add_record(app, 1, S::Downloading);
    app.progress_windows = {1};
    bool active = false;
    download_pass(app, std::chrono::steady_clock::now(), active);
    {
        std::lock_guard lk(h->download_mutex);
        h->download.status = S::Complete;
    }
    download_pass(app, std::chrono::steady_clock::now(), active);
    EXPECT_TRUE(app.progress_windows.empty());
    EXPECT_TRUE(app.complete_windows.empty());
}

// A small file can be added, started and finished before the next frame looks at the list: its
// completion is still handled, while a download read from the state file at start is not.
TEST(FrameLogic, DownloadAddedAndFinishedBeforeTheNextFrameIsStillHandled) {
    PathStubs stubs({"avscan"});
    AppState app;
    app.settings.antivirus_enabled = true;
    app.settings.antivirus_extensions = "zip";
    app.settings.antivirus_cmd = "avscan {path}";
    auto loaded = add_record(app, 1, S::Complete);
    loaded->download.file_name = "old.zip";
    app.next_id = 2;
    const fs::path dir = make_temp_dir();
    app.state_path = dir / "downloads.json";
    auto h = add_download(app, "http://127.0.0.1:9/new.zip", "new.zip", Category::Compressed, dir, "", std::nullopt);
    app.progress_windows = {h->download.id};
    // The finish step has linked the final name to the partial file and keeps the partial name
    // until the list that says Complete is on disk.
    write_file(dir / "new.zip.part", "data");
    fs::create_hard_link(dir / "new.zip.part", dir / "new.zip");
    {
        std::lock_guard lk(h->download_mutex);
        Part whole;
        whole.end = 4;
        whole.pos = 4;
        h->download.parts = {whole};
        h->download.size = 4;
        h->download.status = S::Complete;
        h->partial_left = std::make_unique<std::filesystem::path>(dir / "new.zip.part");
    }
    bool active = false;
    download_pass(app, std::chrono::steady_clock::now(), active);
    EXPECT_EQ(app.complete_windows, (std::vector<std::uint64_t>{h->download.id}));
    const auto calls = stubs.calls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"avscan", (dir / "new.zip").string()}));
    // Handed to the saver in the same frame, not at the next automatic save; then the partial
    // name goes.
    wait_for_saves(app);
    const auto saved = deserialize_saved_state(read_file(app.state_path->string()));
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ(saved->downloads.size(), 2u);
    EXPECT_EQ(saved->downloads[1].status, S::Complete);
    EXPECT_FALSE(fs::exists(dir / "new.zip.part"));
    EXPECT_EQ(read_file((dir / "new.zip").string()), "data");
}

TEST(FrameLogic, BrowserRequestsWaitWhileTheAddWindowIsOpen) {
    AppState app;
    auto [tx, rx] = make_channel<AddRequest>();
    app.bridge_rx = std::move(rx);
    app.settings.show_start_dialog = true;
    tx.send(AddRequest{"not a url", "", "", "", "", ""});
    tx.send(AddRequest{"http://127.0.0.1:9/one.zip", "", "", "http://page/", "", ""});
    tx.send(AddRequest{"http://127.0.0.1:9/two.m3u8", "Show Name.m3u8", "second", "", "", ""});
    bridge_requests_step(app);
    ASSERT_TRUE(app.add_dialog.has_value());
    EXPECT_EQ(app.add_dialog->url, "http://127.0.0.1:9/one.zip");
    EXPECT_EQ(app.add_dialog->description, "http://page/");
    EXPECT_EQ(app.waiting_bridge_requests.size(), 1u);
    bridge_requests_step(app);  // still open: the second keeps waiting, nothing is lost
    EXPECT_EQ(app.add_dialog->url, "http://127.0.0.1:9/one.zip");
    finish_probe(app);
    app.add_dialog.reset();  // the window closed
    bridge_requests_step(app);
    ASSERT_TRUE(app.add_dialog.has_value());
    EXPECT_EQ(app.add_dialog->url, "http://127.0.0.1:9/two.m3u8");
    EXPECT_EQ(app.add_dialog->file_name, "Show Name.ts");
    EXPECT_EQ(app.add_dialog->description, "second");
    EXPECT_TRUE(app.waiting_bridge_requests.empty());
    EXPECT_TRUE(app.downloads.empty());
}

TEST(FrameLogic, BrowserRequestsAddedToTheQueueDirectly) {
    AppState app;
    auto [tx, rx] = make_channel<AddRequest>();
    app.bridge_rx = std::move(rx);
    app.settings.show_start_dialog = false;
    app.settings.add_to_queue_only = true;
    app.settings.base_dir = "/dl";
    tx.send(AddRequest{" http://127.0.0.1:9/a.zip ", "", "", "http://ref/", "", ""});
    tx.send(AddRequest{"http://127.0.0.1:9/a.zip", "named.pdf", "d", "", "", ""});
    bridge_requests_step(app);
    ASSERT_EQ(app.downloads.size(), 2u);  // no duplicate check on this path
    const Download a = app.downloads[0]->snapshot();
    const Download b = app.downloads[1]->snapshot();
    EXPECT_EQ(a.url, "http://127.0.0.1:9/a.zip");
    EXPECT_EQ(a.file_name, "a.zip");
    EXPECT_EQ(a.description, "http://ref/");
    EXPECT_EQ(a.category, Category::Compressed);
    EXPECT_EQ(a.save_dir, category_dir(app.settings, Category::Compressed));
    EXPECT_TRUE(a.in_queue);
    EXPECT_EQ(a.status, S::Stopped);
    EXPECT_EQ(b.file_name, "named.pdf");
    EXPECT_EQ(b.category, Category::Documents);
    EXPECT_EQ(b.description, "d");
}

// A frame's quota work on an injected clock: the quota counts the downloads as the frame's look
// at them (download_pass) read them.
struct QuotaFrames {
    ManualClock mc;
    AppState app;
    FakeHost host;
    bool active = false;
    explicit QuotaFrames(std::uint64_t megabytes) {
        app.clock = mc.clock();
        app.settings.quota = {true, megabytes, 1};
        app.quota.period_start = mc.now;
    }
    void frame(std::chrono::steady_clock::time_point t) {
        download_pass(app, t, active);
        quota_frame_step(app, host, t);
    }
};

TEST(FrameLogic, QuotaStopsEverythingAndShowsItsWindow) {
    QuotaFrames q(1);
    AppState& app = q.app;
    const auto start = q.mc.now;
    auto manual = add_record(app, 1, S::Downloading);
    auto queued = add_record(app, 2, S::Downloading, true, 0);
    app.running_queues = {0};
    q.frame(start);
    EXPECT_FALSE(manual->stop_requested.load());
    {
        std::lock_guard lk(manual->download_mutex);
        manual->download.parts = {Part{0, 2 << 20, 1 << 20, "", 0}};
    }
    q.frame(start + 1s);
    EXPECT_TRUE(app.quota_reached);
    EXPECT_TRUE(manual->stop_requested.load());
    EXPECT_TRUE(queued->stop_requested.load());
    EXPECT_TRUE(app.running_queues.empty());
    EXPECT_EQ(q.host.quota_windows, 1);
    q.host.press_quota_ok = true;
    q.frame(start + 2s);
    EXPECT_FALSE(app.quota_reached);
    EXPECT_EQ(app.quota.bytes, 0u);
}

// The quota counts the bytes downloaded meanwhile, whether a download has just started, runs or
// has just stopped: joining or leaving the downloads a frame reads is no growth.
TEST(FrameLogic, QuotaCountsOnlyDownloadedBytesAsDownloadsStartAndStop) {
    QuotaFrames q(1000);
    auto a = add_record(q.app, 1, S::Stopped);
    auto b = add_record(q.app, 2, S::Downloading);
    auto set = [](SharedDownloadPtr& h, std::uint64_t pos, std::optional<S> st = std::nullopt) {
        std::lock_guard lk(h->download_mutex);
        h->download.parts = {Part{0, 1 << 20, pos, "", 0}};
        if (st) h->download.status = *st;
    };
    set(a, 500);
    auto frame = [&] {
        q.mc.now += 250ms;
        q.frame(q.mc.now);
        return q.app.quota.bytes;
    };
    const std::uint64_t base = frame();
    struct Step {
        const char* what;
        std::function<void()> act;
        std::uint64_t counted;
    };
    const Step steps[] = {
        {"a running download grows", [&] { set(b, 300); }, 300},
        {"a download with bytes starts",
         [&] {
             set(a, 500, S::Connecting);
             note_records_touched(q.app);  // as the user's start would
         },
         300},
        {"one grows while the other ends", [&] { set(a, 800, S::Downloading), set(b, 400, S::Complete); }, 700},
        {"the last one stops", [&] { set(a, 800, S::Stopped); }, 700},
        {"nothing runs", [] {}, 700},
    };
    for (const Step& s : steps) {
        s.act();
        EXPECT_EQ(frame() - base, s.counted) << s.what;
    }
}

// The quota counts what arrives in this run: the bytes of the list read at start, or of a list
// just imported, were downloaded before and are not counted, however many they are.
TEST(FrameLogic, QuotaCountsNeitherTheListReadAtStartNorAnImport) {
    constexpr std::uint64_t MiB = 1048576;
    const Quota quota{true, 50, 24};
    Download held;
    held.id = 1;
    held.url = "http://127.0.0.1:9/held.bin";
    held.file_name = "held.bin";
    held.size = 100 * MiB;
    held.parts = {Part{0, 100 * MiB, 60 * MiB, "", 0}};  // 60 MiB held against 50 allowed
    struct Case {
        const char* door;
        std::function<std::unique_ptr<AppState>(const fs::path& dir, ManualClock& mc, FakeHost& host)> list_in_place;
    };
    const Case cases[] = {
        {"the list read at start",
         [&](const fs::path& dir, ManualClock& mc, FakeHost& host) {
             SavedState saved;
             saved.settings.quota = quota;
             saved.settings.watch_clipboard = false;
             held.save_dir = dir;
             saved.downloads.push_back(held.clone());
             EXPECT_TRUE(save_state_file(dir / "OstrelDownloadManager" / "downloads.json", saved).has_value());
             AppStartOptions options;
             options.query_run_on_startup = false;
             auto [tx, rx] = make_channel<AddRequest>();
             return AppState::create(host, std::move(rx), std::nullopt, std::move(options), mc.clock());
         }},
        {"an import",
         [&](const fs::path& dir, ManualClock& mc, FakeHost&) {
             auto app = std::make_unique<AppState>();
             app->clock = mc.clock();
             app->settings.quota = quota;
             app->quota.period_start = mc.now;
             held.save_dir = dir;
             std::vector<Download> list;
             list.push_back(held.clone());
             EXPECT_TRUE(write_export_file(dir / "export.json", list).has_value());
             import_list_from(*app, dir / "export.json");
             return app;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.door);
        const TempHome home;
        ManualClock mc;
        FakeHost host;
        auto app = c.list_in_place(home.path(), mc, host);
        ASSERT_EQ(app->downloads.size(), 1u);
        bool active = false;
        const auto frame = [&] {
            mc.now += 250ms;
            download_pass(*app, mc.now, active);
            quota_frame_step(*app, host, mc.now);
        };
        frame();
        EXPECT_FALSE(app->quota_reached);
        EXPECT_EQ(host.quota_windows, 0);
        EXPECT_EQ(app->quota.bytes, 0u);
        // What arrives afterwards counts.
        {
            const auto& h = app->downloads[0];
            std::lock_guard lk(h->download_mutex);
            h->download.status = S::Downloading;
            h->download.parts[0].pos = 61 * MiB;
        }
        note_records_touched(*app);  // as the user's start would
        frame();
        EXPECT_EQ(app->quota.bytes, 1 * MiB);
        EXPECT_FALSE(app->quota_reached);
        wait_for_saves(*app);
    }
}

// Frames on an injected clock, with the state file in a fresh temporary folder.
struct FrameLogicWithStateFile : ::testing::Test {
    const fs::path dir = make_temp_dir();
    ManualClock mc;
    AppState app;
    FakeHost host;
    FrameLogicWithStateFile() {
        app.clock = mc.clock();
        app.state_path = dir / "downloads.json";
    }
};

// An idle program leaves its state file alone through any number of autosave periods; the
// first change is saved by the next one.
TEST_F(FrameLogicWithStateFile, AnIdleProgramDoesNotRewriteTheStateFile) {
    app.settings.watch_clipboard = false;
    for (std::uint64_t id = 1; id <= 3; ++id) add_record(app, id, S::Stopped);
    frame_logic(app, host);
    // Each write replaces the file, so the same inode and time mean nothing was written.
    auto stamp = [&] {
        wait_for_saves(app);
        struct stat st {};
        EXPECT_EQ(::stat(app.state_path->c_str(), &st), 0);
        return std::tuple(st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    };
    auto frames = [&](std::chrono::milliseconds span) {
        for (auto t = 0ms; t < span; t += 250ms) {
            mc.now += 250ms;
            frame_logic(app, host);
        }
    };
    const auto first = stamp();
    frames(10s);  // three autosave periods and more
    EXPECT_EQ(stamp(), first) << "the state file was written again with nothing changed";
    app.settings.max_at_once = 7;
    frames(4s);
    EXPECT_NE(stamp(), first) << "a changed setting was not saved by the autosave";
}

// Every hand-over the bridge answered "ok" is in the list saved at exit, whatever held it when
// the exit began: a frame had added it, it still sat in the channel, it waited behind the
// "Download File Info" window, or that window showed it. Once the exit has begun, a send
// fails, so the bridge refuses instead of promising.
TEST_F(FrameLogicWithStateFile, EveryAnsweredHandOverIsSavedAtExit) {
    struct Case {
        const char* what;
        bool start_dialog;
        bool queue_only;
        int before_frame;  // handed over (and taken) before the last frame
        int after_frame;   // handed over after it: still in the channel at exit
    };
    const Case cases[] = {
        {"window on: one shown, the rest waiting or in the channel", true, false, 3, 4},
        {"window off: added and started by a frame, the rest in the channel", false, false, 2, 5},
        {"window off, queue only", false, true, 2, 3},
        {"nothing reached a frame", true, false, 0, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppState app;
        app.clock = mc.clock();
        app.state_path = dir / "downloads.json";
        app.settings.show_start_dialog = c.start_dialog;
        app.settings.add_to_queue_only = c.queue_only;
        app.settings.base_dir = dir / "dl";
        auto [tx, rx] = make_channel<AddRequest>();
        app.bridge_rx = std::move(rx);
        std::vector<std::string> answered_ok;
        int n = 0;
        const auto hand_over = [&] {
            // An address the probe cannot reach (port 9): the window's probe fails at once.
            const std::string url = "http://127.0.0.1:9/f" + std::to_string(++n) + ".zip";
            if (tx.send(AddRequest{url, "", "", "http://page/", "k=" + std::to_string(n), "UA"}))
                answered_ok.push_back(url);
        };
        for (int i = 0; i < c.before_frame; ++i) hand_over();
        bridge_requests_step(app);
        if (c.start_dialog && c.before_frame > 0) {
            ASSERT_TRUE(app.add_dialog.has_value());
            finish_probe(app);
            app.add_dialog->file_name = "renamed by the user.zip";
        }
        for (int i = 0; i < c.after_frame; ++i) hand_over();

        keep_hand_overs_at_exit(app);
        hand_over();  // the exit has begun: refused, so not promised
        EXPECT_EQ(answered_ok.size(), static_cast<std::size_t>(c.before_frame + c.after_frame));
        EXPECT_FALSE(app.add_dialog.has_value());
        EXPECT_TRUE(app.waiting_bridge_requests.empty());
        for (const auto& h : app.downloads) h->stop_requested.store(true);
        for (const auto& h : app.downloads) wait_job_end(h);
        save_state(app, SaveWhen::Always);

        const auto saved = deserialize_saved_state(read_file(app.state_path->string()));
        ASSERT_TRUE(saved.has_value());
        std::vector<std::string> saved_urls;
        for (const auto& d : saved->downloads) saved_urls.push_back(d.url);
        EXPECT_EQ(saved_urls, answered_ok) << "answered one by one, saved one by one";
        for (std::size_t i = 0; i < saved->downloads.size(); ++i) {
            const Download& d = saved->downloads[i];
            EXPECT_NE(d.status, S::Complete);
            EXPECT_EQ(d.referer, "http://page/");
            EXPECT_EQ(d.in_queue, !c.start_dialog && c.queue_only) << d.url;
            EXPECT_EQ(browser_headers_for(d.url).cookies, "k=" + std::to_string(i + 1)) << d.url;
        }
        if (c.start_dialog && c.before_frame > 0) {
            EXPECT_EQ(saved->downloads[0].file_name, "renamed by the user.zip") << "the window's own fields";
        }
        remove_after_saves(app, dir / "dl");
    }
}

TEST_F(FrameLogicWithStateFile, AfterAllExitAndCountdownSaveBeforeThePowerAction) {
    PathStubs stubs({"systemctl"});
    auto h = add_record(app, 1, S::Downloading);

    app.when_done_action = WhenDoneAction::Exit;
    after_all_frame_step(app, host, true, mc.now);
    EXPECT_EQ(host.close_requests, 0);
    after_all_frame_step(app, host, false, mc.now);
    EXPECT_EQ(host.close_requests, 1);
    EXPECT_TRUE(app.exiting);

    app.exiting = false;
    app.when_done_action = WhenDoneAction::ShutDown;
    app.force_close = true;
    after_all_frame_step(app, host, true, mc.now);
    after_all_frame_step(app, host, false, mc.now);
    ASSERT_TRUE(app.countdown.has_value());
    ASSERT_EQ(host.countdowns.size(), 1u);
    EXPECT_EQ(host.countdowns[0], (std::pair<std::string, std::uint64_t>{"Shut down", 30}));
    EXPECT_FALSE(fs::exists(*app.state_path));
    after_all_frame_step(app, host, false, mc.now + 31s);
    EXPECT_FALSE(app.countdown.has_value());
    EXPECT_EQ(app.when_done_action, WhenDoneAction::DoNothing);
    EXPECT_TRUE(fs::exists(*app.state_path));  // saved before the computer goes down
    const auto calls = stubs.calls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"systemctl", "poweroff", "--ignore-inhibitors"}));

    // Cancel resets the choice and runs nothing.
    app.when_done_action = WhenDoneAction::Sleep;
    after_all_frame_step(app, host, true, mc.now);
    host.press_cancel = true;
    after_all_frame_step(app, host, false, mc.now + 40s);
    EXPECT_FALSE(app.countdown.has_value());
    EXPECT_EQ(app.when_done_action, WhenDoneAction::DoNothing);
    EXPECT_EQ(stubs.calls().size(), 1u);
    (void)h;
}

TEST(FrameLogic, DisconnectAfterTheCountdownRunsNetworkManager) {
    PathStubs stubs({"nmcli", "systemctl"});
    ManualClock mc;
    AppState app;
    FakeHost host;
    app.clock = mc.clock();
    app.when_done_action = WhenDoneAction::Disconnect;
    after_all_frame_step(app, host, true, mc.now);
    after_all_frame_step(app, host, false, mc.now);
    ASSERT_EQ(host.countdowns.size(), 1u);
    EXPECT_EQ(host.countdowns[0].first, "Disconnect from the internet");
    after_all_frame_step(app, host, false, mc.now + 30s);
    const auto calls = stubs.calls(2);
    ASSERT_GE(calls.size(), 2u);
    for (const auto& c : calls) EXPECT_EQ(c[0], "nmcli");  // never a power action
    EXPECT_EQ(calls[0], (std::vector<std::string>{"nmcli", "-t", "-f", "UUID,TYPE", "connection", "show", "--active"}));
}

// A power action whose helper cannot be run (no systemctl on this machine) tells the user
// instead of leaving the countdown's end without a word, in the interface's language.
TEST(FrameLogic, PowerActionThatCannotStartIsTold) {
    const fs::path empty = make_temp_dir();
    const std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", empty.c_str(), 1);
    struct Case {
        WhenDoneAction action;
        bool persian;
        std::string told;
    };
    const Case cases[] = {
        {WhenDoneAction::ShutDown, false, "Shut down could not be started: systemctl could not be run."},
        {WhenDoneAction::Restart, false, "Restart could not be started: systemctl could not be run."},
        {WhenDoneAction::Sleep, false, "Sleep could not be started: systemctl could not be run."},
        {WhenDoneAction::Hibernate, false, "Hibernate could not be started: systemctl could not be run."},
        {WhenDoneAction::ShutDown, true,
         drawn_text("\u062E\u0627\u0645\u0648\u0634 \u06A9\u0631\u062F\u0646 \u0631\u0627\u06CC\u0627\u0646\u0647 "
                    "\u0645\u0645\u06A9\u0646 \u0646\u0634\u062F: \u0627\u062C\u0631\u0627\u06CC systemctl "
                    "\u0645\u0645\u06A9\u0646 \u0646\u0634\u062F.")},
    };
    for (const auto& c : cases) {
        ManualClock mc;
        AppState app;
        FakeHost host;
        app.clock = mc.clock();
        app.when_done_action = c.action;
        set_persian_ui(c.persian);
        after_all_frame_step(app, host, true, mc.now);
        after_all_frame_step(app, host, false, mc.now);
        EXPECT_FALSE(app.info_message.has_value());  // nothing to tell during the countdown
        after_all_frame_step(app, host, false, mc.now + 30s);
        set_persian_ui(false);
        EXPECT_FALSE(app.countdown.has_value());
        EXPECT_EQ(app.info_message, std::optional<std::string>(c.told));
    }
    setenv("PATH", old_path.c_str(), 1);
    fs::remove_all(empty);
}

TEST(FrameLogic, RunningQueueWithUnfinishedMembersIsPending) {
    ManualClock mc;
    AppState app;
    FakeHost host;
    app.when_done_action = WhenDoneAction::Exit;
    add_record(app, 1, S::Stopped, true, 0);
    app.running_queues = {0};
    after_all_frame_step(app, host, false, mc.now);
    EXPECT_TRUE(app.was_pending);
    app.running_queues.clear();
    after_all_frame_step(app, host, false, mc.now);
    EXPECT_EQ(host.close_requests, 1);
}

// A refresh accepted for a mirror that serves the same file: the download takes the mirror's
// entity tag and date from its check, so the resumed ranges are compared with what the mirror
// says, not with the old server's tag ("The file on the server has changed" for identical bytes).
// A refresh that is refused keeps every validator.
TEST(FrameLogic, RefreshedAddressTakesTheNewServersValidators) {
    struct Case {
        const char* label;
        std::optional<std::uint64_t> mirror_size;
        std::optional<std::string> mirror_tag, mirror_date;
        bool accepted;
    } cases[] = {
        {"mirror with its own tag and date", 1000, "\"m1\"", "Tue, 02 Jan 2024 10:00:00 GMT", true},
        {"mirror without validators", 1000, std::nullopt, std::nullopt, true},
        {"other size: refused", 999, "\"m1\"", "Tue, 02 Jan 2024 10:00:00 GMT", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        AppState app;
        auto h = add_record(app, 1, S::Stopped);
        {
            Download& d = h->download;
            d.size = 1000;
            d.resumable = true;
            d.parts = {Part{0, 500, 200, "", 0}, Part{500, 1000, 700, "", 0}};
            d.etag = "\"a1\"";
            d.server_date = "Mon, 01 Jan 2024 10:00:00 GMT";
        }
        auto [tx, rx] = make_channel<ProbeResult>();
        ProbeInfo info;
        info.size = c.mirror_size;
        info.file_name = "file1.bin";
        info.resumable = true;
        info.etag = c.mirror_tag;
        info.last_modified = c.mirror_date;
        tx.send(info);
        app.refresh_probe = RefreshProbe{"http://mirror.example/file1.bin", 1, std::move(rx)};
        refresh_result_step(app);
        const Download d = h->snapshot();
        if (c.accepted) {
            EXPECT_EQ(d.url, "http://mirror.example/file1.bin");
            EXPECT_EQ(d.etag, c.mirror_tag);
            EXPECT_EQ(d.server_date, c.mirror_date);
        } else {
            EXPECT_EQ(d.url, "http://127.0.0.1:9/file1.bin");
            EXPECT_EQ(d.etag, "\"a1\"");
            EXPECT_EQ(d.server_date, "Mon, 01 Jan 2024 10:00:00 GMT");
        }
        EXPECT_EQ(d.parts[0].pos, 200u);  // the parts stay as they were
    }
}

TEST(FrameLogic, ClipboardWatching) {
    ManualClock mc;
    AppState app;
    FakeHost host;
    app.settings.watch_clipboard = true;
    app.last_clipboard_check = mc.now;
    host.clipboard = "http://127.0.0.1:9/page.html";  // not an extension we catch
    clipboard_step(app, host, mc.now + 1s);
    EXPECT_FALSE(app.add_dialog.has_value());
    EXPECT_EQ(app.last_clipboard, "http://127.0.0.1:9/page.html");
    host.clipboard = "http://127.0.0.1:9/tool.zip";
    clipboard_step(app, host, mc.now + 1500ms);  // within the second: not read
    EXPECT_FALSE(app.add_dialog.has_value());
    clipboard_step(app, host, mc.now + 2s);
    ASSERT_TRUE(app.add_dialog.has_value());
    EXPECT_EQ(app.add_dialog->file_name, "tool.zip");
    finish_probe(app);
    app.add_dialog.reset();
    clipboard_step(app, host, mc.now + 4s);  // same text again: nothing
    EXPECT_FALSE(app.add_dialog.has_value());
}

}  // namespace
}  // namespace ostrel
