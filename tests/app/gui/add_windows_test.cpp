// Pictures of the "Download File Info", progress and grabber windows, in both themes and in
// Persian (build/shots/add_*.png), each with a check that what matters is on the screen.
#include <thread>

#include "app/core/add_download.h"
#include "app/core/queue_ops.h"
#include "app/windows/add_dialog_window.h"
#include "app/windows/grabber_window.h"
#include "app/windows/progress_window.h"
#include "app/windows/windows.h"
#include "app_fixture.h"
#include "gui/ui_shot.h"
#include "i18n/tr.h"
#include "model/rules.h"
#include "net/url.h"

namespace ostrel::testing_app {
namespace {

// The shot's size in pixels. pixels_of clamps its scan to it, so a window that reaches past the
// picture's edge is counted only where it shows.
constexpr int kWidth = 1100;
constexpr int kHeight = 700;

// How many pixels inside the window's rectangle have this colour, each channel within `tolerance`
// (the cores of anti-aliased glyphs come close to the text colour, their edges do not).
int pixels_of(const UiShot& ui, const ImGuiWindow* w, std::uint32_t rgb, int tolerance = 0) {
    // Compares red (shift 16), green (8) and blue (0) one at a time, and one channel too far off
    // rejects the pixel. For 0xBE281E with tolerance 30, the pixel 0xD02A20 passes (18, 2, 2) but
    // 0xBE281E + 0x000040 fails on blue.
    const auto near = [&](std::uint32_t p) {
        for (int shift : {16, 8, 0})
            if (std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((rgb >> shift) & 0xFF)) > tolerance)
                return false;
        return true;
    };
    int n = 0;
    // The window's float position and size are truncated to whole pixels and clamped to the shot.
    // A window at x = -20 that is 300 wide is scanned over columns 0 to 279.
    const int x0 = std::max(0, static_cast<int>(w->Pos.x)), y0 = std::max(0, static_cast<int>(w->Pos.y));
    const int x1 = std::min(kWidth, static_cast<int>(w->Pos.x + w->Size.x));
    const int y1 = std::min(kHeight, static_cast<int>(w->Pos.y + w->Size.y));
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (near(ui.pixel(x, y))) ++n;
    return n;
}

// Returns the window only while it is Active, that is, submitted in the frame just drawn. A window
// left over from an earlier shot that was not drawn this time gives nullptr, which the tests'
// ASSERT_NE then catches.
ImGuiWindow* drawn(const std::string& name) {
    ImGuiWindow* w = ImGui::FindWindowByName(name.c_str());
    return w != nullptr && w->Active ? w : nullptr;
}

// Whether everything the window drew fits its width (no text runs past its right edge).
bool fits_width(const ImGuiWindow* w) { return w->ContentSize.x <= w->Size.x - 2 * w->WindowPadding.x + 0.5f; }

// One theme and language to run every picture in. suffix names the file; Light with Persian gives
// "_light_fa".
struct Variant {
    Theme theme;
    bool persian;
    std::string suffix() const {
        return std::string(theme == Theme::Light ? "_light" : "_dark") + (persian ? "_fa" : "");
    }
};

// Three runs: Light and Dark in English, and Light in Persian. Dark is not shot in Persian.
const Variant kVariants[] = {{Theme::Light, false}, {Theme::Dark, false}, {Theme::Light, true}};

struct Shots : ::testing::Test {
    void SetUp() override {
        if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
    }
    // ShotApp::open switches the language through a free function that takes no app state and does
    // not switch it back. TearDown returns it to English so the next test does not start in
    // Persian.
    void TearDown() override { set_persian_ui(false); }
};

struct ShotApp {
    AppState app;
    FakeHost host;
    UiShot ui;
    // The language and theme are set before the context opens. app.fonts is copied from ui only
    // after ui.open has succeeded.
    bool open(const Variant& v) {
        set_persian_ui(v.persian);
        app.settings.theme = v.theme;
        app.settings.base_dir = "/home/user/Downloads";
        if (!ui.open(kWidth, kHeight, v.theme)) return false;
        app.fonts = ui.fonts;
        return true;
    }
};

// Fills the dialog's fields from the address alone, in dependency order. The file name comes from
// the URL, its category from the name, and the folder from that category's directory under the
// base_dir that open set.
AddDialogState add_state(AppState& app, const std::string& url) {
    AddDialogState st;
    st.url = url;
    st.file_name = file_name_from_url(url);
    st.category = category_from_name(st.file_name);
    st.folder = folder_display_text(category_dir(app.settings, st.category));
    st.focus_frames = 0;
    return st;
}

// Each variant draws three states of the same dialog: probed, failed with a duplicate, and still
// probing. Each state replaces app.add_dialog before its shot.
TEST_F(Shots, DownloadFileInfoWindow) {
    for (const auto& v : kVariants) {
        ShotApp s;
        ASSERT_TRUE(s.open(v));
        const auto draw = [&] { show_add_dialog_window(s.app, s.host); };

        // The probe has answered.
        AddDialogState st = add_state(s.app, "https://mirror.example.org/releases/tool-2.4.1-linux-x86_64.tar.gz");
        ProbeInfo info;
        info.file_name = st.file_name;
        info.size = 48'213'507;
        info.resumable = true;
        st.info = info;
        st.description = "Release build";
        s.app.add_dialog = std::move(st);
        ASSERT_FALSE(s.ui.shot("add_dialog_probed" + v.suffix(), draw).empty());
        ImGuiWindow* w = drawn("###add_dialog");
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(fits_width(w));
        EXPECT_GE(w->Size.x, 545.0f);

        // The probe failed, and the address is already in the list.
        st = add_state(s.app, "http://downloads.example.com/files/report-final.pdf");
        st.error = "Connection failed. Could not connect to server";
        st.duplicate = true;
        s.app.add_dialog = std::move(st);
        ASSERT_FALSE(s.ui.shot("add_dialog_error" + v.suffix(), draw).empty());
        w = drawn("###add_dialog");
        ASSERT_NE(w, nullptr);
        // More than 40 near-red pixels is taken as the error text being on screen. The tolerance
        // of 30 lets the cores of anti-aliased glyphs count.
        EXPECT_GT(pixels_of(s.ui, w, 0xBE281E, 30), 40) << "the error in red";
        EXPECT_GT(pixels_of(s.ui, w, 0xAA6400, 30), 40) << "the duplicate warning in orange";
        EXPECT_TRUE(fits_width(w)) << "the duplicate warning fits the window";

        // The probe is still running.
        st = add_state(s.app, "http://downloads.example.com/video/clip.mp4");
        // The receiving end goes into the state, but nothing is ever sent. The probe therefore
        // stays pending for the shot, and tx lives until the end of the loop body.
        auto [tx, rx] = make_channel<ProbeResult>();
        st.probe_rx = std::move(rx);
        s.app.add_dialog = std::move(st);
        ASSERT_FALSE(s.ui.shot("add_dialog_probing" + v.suffix(), draw).empty());
        ASSERT_NE(drawn("###add_dialog"), nullptr);
        EXPECT_EQ(pixels_of(s.ui, drawn("###add_dialog"), 0xBE281E, 30), 0) << "no error while probing";
    }
}

// Builds a download with id 4, split into four parts of q = 165,000,000 bytes. The last part ends
// at the size so any remainder is covered.
SharedDownloadPtr running_download(AppState& app) {
    Download d;
    d.id = 4;
    d.url = "https://cdn.example.net/iso/distro-12.4-amd64-netinst.iso";
    d.file_name = "distro-12.4-amd64-netinst.iso";
    d.save_dir = "/home/user/Downloads/Programs";
    d.status = DownloadStatus::Downloading;
    d.message = "Receiving data...";
    d.size = 660'000'000;
    d.resumable = true;
    d.speed = 2'400'000;
    d.active_connections = 3;
    const std::uint64_t q = *d.size / 4;
    // Done per part is q, q/2, 3q/10 and 0, which totals 1.8q = 297,000,000 of 660,000,000 bytes,
    // or 45%. That is the percentage the title check expects.
    const std::uint64_t done[] = {q, q / 2, q * 3 / 10, 0};
    for (std::uint64_t i = 0; i < 4; ++i) {
        Part p;
        p.start = i * q;
        p.end = i == 3 ? *d.size : (i + 1) * q;
        p.pos = p.start + done[i];
        p.status_text = i == 0 ? "Complete" : i == 3 ? "Waiting" : "Receiving data...";
        d.parts.push_back(p);
    }
    auto h = std::make_shared<SharedDownload>(std::move(d));
    app.downloads.push_back(h);
    // The id in this list matches d.id, so show_progress_windows draws the window "###progress_4".
    app.progress_windows = {4};
    return h;
}

TEST_F(Shots, ProgressWindowPages) {
    for (const auto& v : kVariants) {
        ShotApp s;
        ASSERT_TRUE(s.open(v));
        running_download(s.app);
        const auto draw = [&] { show_progress_windows(s.app); };

        s.app.progress_details_shown = {4};
        ASSERT_FALSE(s.ui.shot("add_progress_status" + v.suffix(), draw).empty());
        ImGuiWindow* w = drawn("###progress_4");
        ASSERT_NE(w, nullptr);
        // ImGui treats the text after "###" as the ID, so only the part before it is the visible
        // title. The ID stays fixed while the percentage changes.
        EXPECT_EQ(std::string(w->Name).substr(0, std::string(w->Name).find("###")),
                  "45% distro-12.4-amd64-netinst.iso");
        // Checks the same exact green in both themes, while the details bar's green depends on the
        // theme. In Dark, both checks count the same colour.
        EXPECT_GT(pixels_of(s.ui, w, 0x00BE78), 200) << "the green progress bar";
        // The segmented bar of the details: its spans in the theme's green.
        EXPECT_GT(pixels_of(s.ui, w, v.theme == Theme::Light ? 0x1EA064 : 0x00BE78), 200);
        EXPECT_TRUE(fits_width(w));

        select_progress_tab(s.app, 4, ProgressTab::Limiter);
        ASSERT_FALSE(s.ui.shot("add_progress_limiter" + v.suffix(), draw).empty());
        ASSERT_NE(drawn("###progress_4"), nullptr);

        // The Restart action is set before this shot so the When Done page is drawn with that
        // choice, and its width is checked.
        select_progress_tab(s.app, 4, ProgressTab::WhenDone);
        s.app.when_done_action = WhenDoneAction::Restart;
        ASSERT_FALSE(s.ui.shot("add_progress_when_done" + v.suffix(), draw).empty());
        w = drawn("###progress_4");
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(fits_width(w));
    }
}

TEST_F(Shots, GrabberWindow) {
    for (const auto& v : kVariants) {
        ShotApp s;
        ASSERT_TRUE(s.open(v));
        open_grabber(s.app);
        const auto draw = [&] { show_grabber_window(s.app, s.host); };
        s.app.grabber->start_page = "https://files.example.org/pub/";
        // Five links go in and four are expected in found, so take_scan_result leaves one of them
        // out.
        take_scan_result(*s.app.grabber, std::vector<std::string>{"https://files.example.org/pub/archive-2024.zip",
                                                                  "https://files.example.org/pub/index.html",
                                                                  "https://files.example.org/pub/manual.pdf",
                                                                  "https://files.example.org/pub/talk.mp3",
                                                                  "https://files.example.org/pub/setup.exe"});
        // Unticks one row so the picture shows both ticked and unticked entries.
        s.app.grabber->found[1].ticked = false;
        ASSERT_FALSE(s.ui.shot("add_grabber_found" + v.suffix(), draw).empty());
        ImGuiWindow* w = drawn("###grabber");
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(s.app.grabber->found.size(), 4u);

        // The next scan's answer comes through the window's channel; the window fits its height to it.
        auto [tx, rx] = make_channel<LinkScanResult>();
        s.app.grabber->scan_rx = std::move(rx);
        // Sent before the shot, so the window picks the answer up from scan_rx while drawing. The
        // single link leaves found empty and brings up the red message.
        tx.send(std::vector<std::string>{"https://files.example.org/pub/index.html"});
        ASSERT_FALSE(s.ui.shot("add_grabber_none" + v.suffix(), draw).empty());
        w = drawn("###grabber");
        ASSERT_NE(w, nullptr);
        EXPECT_GT(pixels_of(s.ui, w, 0xBE281E, 30), 40) << "the message in red";
        EXPECT_TRUE(s.app.grabber->found.empty());
        // A height under 220 shows the window fitted itself to the shorter contents instead of
        // keeping the list's height.
        EXPECT_LT(w->Size.y, 220.0f) << "the window shrank to its shorter contents";
    }
}

}  // namespace
}  // namespace ostrel::testing_app
