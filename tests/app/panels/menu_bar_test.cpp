// The main menus: what each entry does to the application state, the File menu's enabled
// states, and the titles in both languages, clicked through the real menu bar.
#include "app/panels/menu_bar.h"

#include "app/panels/main_window_frame.h"
#include "app/panels/main_layout.h"
#include "app_fixture.h"
#include "i18n/tr.h"
#include "imgui_headless.h"

namespace ostrel {
namespace {

using namespace testing_app;
using S = DownloadStatus;
using A = UserAction;

// The English interface for the test, whatever an earlier test left behind.
struct EnglishUi {
    // The interface language is set through a free function, so it outlives a test; setting
    // English again in the destructor hands the next test English after one that switched to
    // Persian.
    EnglishUi() { set_persian_ui(false); }
    ~EnglishUi() { set_persian_ui(false); }
};

// The id of a menu title in the menu bar panel (titles carry "###" + the English title).
ImGuiID title_id(ImGuiWindow* panel, const std::string& english) {
    // The bar's id is hashed from "##menubar" seeded with the panel's id, and each title's id from
    // "###" plus its English title seeded with the bar's id; with Dear ImGui's "###" the id
    // ignores the visible text, so the same id finds the title in either language.
    const ImGuiID bar = ImHashStr("##menubar", 0, panel->ID);
    return ImHashStr(("###" + english).c_str(), 0, bar);
}

// Opens a menu by clicking its title, then clicks the entry labelled `label` in it. False when
// the title or the entry was not found.
bool click_menu_entry(HeadlessImGui& ui, const std::string& title, const std::string& label,
                      const std::function<void()>& draw) {
    // A first frame draws the window, so the helper can look for an open menu before any click.
    ui.frame(draw);
    if (ui.window("##Menu_00") != nullptr) ui.click_at(ImVec2(700, 400), draw);  // close an open menu first
    ImGuiWindow* panel = ui.window("##menu_bar_panel");
    // Fails when the panel was not drawn or the menu open before is still open after the outside
    // click.
    if (panel == nullptr || ui.window("##Menu_00") != nullptr) return false;
    auto at = ui.find_item("##menu_bar_panel", title_id(panel, title), draw);
    if (!at) return false;
    ui.click_at(*at, draw);
    // The entry is looked for in "##Menu_00", the window of the first menu level; the result tells
    // whether the label was found and clicked.
    return ui.click("##Menu_00", label, draw);
}

// Every menu test: the English interface, a headless Dear ImGui, a fake window host, an empty
// application state, and the main window drawn from them.
class MainMenus : public ::testing::Test {
protected:
    // Declared first, so it is built before the headless UI, host and state and destroyed after
    // them.
    EnglishUi english_ui;
    HeadlessImGui ui;
    FakeHost host;
    AppState app;
    std::function<void()> draw = [this] { draw_main_window(app, host); };
};

// Both the running download 1 and the stopped download 2 must stay untouched while nothing is
// selected.
TEST_F(MainMenus, FileEntriesNeedASelection) {
    auto a = add_record(app, 1, S::Downloading);
    auto b = add_record(app, 2, S::Stopped);

    // Nothing selected: the three entries are shown but inert.
    for (const char* label : {"Download now", "Stop download", "Remove"})
        ASSERT_TRUE(click_menu_entry(ui, "File", label, draw)) << label;
    EXPECT_FALSE(a->stop_requested.load());
    EXPECT_FALSE(app.delete_confirm.has_value());
    EXPECT_EQ(b->snapshot().status, S::Stopped);

    // With a selection they act on the selected downloads only.
    app.selection = {1};
    // Only download 1 is selected, so its stop flag is set and download 2's is not.
    ASSERT_TRUE(click_menu_entry(ui, "File", "Stop download", draw));
    EXPECT_TRUE(a->stop_requested.load());
    EXPECT_FALSE(b->stop_requested.load());
    ASSERT_TRUE(click_menu_entry(ui, "File", "Remove", draw));
    ASSERT_TRUE(app.delete_confirm.has_value());
    EXPECT_EQ(app.delete_confirm->ids, (std::vector<std::uint64_t>{1}));
    // Remove from the menu opens the confirmation with files kept, not deleted.
    EXPECT_FALSE(app.delete_confirm->delete_files);
}

TEST_F(MainMenus, EntriesReachTheirWindowsThroughTheBar) {
    ASSERT_TRUE(click_menu_entry(ui, "Help", "About", draw));
    EXPECT_TRUE(app.about_open);
    ASSERT_TRUE(click_menu_entry(ui, "Tasks", "Run site grabber", draw));
    EXPECT_TRUE(app.grabber.has_value());
    // Exit sets exiting and asks the host to close once.
    ASSERT_TRUE(click_menu_entry(ui, "Tasks", "Exit", draw));
    EXPECT_TRUE(app.exiting);
    EXPECT_EQ(host.close_requests, 1);
    // A close while exiting is not turned into hiding to the tray.
    host.close_button = true;
    // The frame callback is run inside a UI frame with the close button pressed; neither the
    // cancel nor the hide count moves from 0.
    ui.frame([&] { main_window_frame(app, host); });
    EXPECT_EQ(host.cancels, 0);
    EXPECT_EQ(host.hides, 0);
}

TEST_F(MainMenus, AMenuOpensBelowItsTitle) {
    ui.frame(draw);
    ImGuiWindow* panel = ui.window("##menu_bar_panel");
    ASSERT_NE(panel, nullptr);
    // The menu bar panel is at least 20 points tall.
    EXPECT_GE(panel->Size.y, 20.0f);
    auto at = ui.find_item("##menu_bar_panel", title_id(panel, "Downloads"), draw);
    ASSERT_TRUE(at.has_value());
    ui.click_at(*at, draw);
    ImGuiWindow* menu = ui.window("##Menu_00");
    ASSERT_NE(menu, nullptr);
    // The menu's top lies within one point of the panel's bottom, and its left and right edges
    // enclose the point where the title was clicked.
    EXPECT_NEAR(menu->Pos.y, panel->Pos.y + panel->Size.y, 1.0f);
    EXPECT_LE(menu->Pos.x, at->x);
    EXPECT_GT(menu->Pos.x + menu->Size.x, at->x);
}

TEST_F(MainMenus, TitlesFollowTheLanguageInTheSameOrder) {
    const std::vector<std::string> titles = {"Tasks", "File", "Downloads", "View", "Extensions", "Help"};
    // A title that is not found still adds -1, so each language yields six positions in the order
    // of the list.
    const auto places = [&] {
        std::vector<float> xs;
        ui.frame(draw);
        ImGuiWindow* panel = ui.window("##menu_bar_panel");
        EXPECT_NE(panel, nullptr);
        if (panel == nullptr) return xs;
        for (const auto& t : titles) {
            auto at = ui.find_item("##menu_bar_panel", title_id(panel, t), draw);
            EXPECT_TRUE(at.has_value()) << t;
            xs.push_back(at ? at->x : -1.0f);
        }
        return xs;
    };
    const auto english = places();
    set_persian_ui(true);
    const auto persian = places();
    ASSERT_EQ(english.size(), 6u);
    ASSERT_EQ(persian.size(), 6u);
    // The x positions rise strictly from Tasks to Help in both languages.
    for (std::size_t i = 1; i < 6; ++i) {
        EXPECT_LT(english[i - 1], english[i]);
        EXPECT_LT(persian[i - 1], persian[i]);
    }
    // The translated titles have other widths, so the later ones move.
    EXPECT_NE(english, persian);
    // Each title has a translation that differs from its English text.
    for (const auto& t : titles) EXPECT_NE(tr(t), t);
}

TEST_F(MainMenus, StopAllStopsEveryDownloadAndEveryQueue) {
    auto running = add_record(app, 1, S::Downloading, true, 3);
    auto done = add_record(app, 2, S::Complete);
    // Queues 0 and 3 are marked running; download 1 runs in queue 3 and download 2 is Complete.
    app.running_queues = {0, 3};
    carry_out(app, host, A::StopAll);
    EXPECT_TRUE(app.running_queues.empty());
    EXPECT_TRUE(running->stop_requested.load());
    // Stop all clears the running queues and flags every download, Complete or not.
    EXPECT_TRUE(done->stop_requested.load());  // whatever its status
    // Nothing runs and no queue is marked: the entry still empties and flags.
    auto later = add_record(app, 3, S::Stopped);
    // A second run with no queue marked and download 3 stopped still flags the new download.
    carry_out(app, host, A::StopAll);
    EXPECT_TRUE(later->stop_requested.load());
}

TEST_F(MainMenus, DeleteAllCompletedKeepsFilesAndClosesTheirWindows) {
    const fs::path dir = make_temp_dir();
    auto make = [&](std::uint64_t id, S status) {
        auto h = add_record(app, id, status);
        std::lock_guard lk(h->download_mutex);
        h->download.save_dir = dir;
        // The checks below expect these files to be named file1.bin to file5.bin.
        write_file(dir / h->download.file_name, "data");
        return h;
    };
    auto c1 = make(1, S::Complete);
    make(2, S::Stopped);
    auto c3 = make(3, S::Complete);
    make(4, S::Error);
    auto c5 = make(5, S::Complete);
    app.selection = {3, 4};
    app.progress_windows = {5, 2};
    // The hard link gives file3.bin a second name; after the delete that name is gone while
    // file3.bin still reads "data", and the download's record of it is cleared.
    fs::create_hard_link(dir / "file3.bin", dir / "file3.bin.part");
    c3->partial_left = std::make_unique<std::filesystem::path>(dir / "file3.bin.part");

    // Downloads 1, 3 and 5 are Complete: they leave the list, the selection {3, 4} keeps 4, and
    // the progress windows {5, 2} keep 2, while all five files stay on disk.
    carry_out(app, host, A::DeleteAllCompleted);
    std::vector<std::uint64_t> left;
    for (const auto& h : app.downloads) left.push_back(h->snapshot().id);
    EXPECT_EQ(left, (std::vector<std::uint64_t>{2, 4}));
    EXPECT_EQ(app.selection, (std::set<std::uint64_t>{4}));
    EXPECT_EQ(app.progress_windows, (std::vector<std::uint64_t>{2}));
    for (const auto& h : {c1, c3, c5}) EXPECT_TRUE(h->stop_requested.load());
    for (int id : {1, 2, 3, 4, 5}) EXPECT_TRUE(fs::exists(dir / ("file" + std::to_string(id) + ".bin"))) << id;
    // The partial name kept as a second name of a finished file goes with its download.
    EXPECT_FALSE(fs::exists(dir / "file3.bin.part"));
    EXPECT_EQ(read_file(dir / "file3.bin"), "data");
    EXPECT_FALSE(c3->partial_left);

    // No Complete download: nothing changes.
    carry_out(app, host, A::DeleteAllCompleted);
    EXPECT_EQ(app.downloads.size(), 2u);
    EXPECT_EQ(app.selection, (std::set<std::uint64_t>{4}));
    remove_after_saves(app, dir);
}

TEST_F(MainMenus, QueueEntriesActOnAllQueuesAndSchedulerOnTheShownOne) {
    // Three queues are configured: 0, 3 and 7.
    app.settings.queues = {QueueDef{0, "Main download queue", {}}, QueueDef{3, "three", {}}, QueueDef{7, "seven", {}}};
    auto q3 = add_record(app, 1, S::Downloading, true, 3);
    auto q0 = add_record(app, 2, S::Downloading, true, 0);
    auto manual = add_record(app, 3, S::Downloading, false, 0);
    app.list_filter = ListFilter{ListFilter::Queue, kEveryCategory, 3};

    // Starting all queues marks each configured queue, {0, 3, 7}.
    carry_out(app, host, A::StartAllQueues);
    EXPECT_EQ(app.running_queues, (std::set<std::uint32_t>{0, 3, 7}));
    carry_out(app, host, A::StopAllQueues);
    EXPECT_TRUE(app.running_queues.empty());
    EXPECT_TRUE(q3->stop_requested.load());
    EXPECT_TRUE(q0->stop_requested.load());
    // Stopping all queues flags the downloads added with true and a queue, here 3 and 0, but not
    // the one added with false.
    EXPECT_FALSE(manual->stop_requested.load());

    struct Case {
        ListFilter filter;
        std::uint32_t queue;
    };
    // The scheduler opens on the filter's queue only when the filter kind is Queue; any other kind
    // gives queue 0, even with 3 or 7 in its third field.
    const Case cases[] = {
        {{ListFilter::All, kEveryCategory, 3}, 0},      {{ListFilter::Unfinished, 2, 0}, 0},
        {{ListFilter::Finished, kEveryCategory, 7}, 0}, {{ListFilter::Queue, kEveryCategory, 3}, 3},
        {{ListFilter::Queue, kEveryCategory, 0}, 0},
    };
    for (const auto& c : cases) {
        // Each case starts from queue 99 and tab 1, so a field left unchanged cannot pass by
        // chance.
        app.scheduler_state = SchedulerWindowState{99, 1};
        app.list_filter = c.filter;
        carry_out(app, host, A::OpenScheduler);
        EXPECT_EQ(app.scheduler_state.queue_id, c.queue) << int(c.filter.kind);
        EXPECT_EQ(app.scheduler_state.tab, 0);
    }
}

TEST_F(MainMenus, OptionsDropsAnOpenDraft) {
    app.settings.connections = 8;
    Settings edited = app.settings;
    edited.connections = 3;
    // An open draft with 3 connections on page 5 is replaced by a fresh one from the settings:
    // page 0 and 8 connections.
    app.options_draft = OptionsDraft{edited, 5};
    carry_out(app, host, A::OpenOptions);
    ASSERT_TRUE(app.options_draft.has_value());
    EXPECT_EQ(app.options_draft->page, 0);
    EXPECT_EQ(app.options_draft->settings.connections, 8u);
}

TEST_F(MainMenus, ViewEntriesSetTheListFilter) {
    app.list_filter = ListFilter{ListFilter::Finished, 2, 5};
    // Show all sets kind All and every category but keeps the third field, 5.
    carry_out(app, host, A::ShowAllDownloads);
    EXPECT_EQ(app.list_filter, (ListFilter{ListFilter::All, kEveryCategory, 5}));
    app.list_filter = ListFilter{ListFilter::Unfinished, 4, 5};
    // Show main queue keeps the category, 4, and sets kind Queue with queue 0.
    carry_out(app, host, A::ShowMainQueue);
    EXPECT_EQ(app.list_filter, (ListFilter{ListFilter::Queue, 4, 0}));
}

TEST_F(MainMenus, LanguageSwitchesAndSavesEvenWhenUnchanged) {
    const fs::path dir = make_temp_dir();
    app.state_path = dir / "downloads.json";

    // Choosing English while already English still writes the state file.
    carry_out(app, host, A::LanguageEnglish);  // already English
    EXPECT_TRUE(state_file_written(app));
    EXPECT_FALSE(is_persian_ui());

    // The file is removed so the next check sees only the save made by the next action.
    fs::remove(*app.state_path);
    carry_out(app, host, A::LanguagePersian);
    EXPECT_EQ(app.settings.language, Language::Persian);
    EXPECT_TRUE(is_persian_ui());
    ASSERT_TRUE(state_file_written(app));
    EXPECT_NE(read_file(*app.state_path).find("Persian"), std::string::npos);

    carry_out(app, host, A::LanguageEnglish);
    EXPECT_EQ(app.settings.language, Language::English);
    EXPECT_FALSE(is_persian_ui());
    ASSERT_TRUE(state_file_written(app));
    // Back in English, the state file holds the quoted word "English" again.
    EXPECT_NE(read_file(*app.state_path).find("\"English\""), std::string::npos);
    remove_after_saves(app, dir);
}

TEST_F(MainMenus, LanguageSubmenuThroughTheViewMenu) {
    ui.frame(draw);
    ImGuiWindow* panel = ui.window("##menu_bar_panel");
    ASSERT_NE(panel, nullptr);
    auto view = ui.find_item("##menu_bar_panel", title_id(panel, "View"), draw);
    ASSERT_TRUE(view.has_value());
    ui.click_at(*view, draw);
    // Hovering "Language" opens the sub-menu beside the View menu.
    ImGuiWindow* menu = ui.window("##Menu_00");
    ASSERT_NE(menu, nullptr);
    // The Language entry is found by its "###Language" id within the first menu level.
    auto lang = ui.find_item("##Menu_00", HeadlessImGui::item_id(menu, "###Language"), draw);
    ASSERT_TRUE(lang.has_value());
    // Three frames with the pointer left on Language let the sub-menu open as "##Menu_01", the
    // level after "##Menu_00".
    for (int i = 0; i < 3; ++i) ui.frame(draw);
    ASSERT_TRUE(ui.click("##Menu_01", "###Persian", draw));
    EXPECT_EQ(app.settings.language, Language::Persian);
    EXPECT_TRUE(is_persian_ui());
}

// The address must be https and end with the en-US path of the add-on page.
TEST_F(MainMenus, FirefoxPageIsAnHttpsAddressWithTheExtensionsPath) {
    const std::string a = firefox_extension_address();
    EXPECT_TRUE(a.starts_with("https://"));
    EXPECT_TRUE(a.ends_with("/en-US/firefox/addon/ostrel-download-manager"));
}

}  // namespace
}  // namespace ostrel
