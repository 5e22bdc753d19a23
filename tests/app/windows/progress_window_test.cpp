/*
 * Checks the progress window's text helpers, its remembered tab per download, how one frame's
 * result changes the app state, and the window drawn in a headless ImGui context. The pure helpers
 * are fed Download values built by `make` and `part`. The drawing tests use the ProgressDrawing
 * fixture, which calls show_progress_windows once a frame and finds each window by its id-only
 * name "###progress_<id>". Clicks go through ui.click, which draws the frames around the click.
 * The Persian interface is a global switch, and every test that turns it on turns it off again
 * before it ends.
 */
#include "app/windows/progress_window.h"

#include "app/windows/windows.h"
#include "app_fixture.h"
#include "i18n/shaping.h"
#include "i18n/tr.h"
#include "imgui_headless.h"

namespace ostrel {
namespace {

using namespace testing_app;
using S = DownloadStatus;

// Builds a Part from its start, an optional end and its current position; the cases below leave
// the end empty when the size is unknown or when more bytes than the size have arrived.
Part part(std::uint64_t start, std::optional<std::uint64_t> end, std::uint64_t pos) {
    Part p;
    p.start = start;
    p.end = end;
    p.pos = pos;
    return p;
}

// Every download made here has id 1 and the name "movie.mkv"; only the status, size, parts and
// stream state vary from case to case.
Download make(S status, std::optional<std::uint64_t> size, std::vector<Part> parts = {},
              std::optional<HlsState> hls = std::nullopt) {
    Download d;
    d.id = 1;
    d.file_name = "movie.mkv";
    d.status = status;
    d.size = size;
    d.parts = std::move(parts);
    d.hls = hls;
    return d;
}

// Worked cases: 467 of 1000 bytes shows 46.70 % with two decimals, while the title rounds to 47%.
// With no size there is no percent, and 5000 bytes read as 5000/1024 = 4.88 KB. A size of 0 gives
// no percent. For a stream the 25% comes from 10 of 40 and not from 900 of 1000 bytes. With both
// counts at 0 the bytes (250 of 1000) are used instead. A Complete download, and 150 bytes against
// a size of 100, both show 100%.
TEST(ProgressTexts, FractionTitleAndDownloaded) {
    struct Case {
        const char* what;
        Download d;
        std::string percent;  // before the name in the title
        std::string downloaded;
    };
    const std::vector<Case> cases = {
        {"unknown size", make(S::Downloading, std::nullopt, {part(0, std::nullopt, 5000)}), "", "4.88 KB"},
        {"size 0", make(S::Stopped, 0), "", "0 Bytes"},
        {"46.7% rounds to 47", make(S::Downloading, 1000, {part(0, 500, 467)}), "47% ", "467 Bytes  ( 46.70 % )"},
        {"segments, not bytes", make(S::Downloading, 1000, {}, HlsState{40, 10, 900, false}), "25% ",
         "900 Bytes  ( 25.00 % )"},
        {"complete is whole", make(S::Complete, 1000, {part(0, 1000, 10)}), "100% ", "10 Bytes  ( 100.00 % )"},
        {"complete stream", make(S::Complete, std::nullopt, {}, HlsState{40, 39, 10, true}), "100% ",
         "10 Bytes  ( 100.00 % )"},
        {"more bytes than the size", make(S::Downloading, 100, {part(0, std::nullopt, 150)}), "100% ",
         "150 Bytes  ( 100.00 % )"},
        {"stream without segment count uses bytes", make(S::Downloading, 1000, {}, HlsState{0, 0, 250, false}), "25% ",
         "250 Bytes  ( 25.00 % )"},
    };
    // Both texts are checked for each case, and `what` names the case that fails.
    for (const auto& c : cases) {
        EXPECT_EQ(progress_percent_text(c.d), c.percent) << c.what;
        EXPECT_EQ(downloaded_text(c.d), c.downloaded) << c.what;
    }
}

// A sentence of the network library, and a message of the program's own that has a Persian text.
const std::string kLongError =
    "Failed to connect to downloads.example.org port 443 after 21034 ms: Could not connect to server because "
    "the network is unreachable from this computer";
// This text has a Persian translation; the wrap test asserts that tr_text changes it, so the
// right-to-left case really runs on Persian words.
const std::string kLongOwn =
    "The new server does not support resume, so the parts already downloaded could not be kept. The address "
    "was not changed.";

// The Persian interface for one test, whatever happens in it.
struct PersianUi {
    // Turns the Persian interface on or off for the lifetime of this object.
    explicit PersianUi(bool on) { set_persian_ui(on); }
    // Turning it off in the destructor also covers an ASSERT that returns early, so the next test
    // starts in English.
    ~PersianUi() { set_persian_ui(false); }
};

// Strips only spaces, not tabs, from both ends, so blanks that a laid-out line keeps at its edges
// do not make equal words compare unequal.
std::string trimmed(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return std::string(s);
}

// A long status is cut into lines within the width, at blanks, and in reading order: each line is
// the next run of words of the text (as the interface language has it), laid out on its own, so
// a Persian message reads on from the first line to the next and no word is lost.
TEST(ProgressTexts, ALongStatusWrapsWithinTheWidthInReadingOrder) {
    // Counts UTF-8 characters rather than bytes. A continuation byte (10xxxxxx) adds 0, so a
    // two-byte Persian letter costs 1, the same as an ASCII letter; this is the width measure
    // handed to progress_status_lines.
    const auto chars = [](std::string_view line) {  // one unit a character
        float n = 0;
        for (const char ch : line) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80 ? 1.0f : 0.0f;
        return n;
    };
    struct Case {
        const char* what;
        bool persian;
        std::string message;
        std::string reading;  // the text in reading order, as the window shows it
        float width;
    };
    // The widths are in character units. An empty `reading` means the expected reading order is
    // the translation of the message.
    const Case cases[] = {
        {"the network library's sentence", false, kLongError, kLongError, 30},
        {"the same in the Persian interface", true, kLongError, kLongError, 30},
        {"a Persian message", true, kLongOwn, "", 24},
        {"a Persian message, narrower", true, kLongOwn, "", 13},
    };
    for (const Case& c : cases) {
        PersianUi ui(c.persian);
        // Without a translation the Persian cases would quietly test English text, hence the
        // ASSERT below.
        const std::string reading = c.reading.empty() ? tr_text(c.message) : c.reading;
        if (c.message == kLongOwn) {
            ASSERT_NE(reading, c.message) << c.what << ": no Persian text";
        }
        Download d = make(S::Error, std::nullopt);
        d.message = c.message;
        // At these widths every message must take at least four lines.
        const std::vector<std::string> lines = progress_status_lines(d, c.width, chars);
        EXPECT_GE(lines.size(), 4u) << c.what;
        std::vector<std::string> words;
        // Splits the reading text at single spaces. When find returns npos, min turns it into
        // size(), and at = end + 1 then ends the loop.
        for (std::size_t at = 0; at < reading.size();) {
            const std::size_t end = std::min(reading.find(' ', at), reading.size());
            words.push_back(reading.substr(at, end - at));
            at = end + 1;
        }
        // Only the program's own Persian message is laid out right to left; the network library's
        // sentence stays left to right even in the Persian interface.
        const LineBase base = c.message == kLongOwn ? LineBase::rtl : LineBase::ltr;
        std::size_t next = 0;  // the first word not yet found on a line
        // Greedy check: for each line, words are added from `next` until the run, laid out by
        // drawn_text, equals the line. Lines must therefore be consecutive runs in order. A line
        // that never matches uses up every remaining word, which makes it and all later lines
        // fail.
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_LE(chars(lines[i]), c.width) << c.what << " line " << i;
            std::string run;
            bool found = false;
            while (!found && next < words.size()) {
                run += (run.empty() ? "" : " ") + words[next++];
                found = trimmed(drawn_text(run, base)) == trimmed(lines[i]);
            }
            EXPECT_TRUE(found) << c.what << ": line " << i << " is not the next words in reading order: " << lines[i];
        }
        EXPECT_EQ(next, words.size()) << c.what << ": words lost";
    }
}

TEST(ProgressTexts, RateAndResumeCapability) {
    // Rates below 1 byte/sec and NaN give no text. 1536 = 1.5 × 1024 gives 1.50 KB/sec. 1048575,
    // one byte short of 1024 × 1024, stays in KB and rounds to 1024.00. 1048576 switches to MB.
    EXPECT_EQ(transfer_rate_text(0), "");
    EXPECT_EQ(transfer_rate_text(0.99), "");
    EXPECT_EQ(transfer_rate_text(std::nan("")), "");
    EXPECT_EQ(transfer_rate_text(1536), "1.50 KB/sec");
    EXPECT_EQ(transfer_rate_text(1048575), "1024.00 KB/sec");
    EXPECT_EQ(transfer_rate_text(1048576), "1.00 MB/sec");

    // With resumable set but no parts the answer is Unknown, and with one part it is Yes. With no
    // parts, a size of 10 and resumable cleared it is No.
    Download d = make(S::Stopped, std::nullopt);
    d.resumable = true;
    EXPECT_EQ(resume_capability_text(d), "Unknown");
    d.parts = {part(0, std::nullopt, 0)};
    EXPECT_EQ(resume_capability_text(d), "Yes");
    d.parts.clear();
    d.size = 10;
    d.resumable = false;
    EXPECT_EQ(resume_capability_text(d), "No");
}

// An id with no recorded choice shows Status. Choosing WhenDone keeps the Limiter choice in
// progress_limiter_tab, so choosing Limiter again brings it back. Choosing Status clears the id
// from both sets. Id 4 is never touched and stays on Status.
TEST(ProgressTabs, ClicksMoveBetweenPagesAndWhenDoneWins) {
    AppState app;
    EXPECT_EQ(progress_tab(app, 3), ProgressTab::Status);
    select_progress_tab(app, 3, ProgressTab::Limiter);
    EXPECT_EQ(progress_tab(app, 3), ProgressTab::Limiter);
    select_progress_tab(app, 3, ProgressTab::WhenDone);
    EXPECT_EQ(progress_tab(app, 3), ProgressTab::WhenDone);
    EXPECT_TRUE(app.progress_limiter_tab.contains(3));  // kept underneath
    select_progress_tab(app, 3, ProgressTab::Limiter);
    EXPECT_EQ(progress_tab(app, 3), ProgressTab::Limiter);
    select_progress_tab(app, 3, ProgressTab::Status);
    EXPECT_TRUE(app.progress_limiter_tab.empty());
    EXPECT_TRUE(app.progress_when_done_tab.empty());
    EXPECT_EQ(progress_tab(app, 4), ProgressTab::Status);
}

// progress_windows may hold an id twice. Pause leaves the list alone. Closing removes only id 2,
// leaving {1, 1}. Cancel removes both entries of 1.
TEST(ProgressResults, PauseResumeCancelAndClose) {
    AppState app;
    auto running = add_record(app, 1, S::Downloading);
    auto complete = add_record(app, 2, S::Complete);
    app.progress_windows = {1, 2, 1};
    app.progress_limiter_tab = {1};

    ProgressResult pause;
    pause.pause_resume = true;
    // The status is passed separately from the record; it is the status the window was drawn with.
    apply_progress_result(app, running, S::Downloading, pause);
    EXPECT_TRUE(running->stop_requested.load());
    EXPECT_EQ(app.progress_windows, (std::vector<std::uint64_t>{1, 2, 1}));

    // Resume of a Complete download changes nothing.
    apply_progress_result(app, complete, S::Complete, pause);
    EXPECT_EQ(complete->snapshot().status, S::Complete);
    EXPECT_FALSE(complete->stop_requested.load());

    // The close button closes without stopping.
    ProgressResult closed;
    closed.open = false;
    apply_progress_result(app, complete, S::Complete, closed);
    EXPECT_FALSE(complete->stop_requested.load());
    EXPECT_EQ(app.progress_windows, (std::vector<std::uint64_t>{1, 1}));

    // Cancel stops and drops every occurrence; the page chosen is kept for a reopened window.
    running->stop_requested.store(false);
    ProgressResult cancel;
    cancel.cancel = true;
    apply_progress_result(app, running, S::Downloading, cancel);
    EXPECT_TRUE(running->stop_requested.load());
    EXPECT_TRUE(app.progress_windows.empty());
    EXPECT_EQ(progress_tab(app, 1), ProgressTab::Limiter);
}

TEST(ProgressResults, LimiterValue) {
    // With the limiter off there is no limit. With it on, the value is kept within 1..1000000, so
    // 0 becomes 1 and 2000000 becomes 1000000.
    EXPECT_EQ(limiter_page_value(false, 800), std::nullopt);
    EXPECT_EQ(limiter_page_value(true, 800), std::optional<std::uint32_t>(800));
    EXPECT_EQ(limiter_page_value(true, 0), std::optional<std::uint32_t>(1));
    EXPECT_EQ(limiter_page_value(true, 2000000), std::optional<std::uint32_t>(1000000));
}

struct ProgressDrawing : ::testing::Test {
    AppState app;
    FakeHost host;
    HeadlessImGui ui;
    void draw() { show_progress_windows(app); }
    // Only the part after "###" identifies an ImGui window, so the lookup works whatever percent
    // and file name the title shows.
    static std::string name(std::uint64_t id) { return "###progress_" + std::to_string(id); }
};

// Records 1 and 2 exist and 7 does not. With 250 of 1000 bytes, window 1 is titled "25% file1.bin"
// at the default width of 480. Id 7 draws nothing but is not removed from the list.
TEST_F(ProgressDrawing, OneWindowPerIdWithItsTitleAndGoneIdsSkipped) {
    auto a = add_record(app, 1, S::Downloading);
    {
        // The record's download is written under download_mutex, as every write to h->download in
        // these tests is.
        std::lock_guard lk(a->download_mutex);
        a->download.size = 1000;
        a->download.parts = {part(0, 1000, 250)};
    }
    add_record(app, 2, S::Stopped);
    app.progress_windows = {1, 2, 7};
    ui.frame([&] { draw(); });
    ImGuiWindow* w1 = ui.window(name(1));
    ASSERT_NE(w1, nullptr);
    // Drops the "###" id part so only the visible title is compared.
    EXPECT_EQ(std::string(w1->Name).substr(0, std::string(w1->Name).find("###")), "25% file1.bin");
    EXPECT_FLOAT_EQ(w1->Size.x, 480.0f);
    ASSERT_NE(ui.window(name(2)), nullptr);
    EXPECT_EQ(ui.window(name(7)), nullptr);
    EXPECT_EQ(app.progress_windows, (std::vector<std::uint64_t>{1, 2, 7}));  // the gone id stays
}

// The window keeps its width and grows downwards until a long status shows whole: nothing in it
// asks for more width than it has, in either language.
TEST_F(ProgressDrawing, ALongStatusWrapsAndTheWindowGrowsToShowIt) {
    // Runs once in English and once in Persian. The downloads are cleared at the end, so
    // add_record for id 1 starts fresh in the next round.
    for (const bool persian : {false, true}) {
        PersianUi language(persian);
        auto h = add_record(app, 1, S::Error);
        app.progress_windows = {1};
        // Writes the message, then draws four frames before reading the window, so its size can
        // follow the new content.
        const auto settled = [&](const std::string& message) {
            {
                std::lock_guard lk(h->download_mutex);
                h->download.message = message;
            }
            for (int i = 0; i < 4; ++i) ui.frame([&] { draw(); });
            return ui.window(name(1));
        };
        ImGuiWindow* w = settled("Stopped");
        ASSERT_NE(w, nullptr);
        // The height with a one-word status, used as the base for the long messages.
        const float short_height = w->Size.y;
        for (const std::string& message : {kLongError, kLongOwn}) {
            w = settled(message);
            ASSERT_NE(w, nullptr);
            EXPECT_FLOAT_EQ(w->Size.x, 480.0f) << message;
            // The content's ideal width fits inside 480 less the padding on both sides, so no item
            // asked for more width than the window has.
            EXPECT_LE(w->ContentSizeIdeal.x, 480.0f - 2.0f * ImGui::GetStyle().WindowPadding.x)
                << message << ": the status is laid out past the window's edge";
            // At least as many lines as the whole content width would take.
            Download d = h->snapshot();
            const auto width = [](std::string_view t) { return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x; };
            // Counts the wrapped lines with ImGui's own text widths. The window must be at least
            // (lines − 1) line heights taller than the base, and at most six spaced lines taller.
            const std::size_t lines = progress_status_lines(d, 480.0f - 16.0f, width).size();
            ASSERT_GE(lines, 2u) << message;
            EXPECT_GE(w->Size.y, short_height + static_cast<float>(lines - 1) * ImGui::GetTextLineHeight())
                << message << ": the window does not show the status whole";
            EXPECT_LE(w->Size.y, short_height + 6.0f * ImGui::GetTextLineHeightWithSpacing()) << message;
        }
        app.downloads.clear();
    }
}

// Pause requests a stop but keeps the window open. The flag is reset, then Cancel requests a stop
// again and closes the window.
TEST_F(ProgressDrawing, PauseButtonStopsARunningDownloadAndCancelCloses) {
    auto h = add_record(app, 1, S::Downloading);
    app.progress_windows = {1};
    ASSERT_TRUE(ui.click(name(1), "###pause_resume", [&] { draw(); }));
    EXPECT_TRUE(h->stop_requested.load());
    EXPECT_EQ(app.progress_windows, std::vector<std::uint64_t>{1});
    h->stop_requested.store(false);
    ASSERT_TRUE(ui.click(name(1), "###cancel", [&] { draw(); }));
    EXPECT_TRUE(h->stop_requested.load());
    EXPECT_TRUE(app.progress_windows.empty());
}

// Switching tabs does not hide the details that were turned on.
TEST_F(ProgressDrawing, DetailsSwitchAndTabsAreClickable) {
    add_record(app, 1, S::Downloading);
    app.progress_windows = {1};
    ASSERT_TRUE(ui.click(name(1), "###details", [&] { draw(); }));
    EXPECT_TRUE(app.progress_details_shown.contains(1));
    ASSERT_TRUE(ui.click(name(1), "###tab_when_done", [&] { draw(); }));
    EXPECT_EQ(progress_tab(app, 1), ProgressTab::WhenDone);
    ASSERT_TRUE(ui.click(name(1), "###tab_status", [&] { draw(); }));
    EXPECT_EQ(progress_tab(app, 1), ProgressTab::Status);
    EXPECT_TRUE(app.progress_details_shown.contains(1));
}

// One frame on the limiter page brings the stored limit of 0 up to 1. Turning the limiter off
// clears the limit, and turning it back on starts at 500 rather than at the old 1.
TEST_F(ProgressDrawing, SpeedLimiterPageWritesTheOwnLimitEveryFrame) {
    auto h = add_record(app, 1, S::Downloading);
    app.progress_windows = {1};
    select_progress_tab(app, 1, ProgressTab::Limiter);
    {
        std::lock_guard lk(h->download_mutex);
        h->download.speed_limit_kbps = 0;  // outside the field's range: brought into it when drawn
    }
    ui.frame([&] { draw(); });
    EXPECT_EQ(h->snapshot().speed_limit_kbps, std::optional<std::uint32_t>(1));

    ASSERT_TRUE(ui.click(name(1), "###use_limiter", [&] { draw(); }));
    EXPECT_EQ(h->snapshot().speed_limit_kbps, std::nullopt);
    ASSERT_TRUE(ui.click(name(1), "###use_limiter", [&] { draw(); }));
    EXPECT_EQ(h->snapshot().speed_limit_kbps, std::optional<std::uint32_t>(500));  // starts again from 500
}

// The when-done action is stored once in app, not per window: it is set from window 2 and read
// from window 1. Windows 480 wide placed at x = 0 and x = 600 cannot overlap, so each click
// reaches the intended window.
TEST_F(ProgressDrawing, AfterAllChoiceIsSharedAndForceCloseFollowsIt) {
    add_record(app, 1, S::Downloading);
    add_record(app, 2, S::Downloading);
    app.progress_windows = {1, 2};
    select_progress_tab(app, 1, ProgressTab::WhenDone);
    select_progress_tab(app, 2, ProgressTab::WhenDone);
    ui.frame([&] {  // side by side, so that neither covers the other
        draw();
        ImGui::SetWindowPos(name(1).c_str(), ImVec2(0, 0));
        ImGui::SetWindowPos(name(2).c_str(), ImVec2(600, 0));
    });
    // Force close is inert while the action is not a power action.
    ui.click(name(1), "###force_close", [&] { draw(); });
    EXPECT_FALSE(app.force_close);

    // From a non-power action, ###power picks ShutDown, but an action that is already a power
    // action (Restart) stays as it is.
    ASSERT_TRUE(ui.click(name(2), "###power", [&] { draw(); }));
    EXPECT_EQ(app.when_done_action, WhenDoneAction::ShutDown);
    app.when_done_action = WhenDoneAction::Restart;  // a power action stays as chosen when clicked again
    ASSERT_TRUE(ui.click(name(1), "###power", [&] { draw(); }));
    EXPECT_EQ(app.when_done_action, WhenDoneAction::Restart);
    ASSERT_TRUE(ui.click(name(1), "###force_close", [&] { draw(); }));
    EXPECT_TRUE(app.force_close);
    // The radio button is found by its visible English label.
    ASSERT_TRUE(ui.click(name(2), "Disconnect from the internet", [&] { draw(); }));
    EXPECT_EQ(app.when_done_action, WhenDoneAction::Disconnect);
}

// A file the download left alone is told on lines of its own after its message, whatever the
// message is and in either language: the window grows by those lines and keeps its width (the
// path and the sentence are cut to it, nothing runs past its edge).
TEST_F(ProgressDrawing, TheFileLeftIsToldAfterEveryMessage) {
    // A long path with blanks, so it has to be cut into lines to fit the width.
    const std::string path = "/home/user/Downloads/a rather long folder name/and one more folder/file1.bin.part";
    const struct {
        S status;
        const char* message;
    } cases[] = {{S::Stopped, "Stopped"},
                 {S::Error, "Connection failed. Could not resolve host: nowhere.example"},
                 {S::Complete, "Download complete. Downloaded 1000 Bytes Total"},
                 {S::Downloading, "Receiving data..."},
                 {S::Stopped, ""}};
    for (const bool persian : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.message) + (persian ? " (Persian)" : ""));
            // A fresh AppState for each case, so no record or window state carries over from the
            // previous case.
            AppState fresh;
            auto h = add_record(fresh, 1, c.status);
            {
                std::lock_guard lk(h->download_mutex);
                h->download.message = c.message;
            }
            fresh.progress_windows = {1};
            set_persian_ui(persian);
            const auto draw = [&] { show_progress_windows(fresh); };
            // Two frames let the height settle before it is measured.
            ui.frame(draw);
            ui.frame(draw);
            const float height_without = ui.window(name(1))->Size.y;
            {
                std::lock_guard lk(h->download_mutex);
                h->download.file_left = path;
            }
            ui.frame(draw);
            ui.frame(draw);
            ImGuiWindow* w = ui.window(name(1));
            // English is restored before the ASSERT, so a failing case does not leave the Persian
            // interface on for later tests.
            set_persian_ui(false);
            ASSERT_NE(w, nullptr);
            EXPECT_FLOAT_EQ(w->Size.x, 480.0f);
            // The extra 0.5 allows for float rounding in the widths.
            EXPECT_LE(w->ContentSize.x, w->ContentRegionRect.GetWidth() + 0.5f);
            EXPECT_GE(w->Size.y, height_without + 2.0f * ImGui::GetTextLineHeight());  // two lines or more
        }
    }
}

}  // namespace
}  // namespace ostrel
