// "Download complete": placement of several windows, raising once per download, the buttons and
// the native close button.
#include <cmath>
#include <mutex>

#include "app/core/add_download.h"
#include "app/windows/complete_window.h"
#include "app/windows/windows.h"
#include "app_fixture.h"
#include "i18n/tr.h"
#include "imgui_headless.h"
#include "util/utf8.h"

namespace ostrel {
namespace {

using namespace testing_app;
using S = DownloadStatus;

// Whether a text holds Arabic presentation forms: the letter forms the toolkit draws, which a
// window system that shapes the text itself shows reversed.
bool has_presentation_forms(const std::string& text) {
    for (const char32_t cp : decode_utf8(text))
        if ((cp >= 0xFB50 && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF)) return true;
    return false;
}

// A host whose native windows are the drawn-inside fallback, with what was asked of it recorded.
struct RecordingHost : FakeHost {
    std::optional<MainWindowPlace> place = MainWindowPlace{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}};
    std::vector<NativeWindowSpec> specs;
    std::vector<std::string> raised;
    std::set<std::string> close_pressed;

    bool native_window(const NativeWindowSpec& spec, const std::function<void()>& contents) override {
        specs.push_back(spec);
        const bool drawn_close = floating_native_window(spec, contents);
        return drawn_close || close_pressed.contains(spec.id);
    }
    std::optional<ScreenRect> keyboard;  // a native window of ours with the keyboard
    std::optional<MainWindowPlace> main_window_place() override { return place; }
    std::optional<ScreenRect> keyboard_window_rect() override { return keyboard; }
    void raise_window_by_title(const std::string& title) override { raised.push_back(title); }
};

// Native windows open over the main window, on its monitor, wherever that monitor stands.
TEST(NativeWindowPosition, CentredOnTheMainWindowInsideItsMonitor) {
    using P = std::optional<std::pair<float, float>>;
    struct Case {
        const char* name;
        MainWindowPlace place;
        int cascade;
        P corner;
    };
    const ScreenRect first{0, 0, 1920, 1080}, second{1920, 0, 1280, 1024}, above{0, -900, 1600, 900};
    const Case cases[] = {
        {"centred on a big main window", {{0, 0, 1920, 1080}, first}, 0, P({700.0f, 455.0f})},
        {"each later one 30 down and right", {{0, 0, 1920, 1080}, first}, 2, P({760.0f, 515.0f})},
        {"a small main window far from the monitor's middle", {{40, 600, 700, 400}, first}, 0, P({130.0f, 715.0f})},
        {"the main window on the second monitor", {{2000, 100, 700, 400}, second}, 0, P({2090.0f, 215.0f})},
        {"a monitor above the first, at negative places", {{100, -800, 700, 400}, above}, 1, P({220.0f, -655.0f})},
        {"half past the right edge: moved in", {{1700, 900, 400, 300}, first}, 0, P({1400.0f, 910.0f})},
        {"past the left and top edges: moved in", {{-300, -200, 400, 300}, first}, 0, P({0.0f, 0.0f})},
        {"larger than the monitor: its corner", {{0, 0, 400, 100}, {10, 20, 400, 100}}, 1, P({10.0f, 20.0f})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(native_window_position(c.place, 520.0f, 170.0f, c.cascade), c.corner) << c.name;
    EXPECT_EQ(native_window_position(std::nullopt, 520.0f, 170.0f), P()) << "no place known";
    // A quarter of the way down (the quota window, clear of the messages in the middle).
    EXPECT_EQ(native_window_position(MainWindowPlace{{0, 0, 1920, 1080}, first}, 520.0f, 170.0f, 0, 0.25f),
              P({700.0f, 185.0f}));
    EXPECT_EQ(downloaded_text(1536), "1.50 KB (1536 Bytes)");
}

struct CompleteFixture : ::testing::Test {
    AppState app;
    RecordingHost host;
    HeadlessImGui ui;
    std::function<void()> draw = [this] { show_windows(app, host); };
    CompleteFixture() { set_persian_ui(false); }
    ~CompleteFixture() override { set_persian_ui(false); }

    void add(std::uint64_t id) {
        auto h = add_record(app, id, S::Complete);
        std::lock_guard lk(h->download_mutex);
        h->download.save_dir = "/srv/files";
        h->download.parts = {Part{0, 2048, 2048, "", 0}};
    }
};

bool overlap(const ScreenRect& a, const ScreenRect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The native windows that open by themselves (Download complete, File Info for a browser, the quota
// window) open beside the window the user is typing in, on the main window's monitor: a native
// window of ours with the keyboard, or the floating window with the keyboard focus inside the main
// window, wherever the main window stands. A File Info the user opened, and the countdown, keep
// their places.
TEST_F(CompleteFixture, WindowsThatOpenByThemselvesLeaveTheUsersWindowInSight) {
    add(1);
    host.place = MainWindowPlace{{300, 100, 1060, 640}, {0, 0, 1920, 1080}};
    ui.io().DisplaySize = ImVec2(1060, 640);
    const ScreenRect file_info{557, 300, 545, 240};  // centred on the main window
    struct Case {
        const char* what;
        bool native_keyboard;  // else the address window inside the main window types
        std::function<NativeWindowSpec()> open;
        bool moves;
    };
    const auto drawn = [&](const char* id) {
        for (auto it = host.specs.rbegin(); it != host.specs.rend(); ++it)
            if (it->id == id) return *it;
        ADD_FAILURE() << "no window " << id;
        return NativeWindowSpec{};
    };
    const auto complete = [&] {
        app.complete_windows = {1};
        ui.frame(draw);
        return drawn("done_1");
    };
    const auto browser = [&] {
        open_add_dialog(app, "http://127.0.0.1:9/a.zip");
        ui.frame(draw);
        return drawn("add_dialog");
    };
    const auto quota = [&] {
        const auto place = host.main_window_place();
        return quota_message_spec(50, 24, place, typing_window_on_screen(host, place));
    };
    const Case cases[] = {
        {"Download complete over the address window", false, complete, true},
        {"Download complete over File Info", true, complete, true},
        {"File Info for a browser over the address window", false, browser, true},
        {"the quota window over File Info", true, quota, true},
        {"the quota window over the address window", false, quota, true},
        {"the countdown", false, [&] { return countdown_message_spec("Shut down", 30, host.main_window_place()); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app.complete_windows.clear();
        app.add_dialog.reset();
        host.keyboard.reset();
        app.add_url = "http";
        for (int f = 0; f < 3; ++f) ui.frame(draw);
        const ImGuiWindow* address = ui.window("###add_url");
        ASSERT_NE(address, nullptr);
        const ScreenRect typing =
            c.native_keyboard
                ? file_info
                : ScreenRect{300 + static_cast<int>(address->Pos.x), 100 + static_cast<int>(address->Pos.y),
                             static_cast<int>(address->Size.x), static_cast<int>(address->Size.y)};
        if (c.native_keyboard) host.keyboard = file_info;
        const NativeWindowSpec spec = c.open();
        ASSERT_TRUE(spec.position.has_value());
        const ScreenRect at{static_cast<int>(spec.position->first), static_cast<int>(spec.position->second),
                            static_cast<int>(spec.width), static_cast<int>(spec.height)};
        EXPECT_TRUE(at.x >= 0 && at.y >= 0 && at.x + at.width <= 1920 && at.y + at.height <= 1080) << "off the monitor";
        EXPECT_EQ(!overlap(at, typing), c.moves) << at.x << ", " << at.y;
    }
}

// Only a window that stays open is kept clear of: the progress window of the download that just
// finished, clicked last, closes in the frame in which Download complete opens, which then stands
// centred on the main window. A window the user is in that stays open, drawn before or after it,
// is still kept clear of.
TEST_F(CompleteFixture, AWindowClosedInTheSameFrameIsNotKeptClearOf) {
    add(1);
    add(2);
    // A small main window: the windows the user clicks in stand where Download complete would.
    host.place = MainWindowPlace{{0, 0, 800, 600}, {0, 0, 1920, 1080}};
    ui.io().DisplaySize = ImVec2(800, 600);
    ui.io().MouseDoubleClickTime = 0.0f;  // each case's click on a title bar is a click of its own
    struct Case {
        const char* what;
        std::function<void()> open;   // opens the window the user clicks in
        const char* clicked;          // its name
        std::function<void()> close;  // what happens to it as the download finishes
        bool kept_clear_of;
    };
    const Case cases[] = {
        {"its own progress window, closed as the download finishes", [&] { app.progress_windows = {1}; },
         "###progress_1", [&] { app.progress_windows.clear(); }, false},
        {"another download's progress window, still open", [&] { app.progress_windows = {2}; }, "###progress_2", [] {},
         true},
        {"the address window, closed by its own button in the last frame", [&] { app.add_url = "http"; }, "###add_url",
         [&] { app.add_url.reset(); }, false},
        {"the address window, still open", [&] { app.add_url = "http"; }, "###add_url", [] {}, true},
        {"About, drawn after it and still open", [&] { app.about_open = true; }, "###about", [] {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app.complete_windows.clear();
        app.progress_windows.clear();
        app.add_url.reset();
        app.about_open = false;
        for (int f = 0; f < 2; ++f) ui.frame(draw);
        c.open();
        for (int f = 0; f < 2; ++f) ui.frame(draw);
        ImGuiWindow* clicked = ui.window(c.clicked);
        ASSERT_NE(clicked, nullptr);
        // Where Download complete opens (windows that place themselves stand there already).
        ImGui::SetWindowPos(clicked, ImVec2(160.0f, 180.0f));
        ui.frame(draw);
        ui.click_at(ImVec2(clicked->Pos.x + clicked->Size.x * 0.5f, clicked->Pos.y + 6.0f), draw);
        ASSERT_EQ(ImGui::GetCurrentContext()->NavWindow, clicked);
        const ScreenRect typing{static_cast<int>(clicked->Pos.x), static_cast<int>(clicked->Pos.y),
                                static_cast<int>(clicked->Size.x), static_cast<int>(clicked->Size.y)};
        c.close();
        app.complete_windows = {1};
        host.specs.clear();
        ui.frame(draw);
        ASSERT_FALSE(host.specs.empty());
        const NativeWindowSpec& spec = host.specs.back();
        ASSERT_TRUE(spec.position.has_value());
        const ScreenRect at{static_cast<int>(spec.position->first), static_cast<int>(spec.position->second),
                            static_cast<int>(spec.width), static_cast<int>(spec.height)};
        const auto centred = native_window_position(host.place, 520.0f, spec.height);
        ASSERT_TRUE(overlap(ScreenRect{static_cast<int>(centred->first), static_cast<int>(centred->second),
                                       static_cast<int>(spec.width), static_cast<int>(spec.height)},
                            typing))
            << "the window clicked in does not stand where Download complete opens";
        if (c.kept_clear_of)
            EXPECT_FALSE(overlap(at, typing)) << at.x << ", " << at.y;
        else
            EXPECT_EQ(spec.position, centred) << "not centred";
    }
}

// The countdown before the action after all downloads stands in front of every window at its own
// place; a Download complete that opens with it goes clear of it, and the countdown stays where
// it is.
TEST_F(CompleteFixture, DownloadCompleteGoesClearOfTheCountdown) {
    add(1);
    host.place = MainWindowPlace{{300, 100, 1060, 640}, {0, 0, 1920, 1080}};
    ui.io().DisplaySize = ImVec2(1060, 640);
    for (const bool counting : {false, true}) {
        SCOPED_TRACE(counting ? "with the countdown" : "without it");
        if (counting)
            app.countdown = WhenDoneCountdown{false, WhenDoneAction::ShutDown, std::chrono::steady_clock::time_point{}};
        else
            app.countdown.reset();
        app.complete_windows = {1};
        host.specs.clear();
        ui.frame(draw);
        ASSERT_EQ(host.specs.size(), 1u);
        const NativeWindowSpec& done = host.specs[0];
        const NativeWindowSpec countdown = countdown_message_spec("Shut down", 30, host.place);
        ASSERT_TRUE(done.position && countdown.position);
        // The countdown stands centred on the main window, as it always does.
        EXPECT_EQ(countdown.position, native_window_position(host.place, countdown.width, countdown.height));
        const ScreenRect at{static_cast<int>(done.position->first), static_cast<int>(done.position->second),
                            static_cast<int>(done.width), static_cast<int>(done.height)};
        const ScreenRect cd{static_cast<int>(countdown.position->first), static_cast<int>(countdown.position->second),
                            static_cast<int>(countdown.width), static_cast<int>(countdown.height)};
        if (counting)
            EXPECT_FALSE(overlap(at, cd)) << at.x << ", " << at.y;
        else
            EXPECT_EQ(done.position, native_window_position(host.place, 520.0f, done.height)) << "not centred";
        app.complete_windows.clear();
        ui.frame(draw);
    }
}

TEST_F(CompleteFixture, EachWindowIsItsOwnNativeWindowRaisedOnlyOnce) {
    add(1);
    add(2);
    app.complete_windows = {1, 2};
    ui.frame(draw);
    ASSERT_EQ(host.specs.size(), 2u);
    EXPECT_EQ(host.specs[0].id, "done_1");
    EXPECT_EQ(host.specs[1].id, "done_2");
    EXPECT_EQ(host.specs[0].title, "Download complete");
    EXPECT_EQ(host.specs[0].width, 520.0f);
    EXPECT_EQ(host.specs[0].min_width, 380.0f);
    EXPECT_EQ(host.specs[0].min_height, host.specs[0].height);
    const float height = host.specs[0].height;
    EXPECT_EQ(host.specs[1].position,
              (std::optional<std::pair<float, float>>({730.0f, std::round((1080.0f - height) / 2.0f + 30.0f)})));
    EXPECT_EQ(host.raised, (std::vector<std::string>{"Download complete", "Download complete"}));
    ui.frame(draw);
    ui.frame(draw);
    EXPECT_EQ(host.raised.size(), 2u);  // only on the first drawing
    // A later window for the same download (downloaded again) is not raised either.
    app.complete_windows = {2};
    ui.frame(draw);
    EXPECT_EQ(host.raised.size(), 2u);
    EXPECT_TRUE(raise_once_flag(*ImGui::GetCurrentContext(), 3));
    EXPECT_FALSE(raise_once_flag(*ImGui::GetCurrentContext(), 3));

    // Its height is what its contents take: no empty band under the buttons.
    const ImGuiWindow* w = ui.window("###done_2");
    ASSERT_NE(w, nullptr);
    EXPECT_NEAR(w->ContentSize.y + 2.0f * ImGui::GetStyle().WindowPadding.y, height, 1.0f);
}

// The whole address, too long for the window, is shown in a tooltip that wraps within the
// window's room instead of running past its edge.
TEST_F(CompleteFixture, TheAddressTooltipWrapsWithinTheWindow) {
    add(1);
    {
        std::lock_guard lk(app.downloads[0]->download_mutex);
        app.downloads[0]->download.url = "https://example.com/" + std::string(600, 'a') + ".zip";
    }
    app.complete_windows = {1};
    ui.frame(draw);
    ui.frame(draw);
    const ImGuiWindow* w = ui.window("###done_1");
    ASSERT_NE(w, nullptr);
    const ImGuiWindow* tip = nullptr;
    for (float y = w->InnerRect.Min.y; y < w->InnerRect.Max.y && tip == nullptr; y += 4.0f) {
        ui.io().MousePos = ImVec2(w->InnerRect.Min.x + 200.0f, y);
        ui.frame(draw);
        ui.frame(draw);
        for (const ImGuiWindow* t : ImGui::GetCurrentContext()->Windows)
            if (t->Active && (t->Flags & ImGuiWindowFlags_Tooltip) != 0) tip = t;
    }
    ASSERT_NE(tip, nullptr) << "no tooltip over the address";
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    EXPECT_LE(tip->Size.x, vp->WorkSize.x) << "the tooltip is wider than the window";
    EXPECT_GE(tip->Pos.x, vp->WorkPos.x);
    EXPECT_LE(tip->Pos.x + tip->Size.x, vp->WorkPos.x + vp->WorkSize.x);
}

// The window system lays a title out itself: in Persian the native title is the plain text in
// reading order, without the letter forms the toolkit draws, and the raising looks for that same
// text; the drawn-inside stand-in shows it shaped.
TEST_F(CompleteFixture, PersianTitleIsPlainReadingOrderTextAndWhatTheRaisingLooksFor) {
    set_persian_ui(true);
    add(5);
    app.complete_windows = {5};
    ui.frame(draw);
    ASSERT_EQ(host.specs.size(), 1u);
    const std::string reading = "\u062F\u0627\u0646\u0644\u0648\u062F \u06A9\u0627\u0645\u0644 \u0634\u062F";
    EXPECT_EQ(host.specs[0].title, reading);
    EXPECT_FALSE(has_presentation_forms(host.specs[0].title));
    EXPECT_EQ(host.specs[0].fallback_title, tr("Download complete"));
    EXPECT_EQ(host.raised, (std::vector<std::string>{reading}));
    ASSERT_NE(ui.window("###done_5"), nullptr);  // the stand-in, drawn under its shaped title
}

// The quota's and the countdown's native windows are titled the same way: in Persian the plain
// text in reading order for the window system, the shaped one for the drawn-inside stand-in.
TEST(MessageWindowSpecs, PersianTitlesArePlainReadingOrderText) {
    HeadlessImGui ui;
    const std::optional<MainWindowPlace> place = MainWindowPlace{{0, 0, 1000, 700}, {0, 0, 1920, 1080}};
    struct Case {
        const char* english;
        std::function<NativeWindowSpec()> spec;
    };
    const Case cases[] = {
        {"Download limit reached", [&] { return quota_message_spec(50, 24, place); }},
        {"Downloads finished", [&] { return countdown_message_spec("Shut down", 30, place); }},
    };
    for (const bool persian : {false, true}) {
        set_persian_ui(persian);
        ui.frame([&] {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.english) + (persian ? " in Persian" : ""));
                const NativeWindowSpec spec = c.spec();
                EXPECT_EQ(spec.title, tr_text(c.english));
                EXPECT_EQ(spec.title != c.english, persian) << "not the language's own title";
                EXPECT_FALSE(has_presentation_forms(spec.title));
                EXPECT_EQ(spec.fallback_title, tr(c.english));
                EXPECT_TRUE(spec.position.has_value()) << "not placed on the main window";
            }
        });
    }
    set_persian_ui(false);
}

TEST_F(CompleteFixture, ButtonsAndTheCloseButtonCloseTheWindow) {
    PathStubs stubs({"xdg-open", "gdbus", "dbus-send"});
    add(1);
    add(2);
    add(3);
    app.complete_windows = {1, 2, 3, 1};
    ASSERT_TRUE(ui.click("###done_1", tr("Open"), draw));
    EXPECT_EQ(app.complete_windows, (std::vector<std::uint64_t>{2, 3}));  // every occurrence goes
    const auto calls = stubs.calls(1);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], (std::vector<std::string>{"xdg-open", "/srv/files/file1.bin"}));

    host.close_pressed = {"done_3"};  // the native window's own close button
    ui.frame(draw);
    EXPECT_EQ(app.complete_windows, (std::vector<std::uint64_t>{2}));
    ASSERT_TRUE(ui.click("###done_2", tr("Close"), draw));
    EXPECT_TRUE(app.complete_windows.empty());
}

TEST_F(CompleteFixture, ADeletedDownloadIsSkippedButKeptInTheList) {
    add(1);
    app.complete_windows = {7, 1};
    ui.frame(draw);
    ASSERT_EQ(host.specs.size(), 1u);
    EXPECT_EQ(host.specs[0].id, "done_1");
    EXPECT_EQ(host.specs[0].position, (std::optional<std::pair<float, float>>(
                                          {730.0f, std::round((1080.0f - host.specs[0].height) / 2.0f + 30.0f)})));
    EXPECT_EQ(app.complete_windows, (std::vector<std::uint64_t>{7, 1}));
    ImGuiWindow* w = ui.window("###done_1");
    ASSERT_NE(w, nullptr);
}

// The address and the saved path are cut at the window's edge; each shows itself whole in a
// tooltip while the pointer is over it.
TEST_F(CompleteFixture, TheAddressAndTheSavedPathShowWholeInTooltips) {
    add(1);
    const std::string folder = "/srv/files/" + std::string(150, 'f');
    {
        auto h = find_download(app, 1);
        std::lock_guard lk(h->download_mutex);
        h->download.save_dir = folder;
        h->download.url = "https://example.com/" + std::string(120, 'u') + "/file1.bin";
    }
    app.complete_windows = {1};
    ui.frame(draw);
    ImGuiWindow* w = ui.window("###done_1");
    ASSERT_NE(w, nullptr);
    const float path_width = ImGui::CalcTextSize((folder + "/file1.bin").c_str()).x;
    const float url_width =
        ImGui::CalcTextSize(("https://example.com/" + std::string(120, 'u') + "/file1.bin").c_str()).x;
    ASSERT_GT(path_width, w->Size.x);
    // Every tooltip shown while the pointer crosses the window, by the width of its text.
    std::vector<float> shown;
    const ImRect r = w->Rect();
    for (float y = r.Min.y + 2; y < r.Max.y; y += 4) {
        ui.io().MousePos = ImVec2(r.Min.x + r.GetWidth() * 0.6f, y);
        ui.frame(draw);
        ui.frame(draw);
        if (ImGuiWindow* tip = ui.window("##Tooltip_00")) shown.push_back(tip->ContentSize.x);
    }
    const auto seen = [&](float width) {
        return std::any_of(shown.begin(), shown.end(), [&](float s) { return std::abs(s - width) < 1.0f; });
    };
    EXPECT_TRUE(seen(url_width)) << "no tooltip with the address";
    EXPECT_TRUE(seen(path_width)) << "no tooltip with the saved path";
}

}  // namespace
}  // namespace ostrel
