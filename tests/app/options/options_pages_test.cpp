// The nine options pages, drawn headless: clicks on their real controls and what they do to the
// working copy, the ranges of their fields, their disabled groups, and the rules behind them.
#include <cstring>

#include "app/options/options_window.h"
#include "i18n/shaping.h"
#include "i18n/tr.h"
#include "imgui_headless.h"

namespace ostrel {
namespace {

using testing_app::HeadlessImGui;

// One step of an item's identity: a text or a number pushed on the id stack.
struct IdPart {
    // Both constructors are implicit, so a brace list can mix texts and row numbers, as
    // {"server_limits", 1, "###Delete"}.
    IdPart(const char* t) : text(t) {}
    IdPart(int n) : number(n) {}
    // A null text marks the step as a number.
    const char* text = nullptr;
    int number = 0;
};

// Each test gets its own headless context and draft; the services are lambdas that record what the
// pages ask for and answer from the fields below, so a test steers the folder picker, the system
// proxy and sound playing by setting those fields.
struct OptionsPagesTest : ::testing::Test {
    HeadlessImGui ui;
    OptionsDraft draft;
    OptionsServices services;
    std::uint8_t result = kOptionsNoAnswer;
    bool open = true;
    std::vector<std::string> picker_starts;
    std::optional<std::string> picker_answer;
    std::optional<std::string> picker_key;  // the field whose picker is open
    std::optional<std::pair<std::string, std::string>> proxy_answer;
    std::vector<std::string> played;
    // Every frame resets `result` and `open` before drawing, so after a click they hold only what
    // that last frame answered.
    std::function<void()> draw = [this] {
        result = kOptionsNoAnswer;
        open = true;
        options_window(draft, result, open, services);
    };

    void SetUp() override {
        // The picker answers in a later frame, to the field that opened it.
        services.ask_folder = [this](const std::string& key, const std::string& start) {
            picker_starts.push_back(start);
            picker_key = key;
        };
        // Hands the answer only to the field whose picker asked, and only once, since the key is
        // then cleared; a nullopt answer stands for a cancelled picker and leaves the key set.
        services.take_folder = [this](const std::string& key) -> std::optional<std::string> {
            if (!picker_key || *picker_key != key || !picker_answer) return std::nullopt;
            picker_key.reset();
            return picker_answer;
        };
        services.system_proxy = [this] { return proxy_answer; };
        services.play_sound = [this](const std::string& path) { played.push_back(path); };
        // A last-seen time of 0 and a fixed clock keep the General page's status line the same
        // from run to run.
        services.extension_last_seen = [] { return std::uint64_t{0}; };
        services.now_seconds = [] { return std::int64_t{1'700'000'000}; };
        services.fonts = ui.fonts;
    }
    // Some tests switch the interface to Persian; this turns it back for the next test.
    void TearDown() override { set_persian_ui(false); }

    // Pages are numbered as the sections below use them, from 0 for General to 8 for Antivirus;
    // one frame draws the chosen page.
    void show(std::uint8_t page) {
        draft.page = page;
        ui.frame(draw);
    }
    ImGuiWindow* window() { return ui.window("###Options"); }
    // The identity of an item under `seed`, reached through the given id-stack steps.
    static ImGuiID id_of(ImGuiID seed, std::initializer_list<IdPart> parts) {
        // Follows ImGui's id stack: each text step is hashed with ImHashStr and each number with
        // ImHashData over its int bytes, each seeded with the id before it; ImHashStr restarts
        // from the seed at "###", so only the text after it counts.
        ImGuiID id = seed;
        for (const IdPart& p : parts) id = p.text ? ImHashStr(p.text, 0, id) : ImHashData(&p.number, sizeof(int), id);
        return id;
    }
    // The page body, which scrolls by itself under the tab row: the page's items live in it.
    ImGuiWindow* body() {
        // Child window names carry their parent's name before their own, so the body is found by
        // the part "##page_body"; nullptr when none matches.
        for (ImGuiWindow* c : window()->DC.ChildWindows)
            if (std::strstr(c->Name, "##page_body") != nullptr) return c;
        return nullptr;
    }
    // Meaningful only after a frame that drew the page, since body() looks at the windows of the
    // last frame.
    ImGuiID id_in_window(std::initializer_list<IdPart> parts) { return id_of(body()->ID, parts); }
    // The scrolling area of a page, a window of its own.
    ImGuiWindow* child(const char* name_part) {
        for (ImGuiWindow* c : body()->DC.ChildWindows)
            if (std::strstr(c->Name, name_part) != nullptr) return c;
        return nullptr;
    }
    // The item is drawn and takes input (a greyed item is found under the pointer but is inert).
    bool usable(ImGuiID id) {
        // find_item stops with the pointer over the item, so HoveredIdDisabled from that last
        // frame tells whether it is greyed.
        return ui.find_item("###Options", id, draw).has_value() && !ImGui::GetCurrentContext()->HoveredIdDisabled;
    }
    bool click_id(ImGuiID id) {
        auto at = ui.find_item("###Options", id, draw);
        if (!at) return false;
        ui.click_at(*at, draw);
        return true;
    }
    // An item of the page, else of the window itself (the tab row, OK and Cancel).
    bool click(const std::string& label) {
        // A frame first so body() belongs to the page now shown; an item not found in the body is
        // then looked for in the window itself, by the same label.
        ui.frame(draw);
        if (click_id(HeadlessImGui::item_id(body(), label))) return true;
        return ui.click("###Options", label, draw);
    }
};

// ---- General ----

TEST(OptionsRules, ExtensionStatusLine) {
    struct Case {
        std::uint64_t seen;
        std::int64_t now;
        const char* text;
        bool connected;
    };
    // The line follows now minus seen: seen 0 means never; under 600 s is connected, as 1599 −
    // 1000 = 599; from 600 s it reads in whole minutes, 600 / 60 = 10 and 3599 / 60 = 59; a
    // negative difference shows as 0 s and connected.
    const Case cases[] = {
        {0, 5000, "Browser extension: not seen yet since the program started", false},
        {1000, 1599, "Browser extension: connected (last seen 599 s ago)", true},
        {1000, 1600, "Browser extension: last seen 10 min ago", false},
        {1000, 4599, "Browser extension: last seen 59 min ago", false},
        {1000, 900, "Browser extension: connected (last seen 0 s ago)", true},  // clock set back
        {1000, -5, "Browser extension: connected (last seen 0 s ago)", true},   // clock before 1970
    };
    for (const Case& c : cases) {
        const ExtensionStatus s = extension_status(c.seen, c.now);
        EXPECT_EQ(s.text, c.text);
        EXPECT_EQ(s.connected, c.connected) << c.text;
    }
}

TEST_F(OptionsPagesTest, GeneralCheckBoxesAndTheIntegrationGroupEditTheDraft) {
    const Settings before = draft.settings;
    show(0);
    // With "###" the id comes from the English text after it, so the clicks find the boxes
    // whatever the language.
    ASSERT_TRUE(click("###Run Ostrel Download Manager when I log in"));
    ASSERT_TRUE(click("###Take over downloads of the file types listed in the File Types tab"));
    EXPECT_EQ(draft.settings.run_on_startup, !before.run_on_startup);
    EXPECT_EQ(draft.settings.ext_intercept, !before.ext_intercept);
    // The third box was not clicked and must be unchanged, and no click here gives the window an
    // answer.
    EXPECT_EQ(draft.settings.watch_clipboard, before.watch_clipboard);
    EXPECT_EQ(result, kOptionsNoAnswer);
}

// The hint under the extension's status names the folder that the Extensions menu opens on this
// system, in both languages; no Windows path.
TEST(OptionsRules, TheExtensionHintNamesTheFolderTheExtensionsMenuOpens) {
    ASSERT_NE(find_translation(kExtensionInstallHint), nullptr);
    for (const bool persian : {false, true}) {
        // Persian is turned off again before the checks, so a failing check leaves the interface
        // in English.
        set_persian_ui(persian);
        const std::string shown = tr(kExtensionInstallHint);
        set_persian_ui(false);
        EXPECT_NE(shown.find("Extensions/Chrome"), std::string::npos) << persian << ": " << shown;
        EXPECT_EQ(shown.find('\\'), std::string::npos) << persian << ": " << shown;
        EXPECT_EQ(shown.find("Release"), std::string::npos) << persian << ": " << shown;
    }
}

TEST_F(OptionsPagesTest, TheLanguageChoiceIsKeptForOk) {
    show(0);
    ASSERT_TRUE(click_id(id_in_window({"##language"})));
    // The open combo's list is ImGui's popup window of this name.
    ImGuiWindow* list = ImGui::FindWindowByName("##Combo_00");
    ASSERT_NE(list, nullptr);
    // The list item's id is hashed from the shaped Persian text, as it is drawn.
    ASSERT_TRUE(click_id(id_of(list->ID, {shape_persian("فارسی").c_str()})));
    EXPECT_EQ(draft.settings.language, Language::Persian);
    EXPECT_FALSE(is_persian_ui()) << "the interface switches on OK only";
}

// ---- Connection ----

TEST(OptionsRules, ManyConnectionsWarning) {
    EXPECT_TRUE(connections_warning(8).empty());
    EXPECT_TRUE(connections_warning(3).empty());
    EXPECT_EQ(connections_warning(16),
              "Use many connections with care: some servers limit or block clients that open too many.");
}

TEST_F(OptionsPagesTest, StoredValuesOutsideTheirRangesAreBroughtInWhenThePageIsShown) {
    Settings& s = draft.settings;
    // Every field set here starts out of range.
    s.max_at_once = 0;
    s.quota = {false, 0, 1000};
    s.global_speed_limit_kbps = 20'000'000;
    s.server_limits = {{"a", 0}, {"b", 99}, {"c", 5}};
    show(0);
    EXPECT_EQ(s.max_at_once, 0u) << "only the page that shows a field changes it";
    // Page 1 brings them in: 0 at once becomes 1, quota megabytes 0 become 1 and hours 1000 become
    // 720, 20,000,000 kbps becomes 10,000,000, and server limits 0 and 99 become 1 and 32 while 5
    // stays.
    show(1);
    EXPECT_EQ(s.max_at_once, 1u);
    EXPECT_EQ(s.quota.megabytes, 1u);
    EXPECT_EQ(s.quota.hours, 720u);
    EXPECT_EQ(s.global_speed_limit_kbps, 10'000'000u);
    EXPECT_EQ(s.server_limits[0].connections, 1u);
    EXPECT_EQ(s.server_limits[1].connections, 32u);
    EXPECT_EQ(s.server_limits[2].connections, 5u);
}

TEST_F(OptionsPagesTest, ExceptionRowsDeleteAndNew) {
    draft.settings.server_limits = {{"one.example", 2}, {"two.example", 3}, {"three.example", 4}};
    show(1);
    // Row 1's Delete button, reached through the table's "server_limits" id and the row number.
    ASSERT_TRUE(click_id(id_in_window({"server_limits", 1, "###Delete"})));
    EXPECT_EQ(draft.settings.server_limits, (std::vector<ServerLimit>{{"one.example", 2}, {"three.example", 4}}));
    ASSERT_TRUE(click("###New"));
    // New appends a row with an empty name and 8 connections.
    EXPECT_EQ(draft.settings.server_limits.back(), (ServerLimit{"", 8}));
    EXPECT_EQ(draft.settings.server_limits.size(), 3u);
}

// The saved sites' table deletes the row whose button was pressed, as the exceptions do.
TEST_F(OptionsPagesTest, SavedSiteRowsDeleteAndNew) {
    // Three saved sites whose patterns differ by number, so the check after deleting row 1 shows
    // which rows were kept.
    draft.settings.credentials.resize(3);
    for (int i = 0; i < 3; ++i) draft.settings.credentials[i].pattern = "http://site" + std::to_string(i) + "/";
    show(7);
    ASSERT_TRUE(click_id(id_in_window({"credentials", 1, "###Delete"})));
    ASSERT_EQ(draft.settings.credentials.size(), 2u);
    EXPECT_EQ(draft.settings.credentials[0].pattern, "http://site0/");
    EXPECT_EQ(draft.settings.credentials[1].pattern, "http://site2/");
    ASSERT_TRUE(click("###New..."));
    ASSERT_EQ(draft.settings.credentials.size(), 3u);
    EXPECT_EQ(draft.settings.credentials.back(), Credential{});
}

TEST_F(OptionsPagesTest, TheQuotaRowFollowsItsCheckBoxAndKeepsItsNumbers) {
    // The quota starts off, with 300 megabytes over 6 hours.
    draft.settings.quota = {false, 300, 6};
    show(1);
    // While the box is off the number fields are greyed; turning it on and off again must keep 300
    // and 6.
    EXPECT_FALSE(usable(id_in_window({"##quota_mb"})));
    ASSERT_TRUE(click("###Limit downloads"));
    EXPECT_TRUE(draft.settings.quota.enabled);
    EXPECT_TRUE(usable(id_in_window({"##quota_mb"})));
    ASSERT_TRUE(click("###Limit downloads"));
    EXPECT_FALSE(usable(id_in_window({"##quota_hours"})));
    EXPECT_EQ(draft.settings.quota, (Quota{false, 300, 6}));
}

// ---- Downloads ----

TEST_F(OptionsPagesTest, TheInfoWindowBoxGreysTheQueueOnlyBoxAtOnce) {
    draft.settings.show_start_dialog = false;
    draft.settings.add_to_queue_only = true;
    show(2);
    const ImGuiID queue_only = id_in_window({"q_only", "###Do not start the download, only add the file to the queue"});
    EXPECT_TRUE(usable(queue_only));
    ASSERT_TRUE(click("###Show the \"Download File Info\" window when a download starts"));
    EXPECT_TRUE(draft.settings.show_start_dialog);
    // Greyed in the frames right after the click, while its stored value stays true.
    EXPECT_FALSE(usable(queue_only));
    EXPECT_TRUE(draft.settings.add_to_queue_only);
}

// ---- Save To ----

TEST(OptionsRules, CategoryFolderTexts) {
    Settings s;
    s.base_dir = "/data/dl";
    // With a base folder a category's text is that folder plus the category name; with none it is
    // the name alone, and a folder set for the category is shown as it is.
    EXPECT_EQ(category_folder_text(s, Category::Music), "/data/dl/Music");
    s.base_dir = "";
    EXPECT_EQ(category_folder_text(s, Category::Compressed), "Compressed");
    set_category_folder(s, Category::Video, "/films");
    EXPECT_EQ(s.category_dirs.at("Video"), std::filesystem::path("/films"));
    EXPECT_EQ(category_folder_text(s, Category::Video), "/films");
}

TEST_F(OptionsPagesTest, FolderButtonsTakeThePickedFolderAndIgnoreACancelledPicker) {
    draft.settings.base_dir = "/data/dl";
    show(3);
    // A cancelled picker: the ask is recorded with the base folder as its start, and the field
    // keeps its value.
    picker_answer = std::nullopt;
    ASSERT_TRUE(click("###base_dir_pick"));
    EXPECT_EQ(picker_starts, std::vector<std::string>{"/data/dl"});
    EXPECT_EQ(draft.settings.base_dir, std::filesystem::path("/data/dl"));
    picker_answer = "/srv/new";
    ASSERT_TRUE(click("###base_dir_pick"));
    // One more frame, since the picker's answer is taken in a frame after the click.
    show(3);
    EXPECT_EQ(draft.settings.base_dir, std::filesystem::path("/srv/new"));
    EXPECT_FALSE(draft.settings.temp_dir == "/srv/new") << "only the field that asked takes the folder";

    // A category's "..." starts at the category's folder and remembers the choice.
    ImGuiWindow* area = child("category_folders_area");
    ASSERT_NE(area, nullptr);
    picker_starts.clear();
    picker_answer = "/srv/music";
    // The category row's "..." button, reached through the list's id, the category's number and
    // "###pick".
    ASSERT_TRUE(click_id(id_of(area->ID, {"category_folders", static_cast<int>(Category::Music), "###pick"})));
    show(3);
    // No folder is set for Music, so the picker starts at the base folder picked above plus
    // "Music".
    EXPECT_EQ(picker_starts, std::vector<std::string>{"/srv/new/Music"});
    EXPECT_EQ(draft.settings.category_dirs, (std::map<std::string, std::filesystem::path>{{"Music", "/srv/music"}}));
}

// ---- File Types ----

TEST_F(OptionsPagesTest, EachDefaultButtonRestoresOnlyItsOwnList) {
    draft.settings.auto_extensions = "mine";
    draft.settings.excluded_sites = "my.site";
    show(4);
    // Each Default button replaces only its own list, and the other keeps the text set above.
    ASSERT_TRUE(click("###Default settings"));
    EXPECT_EQ(draft.settings.auto_extensions, default_auto_extensions());
    EXPECT_EQ(draft.settings.excluded_sites, "my.site");
    draft.settings.auto_extensions = "mine";
    ASSERT_TRUE(click("###Default sites"));
    EXPECT_EQ(draft.settings.excluded_sites, default_excluded_sites());
    EXPECT_EQ(draft.settings.auto_extensions, "mine");
}

// ---- Proxy ----

TEST_F(OptionsPagesTest, ProxyGroupsFollowTheModeAndKeepTheirValues) {
    ProxyConfig& p = draft.settings.proxy;
    // Manual SOCKS5 with every field filled, so switching modes can be checked to lose none of
    // them.
    p = {ProxyMode::Manual, ProxyKind::Socks5, "http://pac.example/p.pac", "old.host", "1080", "me", "pw"};
    show(5);
    const ImGuiID get_from_system = id_in_window({"###Get from system"});
    ASSERT_TRUE(click("###Use an automatic configuration script (PAC)"));
    EXPECT_EQ(p.mode, ProxyMode::Pac);
    // In PAC mode the system button is greyed and the script field usable; back in manual mode the
    // script field is greyed.
    EXPECT_FALSE(usable(get_from_system));
    EXPECT_TRUE(usable(id_in_window({"##pac_url"})));
    ASSERT_TRUE(click("###Manual proxy settings"));
    EXPECT_FALSE(usable(id_in_window({"##pac_url"})));
    EXPECT_EQ(p, (ProxyConfig{ProxyMode::Manual, ProxyKind::Socks5, "http://pac.example/p.pac", "old.host", "1080",
                              "me", "pw"}));

    // "Get from system": host and port only, and nothing when the desktop names no proxy.
    proxy_answer = std::nullopt;
    ASSERT_TRUE(click_id(get_from_system));
    // With no system proxy the host stays "old.host"; an answer replaces host and port and leaves
    // the rest as they were.
    EXPECT_EQ(p.host, "old.host");
    proxy_answer = std::pair<std::string, std::string>{"proxy.lan", "3128"};
    ASSERT_TRUE(click_id(get_from_system));
    EXPECT_EQ(p, (ProxyConfig{ProxyMode::Manual, ProxyKind::Socks5, "http://pac.example/p.pac", "proxy.lan", "3128",
                              "me", "pw"}));
    // The radio buttons stay usable in every mode.
    ASSERT_TRUE(click("###Do not use a proxy"));
    EXPECT_EQ(p.mode, ProxyMode::None);
}

// ---- Sounds ----

TEST_F(OptionsPagesTest, PlayUsesThePathInTheDraftWhateverTheBoxSays) {
    draft.settings.sounds.complete = {true, "/sounds/done.wav"};
    draft.settings.sounds.failed = {false, ""};
    set_persian_ui(true);  // the event names stay English, so their boxes keep these identities
    show(6);
    // Play is pressed for the failed event first, whose box is off and path empty, then for the
    // complete one; each passes the draft's path, "" and then "/sounds/done.wav".
    ASSERT_TRUE(click_id(id_in_window({"sounds", "A download failed", "###Play"})));
    ASSERT_TRUE(click_id(id_in_window({"sounds", "A download is complete", "###Play"})));
    EXPECT_EQ(played, (std::vector<std::string>{"", "/sounds/done.wav"}));
    // An event's check box uses the event's name as its label, under the same "sounds" and event
    // steps as its Play button.
    ASSERT_TRUE(click_id(id_in_window({"sounds", "The scheduler stopped", "The scheduler stopped"})));
    EXPECT_TRUE(draft.settings.sounds.scheduler_stop.enabled);
    EXPECT_EQ(draft.settings.sounds.complete, (SoundSetting{true, "/sounds/done.wav"}));
}

// ---- Password Sites ----

TEST_F(OptionsPagesTest, CredentialRowsDeleteNewAndATypedPasswordReplacesAnUnreadableOne) {
    // One saved site with no password text and its stored password marked unreadable.
    draft.settings.credentials = {{"http://nas.lan/", "me", "", "00ff", true}};
    show(7);
    // Typing into the password field.
    ASSERT_TRUE(click_id(id_in_window({"credentials", 0, "##password"})));
    // The character is queued and two more frames let the field take it and write it back to the
    // draft.
    ui.io().AddInputCharacter('x');
    ui.frame(draw);
    ui.frame(draw);
    EXPECT_EQ(draft.settings.credentials[0].password, "x");
    // Typing a password clears the unreadable mark.
    EXPECT_FALSE(draft.settings.credentials[0].pass_enc_undecryptable);

    ASSERT_TRUE(click_id(id_in_window({"credentials", 0, "###Delete"})));
    EXPECT_TRUE(draft.settings.credentials.empty());
    ASSERT_TRUE(click("###New..."));
    EXPECT_EQ(draft.settings.credentials, std::vector<Credential>{Credential{}});
}

// ---- Antivirus ----

TEST_F(OptionsPagesTest, ScannerButtonsReplaceOnlyTheirOwnTextAndFollowTheBox) {
    Settings& s = draft.settings;
    s.antivirus_enabled = true;
    s.antivirus_cmd = "my-scanner {path}";
    s.antivirus_extensions = "exe";
    show(8);
    // ClamAV replaces only the command, with quotes around {path}; the page's Default button below
    // replaces only the extensions.
    ASSERT_TRUE(click("###Use ClamAV"));
    EXPECT_EQ(s.antivirus_cmd, "clamscan --no-summary \"{path}\"");
    EXPECT_EQ(s.antivirus_extensions, "exe");
    s.antivirus_cmd = "my-scanner {path}";
    ASSERT_TRUE(click("###Default settings"));
    EXPECT_EQ(s.antivirus_extensions, default_antivirus_extensions());
    EXPECT_EQ(s.antivirus_cmd, "my-scanner {path}");

    // Turning the box off greys both buttons; a click on the greyed ClamAV button leaves the
    // command as it was.
    ASSERT_TRUE(click("###Scan finished files with a virus scanner"));
    EXPECT_FALSE(s.antivirus_enabled);
    EXPECT_FALSE(usable(id_in_window({"###Use ClamAV"})));
    EXPECT_FALSE(usable(id_in_window({"###Default settings"})));
    ASSERT_TRUE(click("###Use ClamAV"));  // found, but inert
    EXPECT_EQ(s.antivirus_cmd, "my-scanner {path}");
}

}  // namespace
}  // namespace ostrel
