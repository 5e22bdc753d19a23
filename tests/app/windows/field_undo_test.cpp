// Undo in the text fields of the windows: Ctrl+Z and Ctrl+Y take back and bring back only what the
// user typed in a field since the program last gave it its text (its window opening, a button, a
// choice, Escape's revert), one step a press; no edit left over from a dropped one is taken up,
// so nothing trips the toolkit's own checks (they abort the test program); and OK saves exactly
// what the field shows.
#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/core/process_settings.h"
#include "app/core/queue_ops.h"
#include "app/options/options_pages.h"
#include "app/panels/main_window_frame.h"
#include "app/windows/scheduler_window.h"
#include "app/windows/windows.h"
#include "app_fixture.h"
#include "imgui_headless.h"
#include "model/rules.h"

namespace ostrel {
namespace {

using namespace testing_app;

class UndoFixture {
public:
    UndoFixture() {
        map_host_keys(ui.io());
        app.clock = clock.clock();
        app.fonts = ui.fonts;
        app.settings.watch_clipboard = false;
        app.state_path = home.path() / "downloads.json";
        app.settings.queues = {QueueDef{0, "Main download queue", {}}, QueueDef{4, "Night", {}}};
    }
    ~UndoFixture() {
        wait_for_saves(app);
        apply_process_settings(Settings{});
    }
    UndoFixture(const UndoFixture&) = delete;
    UndoFixture& operator=(const UndoFixture&) = delete;

    void frame() { ui.frame(draw); }
    void settle() {
        for (int i = 0; i < 3; ++i) frame();
    }
    // A key pressed and let go, with Ctrl held when asked.
    void tap(int key, bool ctrl = false) {
        ui.io().KeyCtrl = ctrl;
        ui.io().KeysDown[key] = true;
        frame();
        ui.io().KeysDown[key] = false;
        ui.io().KeyCtrl = false;
        frame();
    }
    void type(char ch) {
        ui.io().AddInputCharacter(static_cast<ImWchar>(ch));
        frame();
        frame();
    }
    void click(ImVec2 at) { ui.click_at(at, draw); }
    // Where the item `id` of the window lies. Searched for once in the test program (the windows
    // open where they opened before), checked by a hover each time.
    ImVec2 place_of(const std::string& window, ImGuiID id) {
        static std::map<std::pair<std::string, ImGuiID>, ImVec2> known;
        const auto key = std::pair(window, id);
        if (const auto it = known.find(key); it != known.end()) {
            ui.io().MousePos = it->second;
            frame();
            if (ImGui::GetCurrentContext()->HoveredId == id) return it->second;
        }
        const auto found = ui.find_item(window, id, draw);
        EXPECT_TRUE(found.has_value()) << "not found in " << window;
        if (found) known[key] = *found;
        return found.value_or(ImVec2(0, 0));
    }
    // A point near the right end of the field `id`, clear of its frame: a click there puts the
    // cursor after the text (or where the text in sight ends).
    ImVec2 end_of_field(const std::string& window, ImGuiID id) {
        ImVec2 at = place_of(window, id);
        for (;;) {
            ui.io().MousePos = ImVec2(at.x + 4.0f, at.y);
            frame();
            if (ImGui::GetCurrentContext()->HoveredId != id) break;
            at.x += 4.0f;
        }
        return ImVec2(at.x - 4.0f, at.y);
    }
    ImGuiWindow* window(const std::string& name) { return ui.window(name); }

    TempHome home;
    ManualClock clock;
    FakeHost host;
    AppState app;
    HeadlessImGui ui{1280, 800};
    std::function<void()> draw = [this] { main_window_frame(app, host); };
};

// Item ids as the toolkit makes them: a label, a number pushed, a table (its first instance).
ImGuiID label_id(ImGuiID seed, const char* label) { return ImHashStr(label, 0, seed); }
ImGuiID number_id(ImGuiID seed, int n) { return ImHashData(&n, sizeof n, seed); }
ImGuiID table_id(ImGuiID seed, const char* name) { return ImHashStr(name, 0, seed); }

// The child window `name` of `parent`, drawn in the last frame.
ImGuiWindow* child_window(const ImGuiWindow* parent, const std::string& name) {
    if (parent == nullptr) return nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && w->ParentWindow == parent &&
            std::string_view(w->Name).find("/" + name + "_") != std::string::npos)
            return w;
    return nullptr;
}

ImGuiID options_page_seed(UndoFixture& f) {
    const ImGuiWindow* body = child_window(f.window("###Options"), "##page_body");
    EXPECT_NE(body, nullptr);
    return body != nullptr ? body->ID : 0;
}

// The text a field's edit holds while the toolkit keeps one for it.
std::optional<std::string> edit_text(ImGuiID field) {
    const ImGuiInputTextState* edit = ImGui::GetInputTextState(field);
    if (edit == nullptr) return std::nullopt;
    const ImWchar* begin = edit->TextW.Data;
    std::string out(static_cast<std::size_t>(ImTextCountUtf8BytesFromStr(begin, begin + edit->CurLenW)) + 1, '\0');
    out.resize(static_cast<std::size_t>(
        ImTextStrToUtf8(out.data(), static_cast<int>(out.size()), begin, begin + edit->CurLenW)));
    return out;
}

// One text field of a window.
struct TextField {
    const char* what;
    const char* window;
    std::function<void(Settings&)> prepare;             // the settings before the window opens
    std::function<void(UndoFixture&)> open;             // opens the window as the program does
    std::function<std::string*(AppState&)> text;        // what the field edits; none while closed
    std::function<ImGuiID(UndoFixture&)> field;         // its id (its window drawn)
    std::function<std::string(UndoFixture&)> set;       // its button or choice: gives it a text (the one returned)
    std::function<std::string(const AppState&)> saved;  // what OK (the close button) saved
    bool in_place = false;  // edited straight in the settings (Scheduler): no Cancel, the close button saves
};

// The labels of the window's OK and Cancel: the close button where the field is edited in place.
const char* ok_label(const TextField& c) {
    if (c.in_place) return "#CLOSE";
    return std::string_view(c.window) == "###Options" ? "    OK    ###    OK    " : "    OK    ";
}
const char* cancel_label(const TextField& c) {
    if (c.in_place) return "#CLOSE";
    return std::string_view(c.window) == "###Options" ? "Cancel###Cancel" : "Cancel";
}

std::string* draft(AppState& a, std::string Settings::*member) {
    return a.options_draft ? &(a.options_draft->settings.*member) : nullptr;
}

// Options opens on its first page, as the program opens it; the page is chosen by a click on its
// tab.
std::function<void(UndoFixture&)> open_options(std::uint8_t page) {
    return [page](UndoFixture& f) {
        f.app.options_draft = OptionsDraft{f.app.settings, 0};
        f.settle();
        if (page == 0) return;
        ImGuiWindow* w = f.window("###Options");
        ASSERT_NE(w, nullptr);
        f.click(f.place_of("###Options", HeadlessImGui::item_id(w, "###page" + std::to_string(page))));
        ASSERT_EQ(f.app.options_draft->page, page);
    };
}

// A folder the picker of the "..." button `button` (its label) hands to the page, as the chooser
// answers in a later frame.
std::string choose_folder(UndoFixture& f, ImGuiID button, const std::string& folder) {
    f.app.path_choice = PathChoice{"options:" + std::to_string(button), PickKind::Folder, nullptr, false, "", folder};
    f.frame();
    return folder;
}

// A button of the Options page shown, pressed.
std::function<std::string(UndoFixture&)> options_button(const char* label, std::function<std::string()> gives) {
    return [label, gives](UndoFixture& f) {
        f.click(f.place_of("###Options", label_id(options_page_seed(f), label)));
        return gives();
    };
}

// "Get from system" with the desktop's proxy in the environment (no gsettings on PATH).
std::string proxy_from_system(UndoFixture& f, bool port) {
    const test::TempDir empty;
    const std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", empty.path().c_str(), 1);
    setenv("https_proxy", "http://127.0.0.1:3128", 1);
    f.click(f.place_of("###Options", label_id(options_page_seed(f), "Get from system###Get from system")));
    unsetenv("https_proxy");
    setenv("PATH", old_path.c_str(), 1);
    return port ? "3128" : "127.0.0.1";
}

const std::string kLongFolder = "/first/parts/of/a/rather/long/folder/for/unfinished/files";

std::vector<TextField> text_fields() {
    using St = Settings;
    const auto page_field = [](const char* label) {
        return [label](UndoFixture& f) { return label_id(options_page_seed(f), label); };
    };
    const auto proxy_field = [](const char* label) {
        return [label](UndoFixture& f) { return label_id(table_id(options_page_seed(f), "proxy_fields"), label); };
    };
    const auto row_field = [](const char* table, const char* label) {
        return [table, label](UndoFixture& f) {
            return label_id(number_id(table_id(options_page_seed(f), table), 0), label);
        };
    };
    return {
        {"Downloads: User-Agent", "###Options", [](St& s) { s.user_agent = "Agent/1.0 (a long one of our own)"; },
         open_options(2), [](AppState& a) { return draft(a, &St::user_agent); }, page_field("##user_agent"), nullptr,
         [](const AppState& a) { return a.settings.user_agent; }},
        {"Connection: a server's host", "###Options",
         [](St& s) {
             s.server_limits = {ServerLimit{"downloads.example.com", 4}};
         },
         open_options(1),
         [](AppState& a) { return a.options_draft ? &a.options_draft->settings.server_limits[0].host : nullptr; },
         row_field("server_limits", "##host"), nullptr,
         [](const AppState& a) { return a.settings.server_limits[0].host; }},
        {"Save To: main folder", "###Options", [](St& s) { s.base_dir = kLongFolder + "/base"; }, open_options(3),
         [](AppState& a) {
             // The page edits a copy of the path's text: what it shows is the draft's folder.
             static std::string shown;
             if (!a.options_draft) return static_cast<std::string*>(nullptr);
             shown = a.options_draft->settings.base_dir.string();
             return &shown;
         },
         page_field("##base_dir"),
         [](UndoFixture& f) { return choose_folder(f, label_id(options_page_seed(f), "...###base_dir_pick"), "/b"); },
         [](const AppState& a) { return a.settings.base_dir.string(); }},
        {"Save To: unfinished files", "###Options", [](St& s) { s.temp_dir = kLongFolder; }, open_options(3),
         [](AppState& a) { return draft(a, &St::temp_dir); }, page_field("##temp_dir"),
         [](UndoFixture& f) { return choose_folder(f, label_id(options_page_seed(f), "...###temp_dir_pick"), "/t"); },
         [](const AppState& a) { return a.settings.temp_dir; }},
        {"Save To: a category's folder", "###Options", [](St& s) { s.category_dirs["Music"] = kLongFolder + "/music"; },
         open_options(3),
         [](AppState& a) {
             static std::string shown;
             if (!a.options_draft) return static_cast<std::string*>(nullptr);
             shown = category_folder_text(a.options_draft->settings, Category::Music);
             return &shown;
         },
         [](UndoFixture& f) {
             const ImGuiWindow* area =
                 child_window(child_window(f.window("###Options"), "##page_body"), "category_folders_area");
             EXPECT_NE(area, nullptr);
             const ImGuiID row =
                 number_id(table_id(area ? area->ID : 0, "category_folders"), static_cast<int>(Category::Music));
             return label_id(row, "##folder");
         },
         [](UndoFixture& f) {
             const ImGuiWindow* area =
                 child_window(child_window(f.window("###Options"), "##page_body"), "category_folders_area");
             const ImGuiID row =
                 number_id(table_id(area ? area->ID : 0, "category_folders"), static_cast<int>(Category::Music));
             return choose_folder(f, label_id(row, "...###pick"), "/m");
         },
         [](const AppState& a) { return category_folder_text(a.settings, Category::Music); }},
        {"File Types: extensions", "###Options", [](St& s) { s.auto_extensions = "zip rar"; }, open_options(4),
         [](AppState& a) { return draft(a, &St::auto_extensions); }, page_field("##auto_extensions"),
         options_button("Default settings###Default settings", [] { return default_auto_extensions(); }),
         [](const AppState& a) { return a.settings.auto_extensions; }},
        {"File Types: sites", "###Options", [](St& s) { s.excluded_sites = "*.example.com"; }, open_options(4),
         [](AppState& a) { return draft(a, &St::excluded_sites); }, page_field("##excluded_sites"),
         options_button("###Default sites", [] { return default_excluded_sites(); }),
         [](const AppState& a) { return a.settings.excluded_sites; }},
        {"Proxy: script address", "###Options",
         [](St& s) {
             s.proxy.mode = ProxyMode::Pac;
             s.proxy.pac_url = "http://127.0.0.1:9/proxy.pac";
         },
         open_options(5),
         [](AppState& a) { return a.options_draft ? &a.options_draft->settings.proxy.pac_url : nullptr; },
         page_field("##pac_url"), nullptr, [](const AppState& a) { return a.settings.proxy.pac_url; }},
        {"Proxy: host", "###Options",
         [](St& s) {
             s.proxy.mode = ProxyMode::Manual;
             s.proxy.host = "proxy.a-long-name.example.com";
         },
         open_options(5), [](AppState& a) { return a.options_draft ? &a.options_draft->settings.proxy.host : nullptr; },
         proxy_field("##host"), [](UndoFixture& f) { return proxy_from_system(f, false); },
         [](const AppState& a) { return a.settings.proxy.host; }},
        {"Proxy: port", "###Options",
         [](St& s) {
             s.proxy.mode = ProxyMode::Manual;
             s.proxy.port = "65000";
         },
         open_options(5), [](AppState& a) { return a.options_draft ? &a.options_draft->settings.proxy.port : nullptr; },
         proxy_field("##port"), [](UndoFixture& f) { return proxy_from_system(f, true); },
         [](const AppState& a) { return a.settings.proxy.port; }},
        {"Proxy: user", "###Options",
         [](St& s) {
             s.proxy.mode = ProxyMode::Manual;
             s.proxy.user = "someone";
         },
         open_options(5), [](AppState& a) { return a.options_draft ? &a.options_draft->settings.proxy.user : nullptr; },
         proxy_field("##user"), nullptr, [](const AppState& a) { return a.settings.proxy.user; }},
        {"Proxy: password", "###Options",
         [](St& s) {
             s.proxy.mode = ProxyMode::Manual;
             s.proxy.password = "secret";
         },
         open_options(5),
         [](AppState& a) { return a.options_draft ? &a.options_draft->settings.proxy.password : nullptr; },
         proxy_field("##password"), nullptr, [](const AppState& a) { return a.settings.proxy.password; }},
        {"Sounds: a sound's file", "###Options", [](St& s) { s.sounds.complete.path = "/usr/share/sounds/done.wav"; },
         open_options(6),
         [](AppState& a) { return a.options_draft ? &a.options_draft->settings.sounds.complete.path : nullptr; },
         [](UndoFixture& f) {
             return label_id(ImHashStr("A download is complete", 0, table_id(options_page_seed(f), "sounds")),
                             "##path");
         },
         nullptr, [](const AppState& a) { return a.settings.sounds.complete.path; }},
        {"Password Sites: site", "###Options",
         [](St& s) {
             s.credentials = {Credential{"http://127.0.0.1:8/files/", "me", "pw", "", false}};
         },
         open_options(7),
         [](AppState& a) { return a.options_draft ? &a.options_draft->settings.credentials[0].pattern : nullptr; },
         row_field("credentials", "##pattern"), nullptr,
         [](const AppState& a) { return a.settings.credentials[0].pattern; }},
        {"Password Sites: user", "###Options",
         [](St& s) {
             s.credentials = {Credential{"http://127.0.0.1:8/", "someone", "pw", "", false}};
         },
         open_options(7),
         [](AppState& a) { return a.options_draft ? &a.options_draft->settings.credentials[0].user : nullptr; },
         row_field("credentials", "##user"), nullptr, [](const AppState& a) { return a.settings.credentials[0].user; }},
        {"Password Sites: password", "###Options",
         [](St& s) {
             s.credentials = {Credential{"http://127.0.0.1:8/", "me", "secret", "", false}};
         },
         open_options(7),
         [](AppState& a) { return a.options_draft ? &a.options_draft->settings.credentials[0].password : nullptr; },
         row_field("credentials", "##password"), nullptr,
         [](const AppState& a) { return a.settings.credentials[0].password; }},
        {"Antivirus: command", "###Options",
         [](St& s) {
             s.antivirus_enabled = true;
             s.antivirus_cmd = "/opt/a/long/scanner/command --all \"{path}\"";
         },
         open_options(8), [](AppState& a) { return draft(a, &St::antivirus_cmd); }, page_field("##antivirus_cmd"),
         options_button("Use ClamAV###Use ClamAV", [] { return std::string(kClamAvCommand); }),
         [](const AppState& a) { return a.settings.antivirus_cmd; }},
        {"Antivirus: extensions", "###Options",
         [](St& s) {
             s.antivirus_enabled = true;
             s.antivirus_extensions = "a b c d e f g h i j k l m n o p q r s t u v w x y z";
         },
         open_options(8), [](AppState& a) { return draft(a, &St::antivirus_extensions); },
         page_field("##antivirus_extensions"),
         options_button("Default settings###Default settings", [] { return default_antivirus_extensions(); }),
         [](const AppState& a) { return a.settings.antivirus_extensions; }},
        {"Scheduler: start time", "###scheduler",
         [](St& s) {
             s.start_at = "02:00";
             s.queues[1].schedule.start_at = "1:5";
         },
         [](UndoFixture& f) {
             f.app.scheduler_state = SchedulerWindowState{0, 0};
         },
         [](AppState& a) {
             return a.scheduler_state.tab == 2 ? nullptr
                                               : schedule_fields(a.settings, a.scheduler_state.queue_id).start_at;
         },
         [](UndoFixture& f) {
             return label_id(number_id(f.window("###scheduler")->ID, static_cast<int>(f.app.scheduler_state.queue_id)),
                             "##start_at");
         },
         [](UndoFixture& f) {
             ImGuiWindow* w = f.window("###scheduler");
             f.click(f.place_of("###scheduler", HeadlessImGui::item_id(w, "Night##queue4")));
             return f.app.settings.queues[1].schedule.start_at;
         },
         [](const AppState& a) { return a.settings.queues[1].schedule.start_at; }, true},
        {"Scheduler: stop time", "###scheduler",
         [](St& s) {
             s.queues[1].schedule.stop_at = "07:30";
             s.stop_at = "6:0";
         },
         [](UndoFixture& f) {
             f.app.scheduler_state = SchedulerWindowState{4, 0};
         },
         [](AppState& a) {
             return a.scheduler_state.tab == 2 ? nullptr
                                               : schedule_fields(a.settings, a.scheduler_state.queue_id).stop_at;
         },
         [](UndoFixture& f) {
             return label_id(number_id(f.window("###scheduler")->ID, static_cast<int>(f.app.scheduler_state.queue_id)),
                             "##stop_at");
         },
         [](UndoFixture& f) {
             ImGuiWindow* w = f.window("###scheduler");
             f.click(f.place_of("###scheduler", HeadlessImGui::item_id(w, "Main download queue##queue0")));
             return f.app.settings.stop_at;
         },
         [](const AppState& a) { return a.settings.stop_at; }, true},
        {"Move / Rename: folder", "###move_rename", [](St&) {},
         [](UndoFixture& f) {
             if (!find_download(f.app, 1)) {
                 const SharedDownloadPtr h = add_record(f.app, 1, DownloadStatus::Stopped);
                 h->download.save_dir = kLongFolder;
             }
             open_move_rename(f.app, 1);
         },
         [](AppState& a) { return a.move_rename ? &a.move_rename->folder : nullptr; },
         [](UndoFixture& f) {
             return label_id(table_id(f.window("###move_rename")->ID, "move_rename_grid"), "##mr_folder");
         },
         [](UndoFixture& f) {
             f.app.path_choice = PathChoice{"move_rename", PickKind::Folder, nullptr, false, "", "/r"};
             f.frame();
             return std::string("/r");
         },
         [](const AppState& a) { return find_download(a, 1)->snapshot().save_dir.string(); }},
    };
}

enum class Drop { Cancel, Escape };

// What the field shows now: its text, which the toolkit's edit holds as well while it is being
// edited.
std::string shown(UndoFixture& f, const TextField& c, ImGuiID field) {
    const std::string* t = c.text(f.app);
    EXPECT_NE(t, nullptr) << c.what << ": the window closed";
    if (t == nullptr) return {};
    if (ImGui::GetActiveID() == field) {
        EXPECT_EQ(edit_text(field), std::optional<std::string>(*t)) << c.what;
    }
    return *t;
}

// Types `chars` one by one; the texts the field showed before and after each.
std::vector<std::string> type_steps(UndoFixture& f, const TextField& c, ImGuiID field, const std::string& chars) {
    std::vector<std::string> steps{shown(f, c, field)};
    for (const char ch : chars) {
        f.type(ch);
        steps.push_back(shown(f, c, field));
    }
    return steps;
}

// Ctrl+Z twice more than the steps typed, then Ctrl+Y as often: each press takes back (brings
// back) one step of `steps`, and never goes past them.
void undo_and_redo(UndoFixture& f, const TextField& c, ImGuiID field, const std::vector<std::string>& steps,
                   const std::string& when) {
    const int typed = static_cast<int>(steps.size()) - 1;
    for (int k = 1; k <= typed + 2; ++k) {
        f.tap(kZ, true);
        ASSERT_EQ(shown(f, c, field), steps[static_cast<std::size_t>(std::max(typed - k, 0))])
            << c.what << ", " << when << ": Ctrl+Z number " << k;
    }
    for (int k = 1; k <= typed + 2; ++k) {
        f.tap(kY, true);
        ASSERT_EQ(shown(f, c, field), steps[static_cast<std::size_t>(std::min(k, typed))])
            << c.what << ", " << when << ": Ctrl+Y number " << k;
    }
}

// Presses Cancel, Escape or (in place) the close button; the window closes.
void drop_edit(UndoFixture& f, const TextField& c, Drop drop) {
    if (drop == Drop::Escape) {
        f.tap(kEscape);
    } else {
        ImGuiWindow* w = f.window(c.window);
        ASSERT_NE(w, nullptr);
        f.click(f.place_of(c.window, HeadlessImGui::item_id(w, cancel_label(c))));
    }
    f.settle();
    ASSERT_EQ(c.text(f.app), nullptr) << c.what << ": the window did not close";
}

TEST(FieldUndo, EveryFieldUndoesOnlyTheTypingSinceTheProgramLastGaveItsText) {
    for (const TextField& c : text_fields()) {
        for (const Drop drop : {Drop::Cancel, Drop::Escape}) {
            const std::string what = std::string(c.what) + (drop == Drop::Cancel ? ", Cancel" : ", Escape");
            SCOPED_TRACE(what);
            UndoFixture f;
            c.prepare(f.app.settings);
            f.frame();
            c.open(f);
            f.settle();
            ASSERT_NE(c.text(f.app), nullptr);
            const std::string given = *c.text(f.app);
            const ImGuiID field = c.field(f);
            const ImVec2 end = f.end_of_field(c.window, field);

            // An edit dropped: Cancel (the close button of a window without one) or Escape.
            f.click(end);
            ASSERT_EQ(ImGui::GetActiveID(), field);
            const std::vector<std::string> dropped = type_steps(f, c, field, "XYZ");
            ASSERT_NE(dropped.back(), given);
            drop_edit(f, c, drop);
            if (::testing::Test::HasFatalFailure()) return;

            // The window opened again: its text, whatever was typed before.
            c.open(f);
            f.settle();
            const std::string reopened = shown(f, c, field);
            EXPECT_EQ(reopened, drop == Drop::Escape || !c.in_place ? given : dropped.back());
            f.click(end);
            undo_and_redo(f, c, field, {reopened}, "opened again");
            undo_and_redo(f, c, field, type_steps(f, c, field, "PQ"), "typed after the opening");
            if (::testing::Test::HasFatalFailure()) return;

            // The field's button or choice gives it a text: the typing before it is not its own.
            if (c.set) {
                const std::string set = c.set(f);
                f.settle();
                ASSERT_EQ(shown(f, c, c.field(f)), set);
                const ImGuiID now = c.field(f);
                f.click(end);
                ASSERT_EQ(ImGui::GetActiveID(), now);
                undo_and_redo(f, c, now, {set}, "its text given by its button or choice");
                undo_and_redo(f, c, now, type_steps(f, c, now, "RS"), "typed after the button or choice");
                if (::testing::Test::HasFatalFailure()) return;
            }

            // OK (the close button of a window without one) saves what the field shows.
            const std::string last = shown(f, c, c.field(f));
            ImGuiWindow* w = f.window(c.window);
            ASSERT_NE(w, nullptr);
            f.click(f.place_of(c.window, HeadlessImGui::item_id(w, ok_label(c))));
            f.settle();
            EXPECT_EQ(c.text(f.app), nullptr) << "the window did not close";
            EXPECT_EQ(c.saved(f.app), last);
        }
    }
}

// The Scheduler shows each queue's times in the same place: the edit of one queue's time is
// never taken up by another's, however the other is shown (chosen on the left, or the window
// asked for it again while open), even where both show the same text.
TEST(FieldUndo, AQueuesTimeNeverTakesUpAnotherQueuesEdit) {
    for (const bool asked_again : {false, true}) {
        SCOPED_TRACE(asked_again ? "the Scheduler asked for Night while open" : "Night chosen on the left");
        UndoFixture f;
        f.app.settings.start_at = "02:00";
        f.app.settings.queues[1].schedule.start_at = "02:00";
        f.frame();
        f.app.scheduler_state = SchedulerWindowState{0, 0};
        f.settle();
        ImGuiWindow* w = f.window("###scheduler");
        ASSERT_NE(w, nullptr);
        const auto start_field = [&](int queue) { return label_id(number_id(w->ID, queue), "##start_at"); };
        const ImVec2 end = f.end_of_field("###scheduler", start_field(0));
        f.click(end);
        f.type('9');
        ASSERT_EQ(f.app.settings.start_at, "02:009");
        f.tap(kZ, true);
        ASSERT_EQ(f.app.settings.start_at, "02:00");  // "9" can be brought back in this field

        if (asked_again)
            f.app.scheduler_state = SchedulerWindowState{4, 0};
        else
            f.click(f.place_of("###scheduler", HeadlessImGui::item_id(w, "Night##queue4")));
        f.settle();
        ASSERT_EQ(f.app.scheduler_state.queue_id, 4u);
        f.click(end);
        ASSERT_EQ(ImGui::GetActiveID(), start_field(4));
        for (int i = 0; i < 2; ++i) {
            f.tap(kY, true);
            EXPECT_EQ(f.app.settings.queues[1].schedule.start_at, "02:00") << "Ctrl+Y number " << i + 1;
        }
        for (int i = 0; i < 2; ++i) {
            f.tap(kZ, true);
            EXPECT_EQ(f.app.settings.queues[1].schedule.start_at, "02:00") << "Ctrl+Z number " << i + 1;
        }
        f.type('5');
        EXPECT_EQ(f.app.settings.queues[1].schedule.start_at, "02:005");
        EXPECT_EQ(f.app.settings.start_at, "02:00");
    }
}

// A drag field takes a number typed in after Ctrl+click; its number changes by dragging and by
// the program. Typing in it again never takes up the edit of the number it showed before.
TEST(FieldUndo, ANumberTypedInADragFieldIsNotTakenUpOnceItsNumberChanged) {
    struct DragField {
        const char* what;
        const char* window;
        std::function<void(UndoFixture&)> open;
        std::function<ImGuiID(UndoFixture&)> field;
        std::function<std::uint32_t&(AppState&)> value;
        std::uint32_t most;  // what "123456789" typed in it comes to
    };
    const std::vector<DragField> fields = {
        {"Scheduler: files at the same time", "###scheduler",
         [](UndoFixture& f) {
             f.app.scheduler_state = SchedulerWindowState{0, 0};
         },
         [](UndoFixture& f) { return HeadlessImGui::item_id(f.window("###scheduler"), "##max_at_once"); },
         [](AppState& a) -> std::uint32_t& { return a.settings.max_at_once; }, 20},
        {"Options: speed limit", "###Options", open_options(1),
         [](UndoFixture& f) { return label_id(options_page_seed(f), "##speed_limit"); },
         [](AppState& a) -> std::uint32_t& { return a.options_draft->settings.global_speed_limit_kbps; },
         static_cast<std::uint32_t>(kSpeedLimitRange.max)},
    };
    for (const DragField& d : fields) {
        SCOPED_TRACE(d.what);
        UndoFixture f;
        f.frame();
        d.open(f);
        f.settle();
        const ImGuiID field = d.field(f);
        const ImVec2 at = f.place_of(d.window, field);
        const auto type_in = [&] {
            f.ui.io().KeyCtrl = true;
            f.click(at);
            f.ui.io().KeyCtrl = false;
            f.settle();
            ASSERT_EQ(ImGui::GetActiveID(), field);
        };
        // A click on the window's title ends the typing (Enter would be the window's default).
        const auto click_title = [&] {
            const ImGuiWindow* w = f.window(d.window);
            ASSERT_NE(w, nullptr) << "the window closed";
            f.click(ImVec2(w->Pos.x + w->Size.x / 2, w->Pos.y + 4));
            f.settle();
            ASSERT_NE(ImGui::GetActiveID(), field);
        };
        type_in();
        if (::testing::Test::HasFatalFailure()) return;
        for (const char ch : std::string("123456789")) f.type(ch);
        click_title();
        if (::testing::Test::HasFatalFailure()) return;
        EXPECT_EQ(d.value(f.app), d.most);
        d.value(f.app) = 3;  // set by the program (or dragged)
        f.settle();
        type_in();
        if (::testing::Test::HasFatalFailure()) return;
        for (int i = 0; i < 11; ++i) {
            f.tap(i % 2 == 0 ? kZ : kY, true);
            EXPECT_EQ(edit_text(field), std::optional<std::string>("3")) << "key number " << i + 1;
        }
        click_title();
        if (::testing::Test::HasFatalFailure()) return;
        EXPECT_EQ(d.value(f.app), 3u);
    }
}

// Deleting a row of a table (Connection's servers, Password Sites) moves the rows after it up
// into the fields of the row above: no row takes up the edit of the record that was there before.
TEST(FieldUndo, ARowMovedUpByADeleteNeverTakesUpTheEditOfTheRowBefore) {
    struct RowTable {
        const char* what;
        std::uint8_t page;
        const char* table;
        const char* field;
        std::function<void(Settings&, const std::vector<std::string>&)> rows;
        std::function<std::vector<std::string>(const Settings&)> texts;
    };
    const std::vector<RowTable> tables = {
        {"Connection: servers", 1, "server_limits", "##host",
         [](Settings& s, const std::vector<std::string>& hosts) {
             for (const auto& h : hosts) s.server_limits.push_back(ServerLimit{h, 4});
         },
         [](const Settings& s) {
             std::vector<std::string> out;
             for (const auto& l : s.server_limits) out.push_back(l.host);
             return out;
         }},
        {"Password Sites: sites", 7, "credentials", "##pattern",
         [](Settings& s, const std::vector<std::string>& sites) {
             for (const auto& p : sites) s.credentials.push_back(Credential{p, "me", "pw", "", false});
         },
         [](const Settings& s) {
             std::vector<std::string> out;
             for (const auto& c : s.credentials) out.push_back(c.pattern);
             return out;
         }},
    };
    for (const RowTable& t : tables) {
        SCOPED_TRACE(t.what);
        UndoFixture f;
        t.rows(f.app.settings, {"first.example.com", "same.example.com", "same.example.com"});
        f.frame();
        open_options(t.page)(f);
        f.settle();
        const auto row = [&](int i) { return number_id(table_id(options_page_seed(f), t.table), i); };
        const ImVec2 second = f.end_of_field("###Options", label_id(row(1), t.field));
        f.click(second);
        f.type('X');
        f.tap(kZ, true);  // the second row as it was, its "X" to be brought back
        ASSERT_EQ(t.texts(f.app.options_draft->settings)[1], "same.example.com");
        f.click(f.place_of("###Options", label_id(row(0), "Delete###Delete")));
        f.settle();
        ASSERT_EQ(t.texts(f.app.options_draft->settings).size(), 2u);
        // The third record, now in the second row.
        f.click(second);
        ASSERT_EQ(ImGui::GetActiveID(), label_id(row(1), t.field));
        for (int i = 0; i < 2; ++i) {
            f.tap(kY, true);
            EXPECT_EQ(t.texts(f.app.options_draft->settings)[1], "same.example.com") << "Ctrl+Y number " << i + 1;
        }
        f.type('Q');
        f.click(f.place_of("###Options", HeadlessImGui::item_id(f.window("###Options"), "    OK    ###    OK    ")));
        f.settle();
        EXPECT_EQ(t.texts(f.app.settings), (std::vector<std::string>{"same.example.com", "same.example.comQ"}));
    }
}

// A folder the chooser hands over while the user is back in its field (the chooser is a window
// of its own): the field shows the folder, its edit ends, and what was typed before it is not
// brought back.
TEST(FieldUndo, AFolderChosenWhileTheFieldIsEditedReplacesItsTextAndItsEdit) {
    UndoFixture f;
    f.app.settings.temp_dir = kLongFolder;
    f.frame();
    open_options(3)(f);
    f.settle();
    const ImGuiID field = label_id(options_page_seed(f), "##temp_dir");
    f.click(f.end_of_field("###Options", field));
    f.type('X');
    ASSERT_EQ(ImGui::GetActiveID(), field);
    choose_folder(f, label_id(options_page_seed(f), "...###temp_dir_pick"), "/t");
    f.settle();
    EXPECT_EQ(f.app.options_draft->settings.temp_dir, "/t");
    EXPECT_NE(ImGui::GetActiveID(), field);
    f.click(f.end_of_field("###Options", field));
    ASSERT_EQ(ImGui::GetActiveID(), field);
    for (int i = 0; i < 3; ++i) {
        f.tap(kZ, true);
        EXPECT_EQ(f.app.options_draft->settings.temp_dir, "/t") << "Ctrl+Z number " << i + 1;
    }
    f.type('u');
    f.click(f.place_of("###Options", HeadlessImGui::item_id(f.window("###Options"), "    OK    ###    OK    ")));
    f.settle();
    EXPECT_EQ(f.app.settings.temp_dir, "/tu");
}

}  // namespace
}  // namespace ostrel
