/*
 * Checks how the link-grabber window turns found links into downloads. apply_grabber_result either
 * queues the ticked links and starts every queue, offers a choice of queue, or closes the window.
 * The drawn-window tests press the buttons of show_grabber_window through a headless ImGui. Every
 * test starts from SetUp's grabber, which has three found links (the middle one unticked) and a
 * start page padded with blanks.
 */
#include "app/windows/grabber_window.h"

#include "app/core/queue_ops.h"
#include "app/windows/windows.h"
#include "app_fixture.h"
#include "imgui_headless.h"
#include "model/rules.h"

namespace ostrel {
namespace {

using namespace testing_app;
using namespace std::chrono_literals;

struct GrabberFixture : ::testing::Test {
    AppState app;
    FakeHost host;
    void SetUp() override {
        app.settings.base_dir = "/downloads";
        open_grabber(app);
        // The blanks around the address are there so the description check in the first test shows
        // that the address is trimmed.
        app.grabber->start_page = "  http://site.test/files/  ";
        // Only a.zip and c.mp3 are ticked, so the action tests expect two downloads, not three.
        app.grabber->found = {
            {true, "http://site.test/a.zip"}, {false, "http://site.test/b.pdf"}, {true, "http://site.test/c.mp3"}};
    }
};

TEST_F(GrabberFixture, DownloadNowQueuesTheTickedLinksAndStartsEveryQueue) {
    add_queue(app.settings, "Night");
    // Starting next_id at 20 shows that the first new download takes its id from next_id.
    app.next_id = 20;
    apply_grabber_result(app, GrabberAction::DownloadNow, true);
    EXPECT_FALSE(app.grabber.has_value());
    ASSERT_EQ(app.downloads.size(), 2u);
    const Download a = app.downloads[0]->snapshot();
    const Download c = app.downloads[1]->snapshot();
    EXPECT_EQ(a.id, 20u);
    EXPECT_EQ(a.url, "http://site.test/a.zip");
    EXPECT_EQ(a.file_name, "a.zip");
    EXPECT_EQ(a.category, Category::Compressed);
    EXPECT_EQ(a.save_dir, category_dir(app.settings, Category::Compressed));
    EXPECT_EQ(a.description, "Grabbed from http://site.test/files/");
    EXPECT_TRUE(a.in_queue);
    EXPECT_EQ(a.queue_id, 0u);
    EXPECT_EQ(a.status, DownloadStatus::Stopped);  // the queue runner starts them
    EXPECT_EQ(c.category, Category::Music);
    EXPECT_TRUE(c.in_queue);
    // Queue 0 is the default queue and queue 1 is "Night"; Download now must start both, not only
    // the one the links went into.
    EXPECT_EQ(app.running_queues, (std::set<std::uint32_t>{0, 1}));
    EXPECT_FALSE(app.queue_pick.has_value());
    // After Download now, the list is switched to show queue 0, where the links were put.
    EXPECT_EQ(app.list_filter.kind, ListFilter::Queue);
    EXPECT_EQ(app.list_filter.queue_id, 0u);
}

TEST_F(GrabberFixture, AddToQueueOffersTheQueueChoice) {
    // A queue choice is expected only with a second queue, the panel setting on and at least one
    // ticked link; each row turns off one of these.
    struct Case {
        bool second_queue;
        bool panel_on;
        bool untick_all;
        bool expect_pick;
    };
    for (const auto& c : {Case{true, true, false, true}, Case{false, true, false, false},
                          Case{true, false, false, false}, Case{true, true, true, false}}) {
        // The previous case closed the grabber, so SetUp reopens it; the resets below clear what
        // that case left behind.
        SetUp();
        app.downloads.clear();
        app.queue_pick.reset();
        app.running_queues.clear();
        // The queues go back to the defaults so that add_queue gives exactly two queues and never
        // three.
        app.settings.queues = default_queues();
        if (c.second_queue) add_queue(app.settings, "Night");
        app.settings.queue_panel_on_batch = c.panel_on;
        if (c.untick_all)
            for (auto& f : app.grabber->found) f.ticked = false;
        apply_grabber_result(app, GrabberAction::AddToQueue, true);
        EXPECT_FALSE(app.grabber.has_value());
        EXPECT_TRUE(app.running_queues.empty());
        EXPECT_EQ(app.downloads.size(), c.untick_all ? 0u : 2u);
        ASSERT_EQ(app.queue_pick.has_value(), c.expect_pick);
        if (c.expect_pick) {
            // The offered choice holds the ids of both new downloads, with queue 0 chosen first.
            EXPECT_EQ(app.queue_pick->ids.size(), 2u);
            EXPECT_EQ(app.queue_pick->queue_id, 0u);
        }
    }
}

TEST_F(GrabberFixture, CloseButtonDropsTheWindowWithoutAdding) {
    // With no action, the last argument decides: true keeps the window open and false closes it,
    // and neither adds anything.
    apply_grabber_result(app, GrabberAction::None, true);
    EXPECT_TRUE(app.grabber.has_value());
    apply_grabber_result(app, GrabberAction::None, false);
    EXPECT_FALSE(app.grabber.has_value());
    EXPECT_TRUE(app.downloads.empty());
}

TEST_F(GrabberFixture, DrawnWindowSelectsAndActs) {
    HeadlessImGui ui;
    const auto draw = [&] { show_grabber_window(app, host); };
    ASSERT_TRUE(ui.click("###grabber", "###select_none", draw));
    for (const auto& f : app.grabber->found) EXPECT_FALSE(f.ticked);
    ASSERT_TRUE(ui.click("###grabber", "###select_all", draw));
    for (const auto& f : app.grabber->found) EXPECT_TRUE(f.ticked);
    ASSERT_TRUE(ui.click("###grabber", "###download_now", draw));
    EXPECT_FALSE(app.grabber.has_value());
    // All three links are added, because Select all ticked b.pdf as well.
    EXPECT_EQ(app.downloads.size(), 3u);
}

TEST_F(GrabberFixture, FindFilesScansThePageAndShowsItsError) {
    HeadlessImGui ui;
    const auto draw = [&] { show_grabber_window(app, host); };
    app.grabber->start_page = "not an address";
    ui.click("###grabber", "###find", draw);
    // An address that cannot be parsed makes Find do nothing: no scan starts and the old list of
    // three stays.
    EXPECT_FALSE(app.grabber->scan_rx.has_value());  // inert without an address
    ASSERT_EQ(app.grabber->found.size(), 3u);

    app.grabber->start_page = "http://127.0.0.1:9/page.html";  // nothing listens there
    ASSERT_TRUE(ui.click("###grabber", "###find", draw));
    // The list empties when the scan starts; the scan's one answer then arrives.
    EXPECT_TRUE(app.grabber->found.empty());
    // The wait is bounded by kEventLimit, so a scan that never answers fails the test instead of
    // hanging it.
    ASSERT_TRUE(app.grabber->scan_rx->wait_ready(ostrel::test::kEventLimit));
    // One more frame lets the window read the answer: it drops scan_rx and keeps the error
    // message, and the list stays empty.
    ui.frame(draw);
    EXPECT_FALSE(app.grabber->scan_rx.has_value());
    ASSERT_TRUE(app.grabber->message.has_value());
    EXPECT_FALSE(app.grabber->message->empty());
    EXPECT_TRUE(app.grabber->found.empty());
}

}  // namespace
}  // namespace ostrel
