// The frame callback: tray requests, closing to the tray, shortcuts and screenshot mode.
#include "app/panels/main_window_frame.h"

#include "app_fixture.h"

namespace ostrel {
namespace {

using namespace testing_app;
using namespace std::chrono_literals;
using S = DownloadStatus;

// One state and one host run through the whole test, so each step sees the counters left by the
// steps before it; the filter shows the Video category, where download 2 is the only row.
TEST(MainWindowFrame, TrayCloseAndShortcuts) {
    AppState app;
    FakeHost host;
    add_record(app, 1, S::Stopped, false, 0, Category::Music);
    add_record(app, 2, S::Complete, false, 0, Category::Video);
    app.list_filter = ListFilter{ListFilter::All, static_cast<std::uint8_t>(Category::Video), 0};

    // While the application is not exiting, the close button is cancelled and the window is hidden
    // instead.
    host.close_button = true;
    main_window_frame(app, host);
    EXPECT_EQ(host.cancels, 1);
    EXPECT_EQ(host.hides, 1);
    EXPECT_FALSE(app.exiting);

    // A single tray show request gives one show over four frames, with the window kept on top for
    // the first three and released in the fourth.
    app.tray_show->store(true);
    for (int i = 0; i < 4; ++i) main_window_frame(app, host);
    EXPECT_EQ(host.shows, 1);
    EXPECT_EQ(host.on_top, (std::vector<bool>{true, true, true, false}));

    host.frame_keys = FrameKeys{true, false, true, false, true};  // Ctrl+A in a text field
    main_window_frame(app, host);
    EXPECT_TRUE(app.selection.empty());
    host.frame_keys = FrameKeys{true, false, true, false, false};
    main_window_frame(app, host);
    EXPECT_EQ(app.selection, (std::set<std::uint64_t>{2}));
    // This key set asks to delete the selection, here {2}, and opens the confirmation with that
    // list.
    host.frame_keys = FrameKeys{false, false, false, true, false};
    main_window_frame(app, host);
    ASSERT_TRUE(app.delete_confirm.has_value());
    EXPECT_EQ(app.delete_confirm->ids, (std::vector<std::uint64_t>{2}));
    app.selection = {1, 2};
    main_window_frame(app, host);  // the Confirm window's list is not replaced
    EXPECT_EQ(app.delete_confirm->ids, (std::vector<std::uint64_t>{2}));
    host.frame_keys = FrameKeys{true, true, false, false, false};  // Ctrl+M with two selected
    main_window_frame(app, host);
    EXPECT_FALSE(app.move_rename.has_value());

    // The tray's exit request sets exiting and asks the host to close once; the later close is no
    // longer cancelled, so cancels stays at 1.
    app.tray_exit->store(true);
    host.close_button = false;
    main_window_frame(app, host);
    EXPECT_TRUE(app.exiting);
    EXPECT_EQ(host.close_requests, 1);
    host.close_button = true;
    main_window_frame(app, host);  // exiting: the close goes ahead
    EXPECT_EQ(host.cancels, 1);
    EXPECT_FALSE(host.repaints.empty());
}

// The screenshot is asked for on frame 120 and not before; the next frame, with a 4 by 2 image of
// 32 bytes ready, writes it as a PNG into folders that did not exist yet and then exits.
TEST(MainWindowFrame, ScreenshotAtFrame120AndGivingUpAt601) {
    const fs::path dir = make_temp_dir();
    AppState app;
    FakeHost host;
    app.clipboard_usable = false;
    app.screenshot_path = dir / "new" / "folder" / "shot.png";
    for (int i = 0; i < 119; ++i) main_window_frame(app, host);
    EXPECT_EQ(host.screenshot_requests, 0);
    main_window_frame(app, host);
    EXPECT_EQ(host.screenshot_requests, 1);
    host.screenshot = RgbaImage{4, 2, std::vector<std::uint8_t>(4 * 2 * 4, 200)};
    main_window_frame(app, host);
    EXPECT_TRUE(app.exiting);
    EXPECT_EQ(host.close_requests, 1);
    EXPECT_TRUE(fs::exists(*app.screenshot_path));
    EXPECT_EQ(read_file(*app.screenshot_path).substr(1, 3), "PNG");

    // A fresh state whose host never hands back an image: 600 frames pass without exiting, the
    // 601st gives up, and no file is written.
    AppState never;
    FakeHost host2;
    never.screenshot_path = dir / "never.png";
    for (int i = 0; i < 600; ++i) main_window_frame(never, host2);
    EXPECT_FALSE(never.exiting);
    main_window_frame(never, host2);
    EXPECT_TRUE(never.exiting);
    EXPECT_FALSE(fs::exists(dir / "never.png"));
}

}  // namespace
}  // namespace ostrel
