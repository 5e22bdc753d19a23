// The "Options" window as a whole: the page selector, OK, Cancel and the close button, and what
// OK does to the settings, the process-wide values, run at log-in and the state file.
#include "app/options/options_window.h"

#include "app/core/persistence.h"
#include "app/windows/windows.h"
#include "app_fixture.h"
#include "engine/finish.h"
#include "engine/token_bucket.h"
#include "i18n/tr.h"
#include "imgui_headless.h"
#include "model/rules.h"
#include "net/proxy.h"
#include "net/request.h"
#include "platform/autostart.h"
#include "server/config_store.h"

#include <cstring>

namespace ostrel {
namespace {

using namespace testing_app;

struct OptionsWindowTest : ::testing::Test {
    TempHome temp_home;
    fs::path home = temp_home.path();
    FakeHost host;
    std::unique_ptr<AppState> app;
    HeadlessImGui ui;
    std::function<void()> draw = [this] { show_options_window(*app); };

    void SetUp() override {
        AppStartOptions o;
        auto [tx, rx] = make_channel<AddRequest>();
        app = AppState::create(host, std::move(rx), std::nullopt, std::move(o));
    }
    void TearDown() override {
        apply_process_settings(Settings{});
        remove_after_saves(*app, home);
    }
    // The state file, once the saves handed to the saver's thread have ended.
    fs::path state_file() const {
        wait_for_saves(*app);
        return home / "OstrelDownloadManager" / "downloads.json";
    }
    void open_options() { app->options_draft = OptionsDraft{app->settings, 0}; }
    bool click(const std::string& label) { return ui.click("###Options", label, draw); }
    // The title bar's close button.
    bool click_close() {
        ui.frame(draw);
        ImGuiWindow* w = ui.window("###Options");
        if (w == nullptr) return false;
        auto at = ui.find_item("###Options", HeadlessImGui::item_id(w, "#CLOSE"), draw);
        if (!at) return false;
        ui.click_at(*at, draw);
        return true;
    }
};

TEST_F(OptionsWindowTest, OkAppliesThePagesAndKeepsWhatChangedElsewhereMeanwhile) {
    app->settings.category_dirs["Documents"] = "/docs";
    open_options();
    ui.frame(draw);  // the window has opened
    Settings& d = app->options_draft->settings;
    d.connections = 16;
    d.user_agent = "TestAgent/1";
    d.global_speed_limit_kbps = 250;
    d.use_server_date = true;
    d.language = Language::Persian;
    d.run_on_startup = true;
    d.block_key = BlockKey::Shift;
    d.proxy.mode = ProxyMode::Manual;
    d.proxy.host = "127.0.0.1";
    d.proxy.port = "3128";
    d.credentials = {{"http://127.0.0.1:8/", "me", "pw", "", false}};
    d.category_dirs["Music"] = "/music";  // typed on the Save To page
    // Meanwhile, elsewhere: the theme button, a new queue, a remembered folder, the scheduler.
    app->settings.theme = Theme::Light;
    const std::uint32_t queue = add_queue(app->settings, "Night");
    app->settings.category_dirs["Video"] = "/videos";
    app->settings.category_dirs["Documents"] = "/documents-now";
    app->settings.start_at = "03:30";

    ASSERT_TRUE(click("###    OK    "));
    EXPECT_FALSE(app->options_draft.has_value());
    const Settings& s = app->settings;
    EXPECT_EQ(s.connections, 16u);
    EXPECT_EQ(s.language, Language::Persian);
    EXPECT_EQ(s.block_key, BlockKey::Shift);
    EXPECT_EQ(s.proxy.host, "127.0.0.1");
    EXPECT_EQ(s.category_dirs.at("Music"), fs::path("/music"));
    // Kept: not edited by the pages, or a folder the page left alone.
    EXPECT_EQ(s.theme, Theme::Light);
    ASSERT_EQ(s.queues.size(), 2u);
    EXPECT_EQ(s.queues[1].id, queue);
    EXPECT_EQ(s.category_dirs.at("Video"), fs::path("/videos"));
    EXPECT_EQ(s.category_dirs.at("Documents"), fs::path("/documents-now"));
    EXPECT_EQ(s.start_at, "03:30");

    // The running program follows.
    EXPECT_EQ(global_speed_limit_kbps.load(), 250u);
    EXPECT_TRUE(apply_server_date.load());
    EXPECT_TRUE(is_persian_ui());
    EXPECT_EQ(global_agent()->user_agent, "TestAgent/1");
    EXPECT_EQ(global_agent()->proxy, "127.0.0.1:3128");
    EXPECT_FALSE(authorization_for("http://127.0.0.1:8/file.zip").empty());
    EXPECT_NE(config_json_copy().find("\"block_key\":\"Shift\""), std::string::npos);
    EXPECT_TRUE(platform::autostart_enabled());

    // Saved at once, the site password only in its protected form.
    const StateFileLoad saved = load_state_file(state_file());
    ASSERT_EQ(saved.outcome, StateLoad::Loaded);
    EXPECT_EQ(saved.state.settings.connections, 16u);
    EXPECT_EQ(saved.state.settings.queues.size(), 2u);
    ASSERT_EQ(saved.state.settings.credentials.size(), 1u);
    EXPECT_FALSE(saved.state.settings.credentials[0].pass_enc.empty());
    EXPECT_EQ(read_file(state_file()).find("\"pw\""), std::string::npos);
}

TEST_F(OptionsWindowTest, CancelAndTheCloseButtonLeaveEverythingAsItWas) {
    for (bool use_close_button : {false, true}) {
        SCOPED_TRACE(use_close_button ? "close button" : "Cancel");
        const Settings before = app->settings;
        const std::uint64_t limit_before = global_speed_limit_kbps.load();
        const std::string config_before = config_json_copy();
        open_options();
        ui.frame(draw);
        Settings& d = app->options_draft->settings;
        d.connections = 32;
        d.global_speed_limit_kbps = 99;
        d.run_on_startup = true;
        d.language = Language::Persian;
        d.block_key = BlockKey::Ctrl;
        ASSERT_TRUE(use_close_button ? click_close() : click("###Cancel"));
        EXPECT_FALSE(app->options_draft.has_value());
        EXPECT_EQ(app->settings, before);
        EXPECT_EQ(global_speed_limit_kbps.load(), limit_before);
        EXPECT_FALSE(is_persian_ui());
        EXPECT_EQ(config_json_copy(), config_before);
        EXPECT_FALSE(platform::autostart_enabled());
        EXPECT_FALSE(fs::exists(state_file()));
    }
}

TEST_F(OptionsWindowTest, EveryOkSetsRunAtLogInFromTheBox) {
    // The entry is written or removed on every OK, also when the box was not changed: an entry
    // removed by hand comes back, one added by hand goes.
    struct Case {
        bool box;
        bool entry_before;
    };
    for (const Case c : {Case{true, false}, Case{true, true}, Case{false, true}, Case{false, false}}) {
        SCOPED_TRACE(std::to_string(c.box) + std::to_string(c.entry_before));
        if (c.entry_before)
            ASSERT_TRUE(platform::write_autostart_entry("/usr/bin/true").has_value());
        else
            (void)platform::remove_autostart_entry();
        app->settings.run_on_startup = c.box;
        open_options();
        ui.frame(draw);
        ASSERT_TRUE(click("###    OK    "));
        EXPECT_EQ(platform::autostart_enabled(), c.box);
    }
}

// An autostart folder that cannot be written: OK still applies the other settings, and the user
// is told that run at log-in did not follow the box (the box alone would say it did), in the
// interface's language: in Persian no word of ours stays English, only the system's reason.
TEST_F(OptionsWindowTest, RunAtLogInThatCannotBeWrittenIsTold) {
    const fs::path folder = home / ".config" / "autostart";
    struct Case {
        const char* label;
        bool box;
        std::function<void()> spoil;
        bool persian;
        const char* told;  // the beginning, in English
    };
    const auto file_for_folder = [&] { write_file(folder, "x"); };
    const auto folder_for_entry = [&] { fs::create_directories(folder / "OstrelDownloadManager.desktop" / "x"); };
    const Case cases[] = {
        {"a file where the folder should be", true, file_for_folder, false,
         "Run at log-in could not be changed: Could not create the autostart folder: "},
        {"a folder where the entry should be", false, folder_for_entry, false,
         "Run at log-in could not be changed: Could not remove the autostart entry: "},
        {"a file where the folder should be, in Persian", true, file_for_folder, true, ""},
        {"a folder where the entry should be, in Persian", false, folder_for_entry, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(folder);
        fs::create_directories(folder.parent_path());
        c.spoil();
        set_persian_ui(c.persian);
        app->info_message.reset();
        app->settings.run_on_startup = !c.box;
        open_options();
        app->options_draft->settings.run_on_startup = c.box;
        app->options_draft->settings.max_at_once = 7;
        ui.frame(draw);
        ASSERT_TRUE(click("###    OK    "));
        set_persian_ui(false);
        ASSERT_TRUE(app->info_message.has_value());
        const std::string& told = *app->info_message;
        EXPECT_TRUE(told.starts_with(c.told)) << told;
        EXPECT_GT(told.size(), std::string(c.told).size());
        if (c.persian) {
            for (const char* english : {"Run at", "Could not", "autostart", "folder", "entry"})
                EXPECT_EQ(told.find(english), std::string::npos) << "\"" << english << "\" left in English: " << told;
        }
        EXPECT_EQ(app->settings.max_at_once, 7u);  // the other settings are applied
    }
    fs::remove_all(folder);
}

TEST_F(OptionsWindowTest, TheAnswerTable) {
    struct Case {
        std::uint8_t result;
        bool open;
        bool still_open;
        bool saved;
    };
    for (const Case c : {Case{kOptionsNoAnswer, true, true, false}, Case{kOptionsNoAnswer, false, false, false},
                         Case{kOptionsCancel, true, false, false}, Case{kOptionsOk, true, false, true},
                         Case{kOptionsOk, false, false, true}}) {
        SCOPED_TRACE(std::to_string(c.result) + " open " + std::to_string(c.open));
        fs::remove(state_file());
        open_options();
        app->options_draft->settings.max_at_once = 7;
        apply_options_answer(*app, c.result, c.open);
        EXPECT_EQ(app->options_draft.has_value(), c.still_open);
        EXPECT_EQ(fs::exists(state_file()), c.saved);
        EXPECT_EQ(app->settings.max_at_once == 7u, c.saved);
        app->settings.max_at_once = 4;
        app->options_draft.reset();
    }
}

TEST_F(OptionsWindowTest, ThePageSelectorChangesOnlyThePage) {
    open_options();
    const Settings draft_before = app->options_draft->settings;
    ASSERT_TRUE(click("###page5"));
    EXPECT_EQ(app->options_draft->page, 5);
    EXPECT_EQ(app->options_draft->settings, draft_before);
    // The proxy page is what is drawn now, in the page body.
    ImGuiWindow* w = ui.window("###Options");
    ASSERT_NE(w, nullptr);
    ImGuiWindow* body = nullptr;
    for (ImGuiWindow* c : w->DC.ChildWindows)
        if (std::strstr(c->Name, "##page_body") != nullptr) body = c;
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(ui.find_item("###Options", HeadlessImGui::item_id(body, "###Manual proxy settings"), draw).has_value());
    // Opening again drops the edits and shows the first page.
    app->options_draft->settings.connections = 2;
    open_options();
    ui.frame(draw);
    EXPECT_EQ(app->options_draft->page, 0);
    EXPECT_EQ(app->options_draft->settings.connections, app->settings.connections);
}

TEST_F(OptionsWindowTest, ControlsKeepTheirIdentityAfterTheLanguageSwitch) {
    open_options();
    app->options_draft->settings.language = Language::Persian;
    ASSERT_TRUE(click("###    OK    "));
    open_options();
    ui.frame(draw);
    EXPECT_NE(tr("Options"), "Options");
    EXPECT_TRUE(click("###page2"));
    EXPECT_EQ(app->options_draft->page, 2);
    EXPECT_TRUE(click("###Cancel"));
    EXPECT_FALSE(app->options_draft.has_value());
}

TEST(OptionsMerge, CategoryFoldersGoBackOnlyWhereThePageChangedThem) {
    struct Case {
        const char* what;
        std::map<std::string, fs::path> opened, draft, live, want;
    };
    const Case cases[] = {
        {"untouched page keeps a folder remembered meanwhile", {}, {}, {{"Video", "/v"}}, {{"Video", "/v"}}},
        {"typed folder is added", {}, {{"Music", "/m"}}, {}, {{"Music", "/m"}}},
        {"typed folder wins over one remembered meanwhile",
         {{"Music", "/a"}},
         {{"Music", "/b"}},
         {{"Music", "/c"}},
         {{"Music", "/b"}}},
        {"unchanged folder keeps the newer one",
         {{"Music", "/a"}},
         {{"Music", "/a"}},
         {{"Music", "/c"}},
         {{"Music", "/c"}}},
        {"typing the default folder still remembers it",
         {},
         {{"Music", "/home/Music"}},
         {},
         {{"Music", "/home/Music"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings live, draft;
        live.category_dirs = c.live;
        draft.category_dirs = c.draft;
        EXPECT_EQ(merge_option_fields(live, draft, c.opened).category_dirs, c.want);
    }
}

TEST(OptionsMerge, EveryFieldThePagesEditComesFromTheDraftAndNothingElse) {
    Settings live;
    live.theme = Theme::Light;
    live.queues.push_back({5, "Q", {}});
    live.start_at_enabled = true;
    live.stop_at = "09:15";
    Settings draft;  // defaults in every field the pages do not edit
    draft.watch_clipboard = false;
    draft.connections = 2;
    draft.max_at_once = 9;
    draft.quota = {true, 10, 2};
    draft.server_limits = {{"a.example", 3}};
    draft.show_complete_dialog = false;
    draft.duplicate_action = DuplicateAction::Skip;
    draft.base_dir = "/base";
    draft.temp_dir = "/tmp/parts";
    draft.remember_last_dir = false;
    draft.auto_extensions = "zip";
    draft.excluded_sites = "";
    draft.sounds.failed = {true, "/x.wav"};
    draft.antivirus_enabled = true;
    draft.antivirus_cmd = "scan {path}";
    draft.antivirus_extensions = "exe";
    draft.ext_video_button = false;
    draft.queue_panel_on_batch = false;
    const Settings merged = merge_option_fields(live, draft, {});
    Settings want = draft;
    want.theme = Theme::Light;
    want.queues = live.queues;
    want.start_at_enabled = true;
    want.stop_at = "09:15";
    EXPECT_EQ(merged, want);
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// Where the item `id` lies inside `area`, scanning it in steps of 6 points, one frame each.
std::optional<ImVec2> find_in(testing_app::HeadlessImGui& ui, const ImRect& area, ImGuiID id,
                              const std::function<void()>& draw) {
    for (float y = area.Min.y + 2; y < area.Max.y; y += 6)
        for (float x = area.Min.x + 2; x < area.Max.x; x += 6) {
            ui.io().MousePos = ImVec2(x, y);
            ui.frame(draw);
            if (ImGui::GetCurrentContext()->HoveredId == id) return ImVec2(x, y);
        }
    return std::nullopt;
}

// Every page at its largest: many connections (their warning row), many server limits and
// password rows, the manual proxy with a login. The window keeps its place and size across the
// pages (also in the page's first frame), the tab row does not move, and OK and Cancel stay
// inside the window.
TEST(OptionsWindowLayout, StaysPutWithItsButtonsInsideOnEveryPage) {
    using namespace testing_app;
    for (const float height : {800.0f, 400.0f}) {
        HeadlessImGui ui(1060, height);
        OptionsDraft draft;
        draft.settings.connections = 16;
        draft.settings.credentials.resize(12);
        draft.settings.server_limits.resize(12);
        draft.settings.proxy.mode = ProxyMode::Manual;
        draft.settings.proxy.user = "me";
        OptionsServices services;
        services.fonts = ui.fonts;
        services.extension_last_seen = [] { return std::uint64_t{0}; };
        services.now_seconds = [] { return std::int64_t{1'700'000'000}; };
        std::uint8_t result = kOptionsNoAnswer;
        bool open = true;
        auto draw = [&] { options_window(draft, result, open, services); };
        std::optional<ImRect> first;
        std::optional<ImVec2> first_tab;
        for (std::uint8_t page = 0; page < kOptionsPageCount; ++page) {
            draft.page = page;
            for (int frame = 0; frame < 2; ++frame) {
                ui.frame(draw);
                ImGuiWindow* w = ui.window("###Options");
                ASSERT_NE(w, nullptr);
                const ImRect rect = w->Rect();
                if (!first) first = rect;
                EXPECT_EQ(rect.Min.x, first->Min.x) << "page " << int(page);
                EXPECT_EQ(rect.Min.y, first->Min.y) << "page " << int(page);
                EXPECT_EQ(rect.Max.x, first->Max.x) << "page " << int(page);
                EXPECT_EQ(rect.Max.y, first->Max.y) << "page " << int(page);
                EXPECT_LE(rect.Max.y, height) << "the window reaches below the main window";
            }
            ImGuiWindow* w = ui.window("###Options");
            const ImRect rect = w->Rect();
            // OK and Cancel: in the window's bottom strip, where the pointer reaches them.
            const ImRect bottom(ImVec2(rect.Min.x, rect.Max.y - 48), ImVec2(rect.Min.x + 200, rect.Max.y));
            for (const char* button : {"###    OK    ", "###Cancel"})
                EXPECT_TRUE(find_in(ui, bottom, HeadlessImGui::item_id(w, button), draw).has_value())
                    << button << " is not in view on page " << int(page) << " at height " << height;
            // The first tab, under the title bar, at the same place on every page.
            const ImRect top(ImVec2(rect.Min.x, rect.Min.y + 20), ImVec2(rect.Min.x + 80, rect.Min.y + 60));
            const auto tab = find_in(ui, top, HeadlessImGui::item_id(w, "###page0"), draw);
            ASSERT_TRUE(tab.has_value()) << "page " << int(page);
            if (!first_tab) first_tab = tab;
            EXPECT_EQ(tab->y, first_tab->y) << "the tab row moved on page " << int(page);
            EXPECT_EQ(tab->x, first_tab->x) << "the tab row moved on page " << int(page);
        }
    }
}

}  // namespace
}  // namespace ostrel
