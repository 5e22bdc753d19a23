// Pictures of the floating windows in both themes and in Persian (build/shots/windows_*.png),
// each checked for being drawn whole inside the main window; the Move / Rename error is checked
// for its red.
#include <mutex>

#include "app/windows/windows.h"
#include "app_fixture.h"
#include "gui/ui_shot.h"
#include "i18n/tr.h"

namespace ostrel::testing_app {
namespace {

using S = DownloadStatus;

// One floating window to picture: `name` goes into the file name windows_<name><suffix>, `window`
// is the ImGui id the drawn window is looked up by, `title` is the English title whose translation
// must begin its name, and `open` sets the state that makes show_windows draw it.
struct Shot {
    std::string name;
    std::string window;  // "###id"
    std::string title;
    std::function<void(AppState&)> open;
};

// Built afresh on each call; the download ids in these states include 1, the record fill() adds
// before `open` runs.
std::vector<Shot> shots() {
    return {
        {"info", "###info_message", "Ostrel Download Manager",
         [](AppState& a) { a.info_message = "The address was updated. The download can be resumed."; }},
        {"move_rename", "###move_rename", "Move / Rename",
         [](AppState& a) {
             // The text in this state is the error whose red run_shots looks for inside this
             // window.
             a.move_rename =
                 MoveRenameState{"setup.exe", "/home/user/Downloads/Programs", "Stop the download first", 1};
         }},
        {"refresh", "###refresh_address", "Refresh download address",
         [](AppState& a) {
             a.refresh_window = RefreshAddressState{1, "https://mirror.example.org/setup.exe"};
         }},
        {"properties", "###properties", "Properties", [](AppState& a) { a.properties_id = 1; }},
        {"add_url", "###add_url", "Enter new address to download",
         [](AppState& a) { a.add_url = "https://example.org/file.zip"; }},
        {"confirm", "###delete_confirm", "Confirm",
         [](AppState& a) {
             a.delete_confirm = DeleteConfirm{{1, 2}, false};
         }},
        {"tell_a_friend", "###tell_a_friend", "Tell a Friend", [](AppState& a) { a.tell_a_friend_open = true; }},
        {"about", "###about", "About", [](AppState& a) { a.about_open = true; }},
        {"complete", "###done_1", "Download complete", [](AppState& a) { a.complete_windows = {1}; }},
        {"add_to_queue", "###add_to_queue", "Add to queue",
         [](AppState& a) {
             // A queue is added to the settings so the Add to queue window has one to list.
             a.settings.queues.push_back(QueueDef{1, "Night", {}});
             a.queue_pick = QueuePickState{{1, 2, 3}, 0};
         }},
    };
}

// One complete, resumable record with id 1 in Programs, written under its download mutex; the
// lock_guard releases it when the function returns.
void fill(AppState& app) {
    auto h = add_record(app, 1, S::Complete, true, 0, Category::Programs);
    std::lock_guard lk(h->download_mutex);
    Download& d = h->download;
    d.file_name = "setup.exe";
    d.save_dir = "/home/user/Downloads/Programs";
    d.url = "https://downloads.example.org/releases/setup.exe";
    d.size = 5242880;
    d.parts = {Part{0, 5242880, 5242880, "", 0}};
    d.resumable = true;
    d.last_try = "Dec 14 18:30:00";
    d.description = "installer";
}

// A pixel close to the error red rgb(190, 40, 30) (text edges blend into the background).
bool has_red(const UiShot& ui, ImRect r) {
    // Scans every pixel of the rectangle, with its float bounds cut down to int; an empty
    // rectangle finds nothing and returns false.
    for (int y = static_cast<int>(r.Min.y); y < static_cast<int>(r.Max.y); ++y)
        for (int x = static_cast<int>(r.Min.x); x < static_cast<int>(r.Max.x); ++x) {
            const std::uint32_t p = ui.pixel(x, y);
            // The channels are read as red from bit 16, green from bits 8 to 15 and blue from the
            // low byte.
            const int red = int(p >> 16), green = int((p >> 8) & 0xFF), blue = int(p & 0xFF);
            // Each channel must lie within 24 of the target: rgb(200, 50, 20) is off by 10 in each
            // and passes, rgb(220, 40, 30) is off by 30 in red and fails.
            if (std::abs(red - 190) < 25 && std::abs(green - 40) < 25 && std::abs(blue - 30) < 25) return true;
        }
    return false;
}

// One 1060 × 640 shot window serves the whole loop, while each shot gets its own AppState and
// FakeHost so no window from the shot before is still open; Persian stays set for the whole loop.
void run_shots(Theme theme, bool persian, const std::string& suffix) {
    if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
    UiShot ui;
    ASSERT_TRUE(ui.open(1060, 640, theme));
    set_persian_ui(persian);
    for (const auto& s : shots()) {
        AppState app;
        app.settings.theme = theme;
        // The app draws with the fonts the shot window loaded.
        app.fonts = ui.fonts;
        fill(app);
        FakeHost host;
        // Opened after fill() so the window's state can point at record 1.
        s.open(app);
        const std::string path = ui.shot(
            "windows_" + s.name + suffix, [&] { show_windows(app, host); }, 4);
        ASSERT_FALSE(path.empty()) << s.name;
        // Looked up by the part after "###", which stays the same whatever language the title is
        // drawn in.
        ImGuiWindow* w = ImGui::FindWindowByName(s.window.c_str());
        ASSERT_TRUE(w != nullptr && w->Active) << s.name << " was not drawn";
        EXPECT_GE(w->Pos.x, 0.0f) << s.name;
        EXPECT_GE(w->Pos.y, 0.0f) << s.name;
        EXPECT_LE(w->Pos.x + w->Size.x, 1060.0f) << s.name << " is wider than the main window";
        EXPECT_LE(w->Pos.y + w->Size.y, 640.0f) << s.name;
        // Nothing drawn in it is cut off by its own edge.
        EXPECT_LE(w->ContentSize.x, w->Size.x) << s.name;
        // An ImGui window's name is its label followed by the "###" id, so it starts with the
        // title as shown.
        EXPECT_TRUE(std::string(w->Name).starts_with(tr(s.title))) << s.name;
        if (persian) {
            // In Persian the title must differ from the English, which shows each title has a
            // translation.
            EXPECT_NE(tr(s.title), s.title) << s.name;
        }
        if (s.name == "move_rename") {
            EXPECT_TRUE(has_red(ui, w->Rect())) << "the error is not red";
        }
    }
    set_persian_ui(false);
}

TEST(WindowsShots, LightTheme) { run_shots(Theme::Light, false, "_light"); }
TEST(WindowsShots, DarkTheme) { run_shots(Theme::Dark, false, "_dark"); }
TEST(WindowsShots, PersianLight) { run_shots(Theme::Light, true, "_fa"); }

}  // namespace
}  // namespace ostrel::testing_app
