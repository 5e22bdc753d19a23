// The keyboard in the floating windows, as people expect of any desktop dialog: Escape cancels
// every window and closes an open popup menu, Enter presses the control that shows the focus
// frame and else gives the window's default, the first text field has the keyboard focus when
// the window opens, and Tab moves through every control with a focus frame while Space presses
// the one with the focus; the list keeps its own keys while no window has the focus; the two
// windows of the frame logic are never covered.
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <fstream>
#include <map>

#include "app/core/add_download.h"
#include "app/core/desktop.h"
#include "app/options/options_pages.h"
#include "app/paint/toolbar_icon.h"
#include "app/panels/main_window_frame.h"
#include "app/windows/windows.h"
#include "app_fixture.h"
#include "imgui_headless.h"
#include "platform/stub_programs.h"

namespace ostrel {
namespace {

using namespace testing_app;
using S = DownloadStatus;

// The host as the program has it where it matters here: the list's keys read from the toolkit,
// and the two windows the frame logic asks for drawn as the program draws them.
class KeysHost : public FakeHost {
public:
    FrameKeys keys() override { return read_frame_keys(); }
    bool quota_window(std::uint64_t megabytes, std::uint64_t hours) override {
        return quota_message_window(megabytes, hours);
    }
    bool countdown_window(std::string_view action_name, std::uint64_t seconds_left) override {
        return countdown_message_window(action_name, seconds_left);
    }
};

AddDialogState file_info() {
    AddDialogState st;
    st.url = "https://example.com/a.zip";
    st.file_name = "a.zip";
    st.folder = "/tmp";
    return st;
}

PathChoice path_field(std::string typed) {
    PathChoice c;
    c.asker = "a question of the test's own";  // nobody takes its answer
    c.typing = true;
    c.typed = std::move(typed);
    return c;
}

class WindowKeysFixture {
public:
    WindowKeysFixture() {
        map_host_keys(ui.io());
        app.clock = clock.clock();
        app.fonts = ui.fonts;
        app.settings.watch_clipboard = false;
        add_record(app, 1, S::Stopped);
        add_record(app, 2, S::Complete);
    }
    void frame() {
        ui.frame([&] { main_window_frame(app, host); });
    }
    // The window settles over a few frames, then the key is pressed and let go.
    void press(int key) {
        for (int i = 0; i < 3; ++i) frame();
        tap(key);
    }
    // A key pressed and let go at once (Shift held with it when asked).
    void tap(int key, bool shift = false) {
        ui.io().KeyShift = shift;
        ui.io().KeysDown[key] = true;
        frame();
        ui.io().KeysDown[key] = false;
        ui.io().KeyShift = false;
        frame();
    }

    HeadlessImGui ui{1060, 640};
    ManualClock clock;
    KeysHost host;
    AppState app;
};

void open_quota_window(AppState& a) {
    a.settings.quota.enabled = true;
    a.settings.quota.megabytes = 1;
    a.settings.quota.hours = 1;
    a.quota.reached = true;
    a.quota.period_start = a.clock.now();
}

void open_countdown(AppState& a) {
    a.when_done_action = WhenDoneAction::ShutDown;
    a.countdown = WhenDoneCountdown{false, WhenDoneAction::ShutDown, a.clock.now()};
}

bool countdown_cancelled(const AppState& a) { return !a.countdown && a.when_done_action == WhenDoneAction::DoNothing; }

TEST(WindowKeys, EscapeCancelsAndEnterGivesTheDefaultInEveryWindow) {
    struct Case {
        const char* window;
        int key;
        std::function<void(AppState&)> open;
        std::function<bool(const AppState&)> done;
    };
    const auto stays_listed = [](const AppState& a) { return a.downloads.size() == 2; };
    const std::vector<Case> cases = {
        {"information, Escape", kEscape, [](AppState& a) { a.info_message = "Saved."; },
         [](const AppState& a) { return !a.info_message; }},
        {"information, Enter", kEnter, [](AppState& a) { a.info_message = "Saved."; },
         [](const AppState& a) { return !a.info_message; }},
        {"Add to queue, Escape keeps the main queue", kEscape,
         [](AppState& a) {
             a.settings.queues.push_back(QueueDef{4, "Night", {}});
             a.queue_pick = QueuePickState{{1}, 4};
         },
         [](const AppState& a) { return !a.queue_pick && !a.downloads[0]->snapshot().in_queue; }},
        {"Add to queue, Enter", kEnter,
         [](AppState& a) {
             a.settings.queues.push_back(QueueDef{4, "Night", {}});
             a.queue_pick = QueuePickState{{1}, 4};
         },
         [](const AppState& a) { return !a.queue_pick && a.downloads[0]->snapshot().queue_id == 4u; }},
        {"New queue, Escape", kEscape,
         [](AppState& a) {
             a.queue_name = QueueNameState{0, 0, "Night"};
         },
         [](const AppState& a) { return !a.queue_name && a.settings.queues.size() == 1; }},
        {"New queue, keypad Enter", kKeypadEnter,
         [](AppState& a) {
             a.queue_name = QueueNameState{0, 0, "Night"};
         },
         [](const AppState& a) { return !a.queue_name && a.settings.queues.size() == 2; }},
        {"Move / Rename, Escape", kEscape,
         [](AppState& a) {
             a.move_rename = MoveRenameState{"file1.bin", "/tmp", std::nullopt, 1};
         },
         [](const AppState& a) { return !a.move_rename; }},
        {"Refresh download address, Escape", kEscape,
         [](AppState& a) {
             a.refresh_window = RefreshAddressState{1, "https://example.com/new.bin"};
         },
         [](const AppState& a) { return !a.refresh_window; }},
        {"Properties, Escape", kEscape, [](AppState& a) { a.properties_id = 1; },
         [](const AppState& a) { return !a.properties_id; }},
        {"Enter new address to download, Escape", kEscape, [](AppState& a) { a.add_url = "https://example.com/a.zip"; },
         [](const AppState& a) { return !a.add_url && !a.add_dialog; }},
        {"Download File Info, Escape", kEscape, [](AppState& a) { a.add_dialog = file_info(); },
         [](const AppState& a) { return !a.add_dialog; }},
        {"progress window, Escape", kEscape, [](AppState& a) { a.progress_windows = {1}; },
         [](const AppState& a) { return a.progress_windows.empty(); }},
        {"Download complete, Escape", kEscape, [](AppState& a) { a.complete_windows = {2}; },
         [](const AppState& a) { return a.complete_windows.empty(); }},
        {"Download complete, Enter closes it (what it opens: EnterActsOnTheFramedControl...)", kEnter,
         [](AppState& a) { a.complete_windows = {2}; }, [](const AppState& a) { return a.complete_windows.empty(); }},
        {"Download limit reached, Enter", kEnter, open_quota_window,
         [](const AppState& a) { return !a.quota_reached; }},
        {"Download limit reached, Escape", kEscape, open_quota_window,
         [](const AppState& a) { return !a.quota_reached; }},
        {"after-all countdown, Enter cancels", kEnter, open_countdown, countdown_cancelled},
        {"after-all countdown, Escape cancels", kEscape, open_countdown, countdown_cancelled},
        {"Grabber, Enter finds files", kEnter,
         [](AppState& a) {
             a.grabber = GrabberState{};
             a.grabber->start_page = "http://127.0.0.1:9/page.html";
         },
         [](const AppState& a) { return a.grabber && (a.grabber->scan_rx || a.grabber->message); }},
        {"Options, Escape", kEscape,
         [](AppState& a) {
             a.options_draft = OptionsDraft{a.settings, 0, std::nullopt};
         },
         [](const AppState& a) { return !a.options_draft; }},
        {"Scheduler, Escape", kEscape,
         [](AppState& a) {
             a.scheduler_state = SchedulerWindowState{0, 0};
         },
         [](const AppState& a) { return a.scheduler_state.tab == 2; }},
        {"Grabber, Escape", kEscape, [](AppState& a) { a.grabber = GrabberState{}; },
         [](const AppState& a) { return !a.grabber; }},
        {"Confirm, Escape answers No", kEscape,
         [](AppState& a) {
             a.delete_confirm = DeleteConfirm{{1}, false};
         },
         [&](const AppState& a) { return !a.delete_confirm && stays_listed(a); }},
        {"Confirm, Enter answers Yes", kEnter,
         [](AppState& a) {
             a.delete_confirm = DeleteConfirm{{1}, false};
         },
         [](const AppState& a) { return !a.delete_confirm && a.downloads.size() == 1; }},
        {"Tell a Friend, Escape", kEscape, [](AppState& a) { a.tell_a_friend_open = true; },
         [](const AppState& a) { return !a.tell_a_friend_open; }},
        {"About, Escape", kEscape, [](AppState& a) { a.about_open = true; },
         [](const AppState& a) { return !a.about_open; }},
        {"path field, Escape", kEscape, [](AppState& a) { a.path_choice = path_field("/tmp/list.json"); },
         [](const AppState& a) { return !a.path_choice; }},
        {"path field, Enter", kEnter, [](AppState& a) { a.path_choice = path_field("/tmp/list.json"); },
         [](const AppState& a) {
             return a.path_choice && a.path_choice->chosen == std::optional<std::string>("/tmp/list.json");
         }},
    };
    for (const Case& c : cases) {
        WindowKeysFixture f;
        f.frame();
        c.open(f.app);
        f.press(c.key);
        EXPECT_TRUE(c.done(f.app)) << c.window;
    }
}

TEST(WindowKeys, KeysReachOnlyTheWindowWithTheFocusAndNotInItsFirstFrame) {
    // An unanswered window stays open under the key the user pressed elsewhere: the list has
    // the focus (a click on it), Escape changes nothing.
    WindowKeysFixture f;
    f.app.about_open = true;
    for (int i = 0; i < 3; ++i) f.frame();
    f.ui.click_at(ImVec2(700, 500), [&] { main_window_frame(f.app, f.host); });
    f.press(kEscape);
    EXPECT_TRUE(f.app.about_open);

    // Enter that opens a window in the same frame is not taken by it.
    WindowKeysFixture g;
    g.frame();
    g.ui.io().KeysDown[kEnter] = true;
    g.app.delete_confirm = DeleteConfirm{{1}, false};
    g.frame();
    g.ui.io().KeysDown[kEnter] = false;
    g.frame();
    EXPECT_TRUE(g.app.delete_confirm.has_value()) << "the key that came with the window answered it";
    EXPECT_EQ(g.app.downloads.size(), 2u);
}

TEST(WindowKeys, TheFirstTextFieldHasTheFocusWhenTheWindowOpens) {
    struct Case {
        const char* window;
        std::function<void(AppState&)> open;
    };
    const std::vector<Case> cases = {
        {"Enter new address to download", [](AppState& a) { a.add_url = ""; }},
        {"New queue",
         [](AppState& a) {
             a.queue_name = QueueNameState{0, 0, ""};
         }},
        {"Move / Rename",
         [](AppState& a) {
             a.move_rename = MoveRenameState{"file1.bin", "/tmp", std::nullopt, 1};
         }},
        {"Refresh download address",
         [](AppState& a) {
             a.refresh_window = RefreshAddressState{1, ""};
         }},
        {"path field", [](AppState& a) { a.path_choice = path_field(""); }},
        {"Grabber", [](AppState& a) { a.grabber = GrabberState{}; }},
    };
    for (const Case& c : cases) {
        WindowKeysFixture f;
        f.frame();
        c.open(f.app);
        for (int i = 0; i < 3; ++i) f.frame();
        EXPECT_TRUE(ImGui::GetIO().WantTextInput) << c.window << ": no text field has the keyboard";
        // Typed text goes into it.
        ImGui::GetIO().AddInputCharacter('x');
        f.frame();
        f.frame();
        const bool typed = (f.app.add_url && *f.app.add_url == "x") ||
                           (f.app.queue_name && f.app.queue_name->name == "x") ||
                           (f.app.move_rename && f.app.move_rename->file_name.find('x') != std::string::npos &&
                            f.app.move_rename->file_name != "file1.bin") ||
                           (f.app.refresh_window && f.app.refresh_window->address == "x") ||
                           (f.app.path_choice && f.app.path_choice->typed.find('x') != std::string::npos) ||
                           (f.app.grabber && f.app.grabber->start_page == "x");
        EXPECT_TRUE(typed) << c.window;
    }
}

// A window whose field takes the keyboard as it opens starts a new edit each time, whatever the
// user typed in an earlier opening of it (closed by its OK or Enter, or by Cancel or Escape): the
// text it opens with is selected whole, the cursor at its end, nothing is left to undo, and what
// is typed or pasted next stands alone in the field.
struct FieldWindow {
    const char* what;
    const char* window;
    std::function<void(WindowKeysFixture&, const std::string&)> open;  // opened with this text
    std::function<std::optional<std::string>(const AppState&)> text;   // its field's text; none once closed
    bool enter_closes;                                                 // Enter is the window's OK
    std::string first, typed, second;  // opened with `first`, `typed` over it, opened again with `second`
};

std::vector<FieldWindow> field_windows() {
    return {
        {"Enter new address to download", "###add_url",
         [](WindowKeysFixture& f, const std::string& text) {
             f.host.clipboard = text;
             add_url_from_clipboard(f.app, f.host);
         },
         [](const AppState& a) { return a.add_url; }, true, "http://127.0.0.1:9/copied-first.bin",
         "http://127.0.0.1:9/typed-A.bin", "http://127.0.0.1:9/copied-second.bin"},
        {"Move / Rename", "###move_rename",
         [](WindowKeysFixture& f, const std::string& text) {
             // The download's own folder (the test's): an OK renames its record and touches no file.
             f.app.move_rename =
                 MoveRenameState{text, f.app.downloads[0]->snapshot().save_dir.string(), std::nullopt, 1};
         },
         [](const AppState& a) {
             return a.move_rename ? std::optional<std::string>(a.move_rename->file_name) : std::nullopt;
         },
         true, "one.bin", "first-name.bin", "two.bin"},
        {"Refresh download address", "###refresh_address",
         [](WindowKeysFixture& f, const std::string& text) {
             f.app.refresh_window = RefreshAddressState{1, text};
         },
         [](const AppState& a) {
             return a.refresh_window ? std::optional<std::string>(a.refresh_window->address) : std::nullopt;
         },
         true, "http://127.0.0.1:9/old-first.bin", "http://127.0.0.1:9/typed.bin",
         "http://127.0.0.1:9/old-second-address.bin"},
        {"Rename queue", "Rename queue",
         [](WindowKeysFixture& f, const std::string& text) {
             if (f.app.settings.queues.size() < 2) f.app.settings.queues.push_back(QueueDef{4, "Night", {}});
             f.app.queue_name = QueueNameState{1, 4, text};
         },
         [](const AppState& a) { return a.queue_name ? std::optional<std::string>(a.queue_name->name) : std::nullopt; },
         true, "Night", "Weekend", "Morning downloads"},
        {"New queue", "New queue",
         [](WindowKeysFixture& f, const std::string& text) {
             f.app.queue_name = QueueNameState{0, 0, text};
         },
         [](const AppState& a) { return a.queue_name ? std::optional<std::string>(a.queue_name->name) : std::nullopt; },
         true, "", "Weekend", ""},
        {"path field", "###path_field",
         [](WindowKeysFixture& f, const std::string& text) { f.app.path_choice = path_field(text); },
         [](const AppState& a) {
             return a.path_choice && a.path_choice->typing ? std::optional<std::string>(a.path_choice->typed)
                                                           : std::nullopt;
         },
         true, "/home/user/Downloads", "/tmp/x", "/home/user/Downloads/second"},
        {"Grabber", "###grabber",
         [](WindowKeysFixture& f, const std::string& text) {
             f.app.grabber = GrabberState{};
             f.app.grabber->start_page = text;
         },
         [](const AppState& a) { return a.grabber ? std::optional<std::string>(a.grabber->start_page) : std::nullopt; },
         false, "http://127.0.0.1:9/first-page.html", "http://127.0.0.1:9/p", "http://127.0.0.1:9/second-page.html"},
    };
}

constexpr int kV = 86;  // the host's number for the V key

void type_text(WindowKeysFixture& f, const std::string& text) {
    for (const char ch : text) ImGui::GetIO().AddInputCharacter(static_cast<ImWchar>(ch));
    f.frame();
    f.frame();
}

void paste_text(WindowKeysFixture& f, const std::string& text) {
    ImGui::SetClipboardText(text.c_str());
    ImGui::GetIO().KeyCtrl = true;
    f.tap(kV);
    ImGui::GetIO().KeyCtrl = false;
    f.frame();
}

// OKs that start no thread (an address probe) and rename a download that has no file, in `folder`.
void with_quiet_oks(WindowKeysFixture& f, const test::TempDir& folder) {
    f.app.start_thread = [](ThreadBody) -> std::expected<void, std::string> { return {}; };
    std::lock_guard lk(f.app.downloads[0]->download_mutex);
    f.app.downloads[0]->download.save_dir = folder.path();
}

// The window opened with `text` and settled, its field with the keyboard.
void open_field_window(WindowKeysFixture& f, const FieldWindow& w, const std::string& text) {
    f.frame();
    w.open(f, text);
    for (int i = 0; i < 3; ++i) f.frame();
}

TEST(WindowKeys, AWindowOpenedAgainEditsItsTextAfresh) {
    enum class Close { Ok, Cancel };
    enum class Input { Typing, Paste };
    const std::string fresh = "new text 1";
    for (const FieldWindow& w : field_windows())
        for (const Close close : {Close::Ok, Close::Cancel})
            for (const Input input : {Input::Typing, Input::Paste}) {
                if (close == Close::Ok && !w.enter_closes) continue;
                const std::string what = std::string(w.what) +
                                         (close == Close::Ok ? ", closed by Enter" : ", closed by Escape") +
                                         (input == Input::Typing ? ", typed" : ", pasted");
                WindowKeysFixture f;
                const test::TempDir folder;
                with_quiet_oks(f, folder);
                f.ui.io().KeyMap[ImGuiKey_V] = kV;
                open_field_window(f, w, w.first);
                ASSERT_EQ(w.text(f.app), std::optional<std::string>(w.first)) << what;
                type_text(f, w.typed);
                ASSERT_EQ(w.text(f.app), std::optional<std::string>(w.typed)) << what << ": the first opening";
                f.tap(close == Close::Ok ? kEnter : kEscape);
                f.frame();
                ASSERT_EQ(w.text(f.app), std::nullopt) << what << ": the window did not close";
                // What the OKs opened in turn: Download File Info, the address check's message.
                f.app.add_dialog.reset();
                f.app.info_message.reset();
                f.app.refresh_probe.reset();

                open_field_window(f, w, w.second);
                ASSERT_EQ(w.text(f.app), std::optional<std::string>(w.second)) << what;
                const ImGuiContext& g = *ImGui::GetCurrentContext();
                ASSERT_NE(g.ActiveId, 0u) << what << ": no field has the keyboard";
                ASSERT_EQ(g.InputTextState.ID, g.ActiveId) << what;
                const ImGuiInputTextState& edit = g.InputTextState;
                EXPECT_EQ(std::min(edit.Stb.select_start, edit.Stb.select_end), 0) << what << ": not all selected";
                EXPECT_EQ(std::max(edit.Stb.select_start, edit.Stb.select_end), edit.CurLenW)
                    << what << ": not all selected";
                EXPECT_EQ(edit.Stb.cursor, edit.CurLenW) << what << ": the cursor is not at the end";
                EXPECT_EQ(edit.Stb.undostate.undo_point, 0) << what << ": the earlier opening's typing can be undone";

                if (input == Input::Typing)
                    type_text(f, fresh);
                else
                    paste_text(f, fresh);
                EXPECT_EQ(w.text(f.app), std::optional<std::string>(fresh)) << what;
            }
}

// A click in the field of a window just opened puts the cursor where it falls, the text kept
// whole around it; so does a click after the keyboard has moved on to the window's next control.
TEST(WindowKeys, AClickInTheFieldPutsTheCursorWhereItFalls) {
    for (const FieldWindow& w : field_windows()) {
        if (w.second.empty()) continue;
        for (const bool tabbed_away : {false, true}) {
            const std::string what = std::string(w.what) + (tabbed_away ? ", after Tab" : "");
            WindowKeysFixture f;
            const test::TempDir folder;
            with_quiet_oks(f, folder);
            open_field_window(f, w, w.second);
            const ImGuiID field = ImGui::GetActiveID();
            ASSERT_NE(field, 0u) << what;
            if (tabbed_away) {
                f.tap(kTab);
                ASSERT_NE(ImGui::GetActiveID(), field) << what << ": Tab did not move on";
            }
            const auto draw = [&] { main_window_frame(f.app, f.host); };
            auto at = f.ui.find_item(w.window, field, draw);
            ASSERT_TRUE(at.has_value()) << what;
            // Its left edge, before the text.
            for (float x = at->x - 8.0f; x < at->x; x += 1.0f) {
                f.ui.io().MousePos = ImVec2(x, at->y);
                f.frame();
                if (ImGui::GetCurrentContext()->HoveredId == field) {
                    at->x = x;
                    break;
                }
            }
            f.ui.click_at(*at, draw);
            ASSERT_EQ(ImGui::GetActiveID(), field) << what;
            const ImGuiInputTextState& edit = ImGui::GetCurrentContext()->InputTextState;
            EXPECT_EQ(edit.Stb.select_start, edit.Stb.select_end) << what << ": the click selected text";
            EXPECT_EQ(edit.Stb.cursor, 0) << what;
            type_text(f, "Z");
            EXPECT_EQ(w.text(f.app), std::optional<std::string>("Z" + w.second)) << what;
        }
    }
}

// "Enter new address to download" open, the user's cursor inside the text, the keyboard elsewhere:
// Add URL again (no new address copied) gives the field the keyboard with the text and cursor it had.
TEST(WindowKeys, AnOpenWindowTakingTheKeyboardAgainKeepsItsCursor) {
    WindowKeysFixture f;
    const std::string copied = "http://127.0.0.1:9/copied.bin";
    f.host.clipboard = copied;
    f.frame();
    add_url_from_clipboard(f.app, f.host);
    for (int i = 0; i < 3; ++i) f.frame();
    const ImGuiID field = ImGui::GetActiveID();
    ASSERT_NE(field, 0u);
    type_text(f, "http://127.0.0.1:9/ab.bin");
    f.tap(kLeft);
    f.tap(kLeft);
    f.tap(kLeft);
    f.tap(kLeft);
    f.ui.click_at(ImVec2(700, 560), [&] { main_window_frame(f.app, f.host); });
    ASSERT_NE(ImGui::GetActiveID(), field) << "the click on the list left the field the keyboard";
    add_url_from_clipboard(f.app, f.host);
    for (int i = 0; i < 3; ++i) f.frame();
    ASSERT_EQ(ImGui::GetActiveID(), field) << "the field did not take the keyboard again";
    type_text(f, "c");
    EXPECT_EQ(f.app.add_url, std::optional<std::string>("http://127.0.0.1:9/abc.bin"));
}

// A right click on the list's first row, near its right end (clear of a window in the middle).
void open_row_menu(WindowKeysFixture& f) {
    ImVec2 row;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && std::string_view(w->Name).find("##downloads") != std::string_view::npos)
            row = ImVec2(w->InnerRect.Max.x - 60.0f, w->InnerRect.Min.y + 22.0f + 10.0f);
    f.ui.io().MousePos = row;
    f.frame();
    f.ui.io().MouseDown[ImGuiMouseButton_Right] = true;
    f.frame();
    f.ui.io().MouseDown[ImGuiMouseButton_Right] = false;
    f.frame();
    f.frame();
}

TEST(WindowKeys, EscapeClosesAnOpenPopupMenuAndNothingElse) {
    WindowKeysFixture f;
    f.app.about_open = true;
    for (int i = 0; i < 3; ++i) f.frame();
    // The row menu, over the list, with a window open beside it.
    open_row_menu(f);
    ASSERT_FALSE(ImGui::GetCurrentContext()->OpenPopupStack.empty()) << "the row menu did not open";
    f.press(kEscape);
    EXPECT_TRUE(ImGui::GetCurrentContext()->OpenPopupStack.empty()) << "the menu is still open";
    EXPECT_TRUE(f.app.about_open) << "the Escape for the menu closed a window too";
}

// What the keyboard focus shows after a key: the control with it, whether that control is being
// edited (a text field Tab landed in), and whether the focus frame is drawn.
struct Focus {
    ImGuiID id = 0;
    bool editing = false;
    bool framed = false;
    bool inner = false;  // in an area of the window that scrolls on its own (a page, a list)
    bool drawn = false;  // the frame is drawn around the control, where it shows
};

// The colour the tests give the focus frame: no other line or letter is drawn in it.
const ImVec4 kFrameColour(1.0f, 0.0f, 1.0f, 1.0f);

// Whether the last frame drawn shows the focus frame around the control with the focus: lines in
// the frame's colour, within what their clip rectangle lets show, surround that control (a
// control drawn nowhere, or one that draws no frame, shows none).
bool focus_frame_drawn() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGuiWindow* w = g.NavWindow;
    const ImDrawData* d = ImGui::GetDrawData();
    if (w == nullptr || g.NavId == 0 || g.NavDisableHighlight || d == nullptr) return false;
    const ImRect item = ImGui::WindowRectRelToAbs(w, w->NavRectRel[g.NavLayer]);
    if (item.GetWidth() < 1.0f || item.GetHeight() < 1.0f) return false;
    const ImU32 colour = ImGui::ColorConvertFloat4ToU32(kFrameColour);
    ImRect lines(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (int l = 0; l < d->CmdListsCount; ++l) {
        const ImDrawList* list = d->CmdLists[l];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            ImRect clip(cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w);
            clip.Expand(1.0f);
            for (unsigned i = 0; i < cmd.ElemCount; ++i) {
                const ImDrawVert& v = list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + i]];
                if (v.col == colour && clip.Contains(v.pos)) lines.Add(v.pos);
            }
        }
    }
    ImRect shown = item;
    shown.ClipWith(w->ClipRect);
    // A thin frame may lie a little inside a control that reaches into the window's margin.
    lines.Expand(3.0f);
    return shown.GetWidth() >= 1.0f && shown.GetHeight() >= 1.0f && lines.Contains(shown);
}

Focus focus_now() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    return {g.NavId, g.ActiveId != 0 && g.ActiveId == g.NavId, !g.NavDisableHighlight,
            g.NavWindow != nullptr && (g.NavWindow->Flags & ImGuiWindowFlags_ChildWindow) != 0, focus_frame_drawn()};
}

// What a stop is, for a message: the window that has it and where.
std::string stop_name() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.NavWindow == nullptr) return "nothing";
    const ImRect r = ImGui::WindowRectRelToAbs(g.NavWindow, g.NavWindow->NavRectRel[g.NavLayer]);
    return std::string(g.NavWindow->Name) + " item " + std::to_string(g.NavId) + " layer " +
           std::to_string(g.NavLayer) + " at (" + std::to_string(r.Min.x) + "," + std::to_string(r.Min.y) + ")-(" +
           std::to_string(r.Max.x) + "," + std::to_string(r.Max.y) + ")";
}

TEST(WindowKeys, TabMovesThroughEveryControlWithAFocusFrameAndShiftTabGoesBack) {
    struct Case {
        const char* window;
        std::function<void(AppState&)> open;
        bool inner = false;  // has controls in an area that scrolls on its own
    };
    std::vector<Case> cases = {
        {"Confirm",
         [](AppState& a) {
             a.delete_confirm = DeleteConfirm{{1}, false};
         }},
        {"New queue",
         [](AppState& a) {
             a.queue_name = QueueNameState{0, 0, "Night"};
         }},
        {"Add to queue",
         [](AppState& a) {
             a.settings.queues.push_back(QueueDef{4, "Night", {}});
             a.queue_pick = QueuePickState{{1}, 4};
         }},
        {"Move / Rename",
         [](AppState& a) {
             a.move_rename = MoveRenameState{"file1.bin", "/tmp", std::nullopt, 1};
         }},
        {"Grabber",
         [](AppState& a) {
             a.grabber = GrabberState{};
             a.grabber->start_page = "http://127.0.0.1:9/page.html";
         }},
        {"Grabber with found files",
         [](AppState& a) {
             a.grabber = GrabberState{};
             a.grabber->found = {{true, "http://127.0.0.1:9/a.zip"}, {true, "http://127.0.0.1:9/b.zip"}};
         },
         true},
        {"Options",
         [](AppState& a) {
             a.options_draft = OptionsDraft{a.settings, 0, std::nullopt};
         },
         true},
        {"Scheduler",
         [](AppState& a) {
             a.scheduler_state = SchedulerWindowState{0, 0};
         }},
        {"Scheduler, Files in queue",
         [](AppState& a) {
             a.scheduler_state = SchedulerWindowState{0, 1};
         }},
        {"Download complete", [](AppState& a) { a.complete_windows = {2}; }},
        {"Download File Info", [](AppState& a) { a.add_dialog = file_info(); }},
        {"Download limit reached", open_quota_window},
        {"after-all countdown", open_countdown},
        {"progress window", [](AppState& a) { a.progress_windows = {1}; }},
        {"Tell a Friend", [](AppState& a) { a.tell_a_friend_open = true; }},
    };
    for (std::uint8_t page = 1; page < kOptionsPageCount; ++page)
        cases.push_back({"Options, a later page",
                         [page](AppState& a) {
                             a.options_draft = OptionsDraft{a.settings, page, std::nullopt};
                         },
                         false});
    for (const Case& c : cases) {
        WindowKeysFixture f;
        ImGui::GetStyle().Colors[ImGuiCol_NavHighlight] = kFrameColour;
        f.frame();
        c.open(f.app);
        for (int i = 0; i < 3; ++i) f.frame();
        // Round the window: Tab until the focus comes back to a control it has been on.
        std::vector<Focus> stops;
        for (int i = 0; i < 80; ++i) {
            f.tap(kTab);
            const Focus now = focus_now();
            if (!stops.empty() &&
                std::any_of(stops.begin(), stops.end(), [&](const Focus& s) { return s.id == now.id; }))
                break;
            stops.push_back(now);
            EXPECT_TRUE(now.id != 0 && now.framed && now.drawn)
                << c.window << ", stop " << stops.size() << ": no focus frame shows (" << stop_name() << ")";
        }
        ASSERT_FALSE(stops.empty()) << c.window;
        // Not only text fields: buttons, check boxes and combo boxes take the focus too.
        EXPECT_TRUE(std::any_of(stops.begin(), stops.end(), [](const Focus& s) { return !s.editing; }))
            << c.window << ": Tab reached only text fields";
        if (c.inner) {
            EXPECT_TRUE(std::any_of(stops.begin(), stops.end(), [](const Focus& s) { return s.inner; }))
                << c.window << ": Tab passed over the controls of its page or list";
        }
        EXPECT_EQ(f.app.complete_windows.size() + (f.app.countdown ? 1u : 0u) + (f.app.quota_reached ? 1u : 0u) +
                      (f.app.delete_confirm ? 1u : 0u) + (f.app.queue_name ? 1u : 0u) + (f.app.queue_pick ? 1u : 0u) +
                      (f.app.move_rename ? 1u : 0u) + (f.app.grabber ? 1u : 0u) + (f.app.options_draft ? 1u : 0u) +
                      (f.app.add_dialog ? 1u : 0u) + (f.app.scheduler_state.tab != 2 ? 1u : 0u) +
                      f.app.progress_windows.size() + (f.app.tell_a_friend_open ? 1u : 0u),
                  1u)
            << c.window << ": a Tab pressed a button that closed the window";
        if (stops.size() < 2) continue;
        // Shift+Tab goes back the way Tab came.
        const std::size_t at =
            std::find_if(stops.begin(), stops.end(), [](const Focus& s) { return s.id == focus_now().id; }) -
            stops.begin();
        ASSERT_LT(at, stops.size()) << c.window;
        f.tap(kTab, /*shift=*/true);
        EXPECT_EQ(focus_now().id, stops[(at + stops.size() - 1) % stops.size()].id) << c.window << ": Shift+Tab";
    }
}

TEST(WindowKeys, SpacePressesTheControlWithTheFocus) {
    // The confirmation: its check box first, then No (the second button; Enter would say Yes).
    WindowKeysFixture f;
    f.frame();
    f.app.delete_confirm = DeleteConfirm{{1}, false};
    for (int i = 0; i < 3; ++i) f.frame();
    ImGuiWindow* w = f.ui.window("###delete_confirm");
    ASSERT_NE(w, nullptr);
    const auto tab_to = [&](const std::string& label) {
        const ImGuiID id = HeadlessImGui::item_id(w, label);
        for (int i = 0; i < 10; ++i) {
            f.tap(kTab);
            if (focus_now().id == id) break;
        }
        return focus_now().id == id;
    };
    ASSERT_TRUE(tab_to("Also delete finished files from disk"));
    f.tap(kSpace);
    ASSERT_TRUE(f.app.delete_confirm.has_value());
    EXPECT_TRUE(f.app.delete_confirm->delete_files) << "Space did not tick the check box";
    ASSERT_TRUE(tab_to("  No  "));
    f.tap(kSpace);
    f.frame();
    EXPECT_FALSE(f.app.delete_confirm.has_value()) << "Space did not press No";
    EXPECT_EQ(f.app.downloads.size(), 2u) << "Space pressed Yes";
}

TEST(WindowKeys, TheListKeepsItsKeysWhileNoWindowHasTheFocus) {
    WindowKeysFixture f;
    for (int i = 0; i < 3; ++i) f.frame();
    ImVec2 row;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && std::string_view(w->Name).find("##downloads") != std::string_view::npos)
            row = ImVec2(w->InnerRect.Min.x + 120.0f, w->InnerRect.Min.y + 22.0f + 10.0f);
    f.ui.click_at(row, [&] { main_window_frame(f.app, f.host); });
    const std::set<std::uint64_t> selected = f.app.selection;
    ASSERT_EQ(selected.size(), 1u) << "the click did not select the first row";
    // The toolkit's own keyboard moves nothing in the panels and draws no focus frame there.
    for (const int key : {kTab, kDown, kRight, kUp, kLeft, kSpace, kEnter}) {
        f.tap(key);
        EXPECT_TRUE(ImGui::GetCurrentContext()->NavDisableHighlight) << "a focus frame in the list after key " << key;
        EXPECT_EQ(f.app.selection, selected) << "key " << key;
        EXPECT_FALSE(f.app.delete_confirm || f.app.add_dialog || f.app.properties_id)
            << "key " << key << " opened a window";
    }
    // Delete still asks about the selected row, and then the window has the keys: Tab moves in it.
    f.tap(kDelete);
    f.frame();
    ASSERT_TRUE(f.app.delete_confirm.has_value()) << "Delete did not reach the list";
    for (int i = 0; i < 3; ++i) f.frame();
    f.tap(kTab);
    EXPECT_NE(focus_now().id, 0u);
    EXPECT_TRUE(focus_now().framed);
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

using namespace testing_app;

// Tabs in the window with the focus until the control labelled `label` has it (with its frame).
bool tab_to(WindowKeysFixture& f, const std::string& label) {
    for (int i = 0; i < 16; ++i) {
        f.tap(kTab);
        const ImGuiContext& g = *ImGui::GetCurrentContext();
        if (g.NavWindow != nullptr && g.NavId == HeadlessImGui::item_id(g.NavWindow, label) && !g.NavDisableHighlight)
            return true;
    }
    return false;
}

// The windows that answer Enter, Space and Escape, with the focus frame on each of their buttons
// or on none: what ran. Enter presses the control with the frame as Space does; with no frame it
// is the window's default; Escape cancels whatever has the focus.
TEST(WindowKeys, EnterActsOnTheFramedControlElseOnTheWindowsDefault) {
    struct Window {
        const char* name;
        std::function<void(WindowKeysFixture&)> open;
        std::function<std::string(WindowKeysFixture&)> outcome;
        const char* untouched;  // the outcome while the window waits for an answer
    };
    const fs::path dir = make_temp_dir();
    const fs::path finished = dir / "file2.bin";
    std::optional<test::StubPrograms> stubs;  // "Open" hands the file to the desktop's opener, a stand-in
    bool open_expected = false;               // the case expects the file opened
    const Window confirm = {"Confirm (finished files ticked)",
                            [&](WindowKeysFixture& f) {
                                std::ofstream(finished) << "finished";
                                std::lock_guard lk(f.app.downloads[1]->download_mutex);
                                f.app.downloads[1]->download.save_dir = dir;
                                f.app.delete_confirm = DeleteConfirm{{2}, true};
                            },
                            [&](WindowKeysFixture& f) -> std::string {
                                if (f.app.delete_confirm)
                                    return f.app.delete_confirm->delete_files ? "asking" : "asking, files unticked";
                                if (f.app.downloads.size() == 2) return "kept";
                                return fs::exists(finished) ? "deleted, file kept" : "deleted with its file";
                            },
                            "asking"};
    const Window file_info_window = {"Download File Info",
                                     [&](WindowKeysFixture& f) {
                                         f.app.add_dialog = file_info();
                                         f.app.add_dialog->url = "http://127.0.0.1:9/a.zip";
                                         f.app.add_dialog->folder = dir.string();
                                     },
                                     [](WindowKeysFixture& f) -> std::string {
                                         if (f.app.add_dialog) return "open";
                                         if (f.app.downloads.size() == 2) return "cancelled";
                                         wait_job_end(f.app.downloads.back());
                                         return f.app.progress_windows.empty() ? "later" : "started";
                                     },
                                     "open"};
    const Window complete = {
        "Download complete", [](WindowKeysFixture& f) { f.app.complete_windows = {2}; },
        [&](WindowKeysFixture& f) -> std::string {
            // A call of the opener made now, and waited for with the one the
            // case expects of the window.
            open_with_default_app(f.app, "/sentinel");
            const auto has = [](const std::vector<std::vector<std::string>>& calls, std::string_view end) {
                return std::any_of(calls.begin(), calls.end(),
                                   [&](const auto& c) { return !c.empty() && c[0].ends_with(end); });
            };
            const auto calls = stubs->wait_calls("xdg-open", open_expected ? 2 : 1);
            const std::string shown = f.app.complete_windows.empty() ? "closed" : "open";
            return has(calls, "file2.bin") ? shown + ", file opened" : shown;
        },
        "open"};
    const Window countdown = {
        "after-all countdown", [](WindowKeysFixture& f) { open_countdown(f.app); },
        [](WindowKeysFixture& f) -> std::string { return countdown_cancelled(f.app) ? "cancelled" : "counting"; },
        "counting"};
    const Window quota = {"Download limit reached", [](WindowKeysFixture& f) { open_quota_window(f.app); },
                          [](WindowKeysFixture& f) -> std::string { return f.app.quota_reached ? "open" : "OK"; },
                          "open"};
    struct Case {
        const Window* window;
        const char* focus;  // the label of the control with the frame; empty: none shows it
        int key;
        const char* ran;
    };
    const std::vector<Case> cases = {
        {&confirm, "", kEnter, "deleted with its file"},
        {&confirm, "", kSpace, "asking"},
        {&confirm, "", kEscape, "kept"},
        {&confirm, "  No  ", kEnter, "kept"},
        {&confirm, "  No  ", kKeypadEnter, "kept"},
        {&confirm, "  No  ", kSpace, "kept"},
        {&confirm, "  Yes  ", kEnter, "deleted with its file"},
        {&confirm, "  Yes  ", kSpace, "deleted with its file"},
        {&confirm, "  Yes  ", kEscape, "kept"},
        {&confirm, "Also delete finished files from disk", kEnter, "asking, files unticked"},
        {&confirm, "Also delete finished files from disk", kSpace, "asking, files unticked"},
        {&confirm, "Also delete finished files from disk", kEscape, "kept"},
        {&file_info_window, "", kEnter, "started"},
        {&file_info_window, "", kSpace, "open"},
        {&file_info_window, "", kEscape, "cancelled"},
        {&file_info_window, "Cancel###fi_cancel", kEnter, "cancelled"},
        {&file_info_window, "Cancel###fi_cancel", kSpace, "cancelled"},
        {&file_info_window, "Download Later###fi_later", kEnter, "later"},
        {&file_info_window, "Download Later###fi_later", kSpace, "later"},
        {&file_info_window, "Start Download###fi_start", kEnter, "started"},
        {&file_info_window, "Start Download###fi_start", kEscape, "cancelled"},
        {&complete, "", kEnter, "closed"},
        {&complete, "", kSpace, "open"},
        {&complete, "", kEscape, "closed"},
        {&complete, "Open", kEnter, "closed, file opened"},
        {&complete, "Open", kSpace, "closed, file opened"},
        {&complete, "Open", kEscape, "closed"},
        {&complete, "Close", kEnter, "closed"},
        {&complete, "Close", kSpace, "closed"},
        {&countdown, "", kEnter, "cancelled"},
        {&countdown, "", kSpace, "counting"},
        {&countdown, "", kEscape, "cancelled"},
        {&countdown, "Cancel", kEnter, "cancelled"},
        {&countdown, "Cancel", kSpace, "cancelled"},
        {&quota, "", kEnter, "OK"},
        {&quota, "", kSpace, "open"},
        {&quota, "", kEscape, "OK"},
        {&quota, "OK", kEnter, "OK"},
        {&quota, "OK", kSpace, "OK"},
    };
    const std::map<int, std::string> key_names = {
        {kEnter, "Enter"}, {kKeypadEnter, "keypad Enter"}, {kSpace, "Space"}, {kEscape, "Escape"}};
    for (const Case& c : cases) {
        const std::string what = std::string(c.window->name) + ", frame on \"" + c.focus + "\", " + key_names.at(c.key);
        stubs.emplace();
        stubs->add("xdg-open");
        open_expected = std::string_view(c.ran).ends_with("file opened");
        WindowKeysFixture f;
        f.frame();
        c.window->open(f);
        for (int i = 0; i < 3; ++i) f.frame();
        if (*c.focus != '\0') {
            ASSERT_TRUE(tab_to(f, c.focus)) << what << ": Tab never reached it";
        }
        f.tap(c.key);
        f.frame();
        EXPECT_EQ(c.window->outcome(f), c.ran) << what;
        stubs.reset();
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// A click moves the focus to what it clicked without a frame: Enter then gives the default.
TEST(WindowKeys, AClickedControlShowsNoFrameAndEnterGivesTheDefault) {
    WindowKeysFixture f;
    f.frame();
    f.app.delete_confirm = DeleteConfirm{{1}, false};
    for (int i = 0; i < 3; ++i) f.frame();
    ASSERT_TRUE(tab_to(f, "  No  "));
    ASSERT_TRUE(f.ui.click("###delete_confirm", "Also delete finished files from disk",
                           [&] { main_window_frame(f.app, f.host); }));
    ASSERT_TRUE(f.app.delete_confirm.has_value());
    EXPECT_TRUE(f.app.delete_confirm->delete_files) << "the click did not tick the box";
    EXPECT_EQ(ImGui::GetCurrentContext()->NavId,
              HeadlessImGui::item_id(f.ui.window("###delete_confirm"), "Also delete finished files from disk"))
        << "the click did not move the focus";
    EXPECT_TRUE(ImGui::GetCurrentContext()->NavDisableHighlight) << "a clicked control shows the focus frame";
    f.tap(kEnter);
    f.frame();
    EXPECT_FALSE(f.app.delete_confirm.has_value());
    EXPECT_EQ(f.app.downloads.size(), 1u) << "Enter did not answer Yes";
}

// A window that closes gives the focus back without a frame: the toolbar button that opened it
// does not look held down, and a window that opens after a Tab elsewhere answers Enter with its
// default until a Tab shows where the focus is.
TEST(WindowKeys, TheFocusFrameDoesNotFollowTheFocusToAnotherWindow) {
    WindowKeysFixture f;
    f.frame();
    f.app.delete_confirm = DeleteConfirm{{1}, false};
    for (int i = 0; i < 3; ++i) f.frame();
    ASSERT_TRUE(tab_to(f, "  No  "));
    f.tap(kSpace);
    for (int i = 0; i < 3; ++i) f.frame();
    ASSERT_FALSE(f.app.delete_confirm.has_value());
    EXPECT_TRUE(ImGui::GetCurrentContext()->NavDisableHighlight) << "a frame is left where the focus went back";
    f.app.delete_confirm = DeleteConfirm{{1}, false};
    for (int i = 0; i < 3; ++i) f.frame();
    EXPECT_TRUE(ImGui::GetCurrentContext()->NavDisableHighlight) << "the new window opens with a frame";
    f.tap(kEnter);
    f.frame();
    EXPECT_EQ(f.app.downloads.size(), 1u) << "Enter did not give Confirm's default";
    // A browser hands over another address while Download File Info shows one with the frame on
    // Cancel: the window opens anew, and a Return starts the download the user asked for.
    WindowKeysFixture g;
    const fs::path dir = make_temp_dir();
    g.frame();
    g.app.add_dialog = file_info();
    for (int i = 0; i < 3; ++i) g.frame();
    ASSERT_TRUE(tab_to(g, "Cancel###fi_cancel"));
    g.app.add_dialog = file_info();
    g.app.add_dialog->url = "http://127.0.0.1:9/b.zip";
    g.app.add_dialog->folder = dir.string();
    for (int i = 0; i < 3; ++i) g.frame();
    g.tap(kEnter);
    g.frame();
    EXPECT_FALSE(g.app.add_dialog.has_value()) << "Enter pressed the framed control of the last opening";
    ASSERT_EQ(g.app.downloads.size(), 3u) << "Enter did not start the handed-over download";
    wait_job_end(g.app.downloads.back());
    remove_after_saves(g.app, dir);
}

// Whether anything is drawn in one of these colours inside `r` in the last frame.
bool drawn_in(const ImRect& r, std::initializer_list<ImU32> colours) {
    const ImDrawData* d = ImGui::GetDrawData();
    for (int l = 0; d != nullptr && l < d->CmdListsCount; ++l)
        for (const ImDrawVert& v : d->CmdLists[l]->VtxBuffer)
            if (r.Contains(v.pos) && std::find(colours.begin(), colours.end(), v.col) != colours.end()) return true;
    return false;
}

// A toolbar button clicked with the mouse looks as before once the window it opened is gone,
// however that window was answered: no focus frame, and not the hovered look while the pointer
// is elsewhere.
TEST(WindowKeys, AToolbarButtonLooksAsBeforeOnceTheWindowItOpenedCloses) {
    const auto away = [](WindowKeysFixture& f) {
        f.ui.io().MousePos = ImVec2(700, 500);  // over the list
        f.frame();
    };
    struct Case {
        const char* what;
        ToolbarIcon button;
        std::function<bool(const AppState&)> shown;  // the window it opens
        std::function<void(WindowKeysFixture&)> close;
    };
    const auto options = [](const AppState& a) { return a.options_draft.has_value(); };
    const auto scheduler = [](const AppState& a) { return a.scheduler_state.tab != 2; };
    const auto address = [](const AppState& a) { return a.add_url.has_value(); };
    const std::vector<Case> cases = {
        {"Options, Tab and Escape", ToolbarIcon::Options, options,
         [&](WindowKeysFixture& f) {
             away(f);
             f.tap(kTab);
             f.tap(kTab);
             f.tap(kEscape);
         }},
        {"Options, Tab to Cancel and Space", ToolbarIcon::Options, options,
         [&](WindowKeysFixture& f) {
             away(f);
             ASSERT_TRUE(tab_to(f, "Cancel###Cancel"));
             f.tap(kSpace);
         }},
        {"Options, Cancel clicked", ToolbarIcon::Options, options,
         [&](WindowKeysFixture& f) {
             ASSERT_TRUE(f.ui.click("###Options", "Cancel###Cancel", [&] { main_window_frame(f.app, f.host); }));
             away(f);
         }},
        {"Scheduler, Tab and Escape", ToolbarIcon::Scheduler, scheduler,
         [&](WindowKeysFixture& f) {
             away(f);
             f.tap(kTab);
             f.tap(kEscape);
         }},
        {"Add URL, Tab and Escape", ToolbarIcon::Add, address,
         [&](WindowKeysFixture& f) {
             away(f);
             f.tap(kTab);
             f.tap(kEscape);
         }},
    };
    for (const Case& c : cases) {
        WindowKeysFixture f;
        ImGui::GetStyle().Colors[ImGuiCol_NavHighlight] = kFrameColour;
        const auto draw = [&] { main_window_frame(f.app, f.host); };
        f.frame();
        ImGuiWindow* bar = f.ui.window("##toolbar_panel");
        ASSERT_NE(bar, nullptr);
        const ImGuiID id =
            HeadlessImGui::item_id(bar, "###toolbar_button_" + std::to_string(static_cast<int>(c.button)));
        const auto at = f.ui.find_item("##toolbar_panel", id, draw);
        ASSERT_TRUE(at.has_value()) << c.what;
        f.ui.click_at(*at, draw);
        for (int i = 0; i < 3; ++i) f.frame();
        ASSERT_TRUE(c.shown(f.app)) << c.what << ": no window opened";
        c.close(f);
        for (int i = 0; i < 3; ++i) f.frame();
        ASSERT_FALSE(c.shown(f.app)) << c.what << ": the window stayed";
        const ImGuiContext& g = *ImGui::GetCurrentContext();
        const ImRect button(at->x - 40, at->y - 40, at->x + 70, at->y + 70);  // around the point that hit it
        EXPECT_FALSE(g.NavId == id && !g.NavDisableHighlight) << c.what << ": the button has the focus frame";
        EXPECT_FALSE(drawn_in(button, {ImGui::ColorConvertFloat4ToU32(kFrameColour), IM_COL32(45, 55, 75, 255),
                                       IM_COL32(220, 235, 252, 255)}))
            << c.what << ": the button is drawn as hovered or framed";
        // The pointer back on it hovers it as ever.
        f.ui.io().MousePos = *at;
        f.frame();
        f.frame();
        EXPECT_TRUE(drawn_in(button, {IM_COL32(45, 55, 75, 255), IM_COL32(220, 235, 252, 255)})) << c.what;
    }
}

// The countdown is never covered: drawn with a "Download complete" open, or opening in the same
// frame, or with the quota window, it is the front window and has the keyboard focus, so Escape
// cancels it at once.
TEST(WindowKeys, TheCountdownIsInFrontWithTheFocus) {
    struct Case {
        const char* what;
        std::function<void(AppState&)> before;  // drawn for a few frames first
        std::function<void(AppState&)> with;    // opened in the countdown's frame
    };
    const auto complete = [](AppState& a) { a.complete_windows = {2}; };
    const auto nothing = [](AppState&) {};
    const std::vector<Case> cases = {
        {"Download complete open before", complete, nothing},
        {"Download complete opening in the same frame", nothing, complete},
        {"the quota window open before", open_quota_window, nothing},
        {"the quota window and Download complete opening with it", nothing,
         [&](AppState& a) {
             open_quota_window(a);
             complete(a);
         }},
        {"Properties open before", [](AppState& a) { a.properties_id = 1; }, nothing},
    };
    for (const Case& c : cases) {
        WindowKeysFixture f;
        f.frame();
        c.before(f.app);
        for (int i = 0; i < 3; ++i) f.frame();
        c.with(f.app);
        open_countdown(f.app);
        for (int i = 0; i < 3; ++i) f.frame();
        const ImGuiContext& g = *ImGui::GetCurrentContext();
        const ImGuiWindow* countdown = f.ui.window("###countdown_window");
        ASSERT_NE(countdown, nullptr) << c.what;
        const ImGuiWindow* front = nullptr;
        for (const ImGuiWindow* w : g.Windows)
            if (w->Active && !w->Hidden && (w->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Tooltip)) == 0)
                front = w;
        ASSERT_NE(front, nullptr);
        EXPECT_EQ(front, countdown) << c.what << ": " << front->Name << " is in front of the countdown";
        ASSERT_NE(g.NavWindow, nullptr);
        EXPECT_EQ(g.NavWindow->RootWindow, countdown) << c.what << ": " << g.NavWindow->Name << " has the focus";
        const std::size_t complete_before = f.app.complete_windows.size();
        f.tap(kEscape);
        f.frame();
        EXPECT_TRUE(countdown_cancelled(f.app)) << c.what;
        EXPECT_EQ(f.app.complete_windows.size(), complete_before) << c.what << ": the Escape closed another window";
    }
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// A window the program opens by itself comes to the front, but the keys go on to the window the
// user is typing in: the typed text, Tab and Escape all reach that window, and the new window
// stays open until the user turns to it.
TEST(WindowKeys, AWindowOpenedByItselfNeverTakesTheKeysOfTheWindowTheUserIsIn) {
    struct Opened {
        const char* what;
        const char* name;  // its window
        std::function<void(AppState&)> open;
        std::function<bool(const AppState&)> open_now;
    };
    const std::vector<Opened> opened = {
        {"Download complete", "###done_2", [](AppState& a) { a.complete_windows = {2}; },
         [](const AppState& a) { return !a.complete_windows.empty(); }},
        {"the quota window", "###quota_window", open_quota_window, [](const AppState& a) { return a.quota_reached; }},
        {"a message", "###info_message", [](AppState& a) { a.info_message = "The file could not be moved"; },
         [](const AppState& a) { return a.info_message.has_value(); }},
        {"Download File Info for a browser", "###add_dialog", [](AppState& a) { a.add_dialog = file_info(); },
         [](const AppState& a) { return a.add_dialog.has_value(); }},
    };
    struct UserWindow {
        const char* what;
        const char* name;
        std::function<void(AppState&)> open;
        std::function<std::optional<std::string>(const AppState&)> text;  // its field's text; none once closed
    };
    const std::vector<UserWindow> users = {
        {"Enter new address to download", "###add_url", [](AppState& a) { a.add_url = "https://example.com/b"; },
         [](const AppState& a) { return a.add_url; }},
        {"Move / Rename", "###move_rename",
         [](AppState& a) {
             a.move_rename = MoveRenameState{"file1.bin", "/tmp", std::nullopt, 1};
         },
         [](const AppState& a) {
             return a.move_rename ? std::optional<std::string>(a.move_rename->file_name) : std::nullopt;
         }},
        {"Refresh download address", "###refresh_address",
         [](AppState& a) {
             a.refresh_window = RefreshAddressState{1, "https://example.com/c"};
         },
         [](const AppState& a) {
             return a.refresh_window ? std::optional<std::string>(a.refresh_window->address) : std::nullopt;
         }},
        {"New queue", "New queue",
         [](AppState& a) {
             a.queue_name = QueueNameState{0, 0, "q"};
         },
         [](const AppState& a) {
             return a.queue_name ? std::optional<std::string>(a.queue_name->name) : std::nullopt;
         }},
    };
    // What typing does in the user's window with nothing else opening (a text selected as the
    // field takes the keyboard is replaced).
    const auto typed_alone = [](const UserWindow& u) {
        WindowKeysFixture f;
        f.frame();
        u.open(f.app);
        for (int i = 0; i < 8; ++i) f.frame();
        ImGui::GetIO().AddInputCharacter('x');
        f.frame();
        f.frame();
        return u.text(f.app);
    };
    for (const UserWindow& u : users)
        for (const Opened& o : opened) {
            const std::string what = std::string(o.what) + " over " + u.what;
            const std::optional<std::string> typed = typed_alone(u);
            WindowKeysFixture f;
            f.frame();
            u.open(f.app);
            for (int i = 0; i < 3; ++i) f.frame();
            ASSERT_TRUE(u.text(f.app).has_value()) << what;
            ImGuiWindow* user = ImGui::GetCurrentContext()->NavWindow;
            ASSERT_NE(user, nullptr) << what;
            o.open(f.app);
            for (int i = 0; i < 5; ++i) f.frame();
            const ImGuiWindow* shown = f.ui.window(o.name);
            ASSERT_NE(shown, nullptr) << what;
            const ImGuiContext& g = *ImGui::GetCurrentContext();
            EXPECT_GT(g.Windows.index_from_ptr(std::find(g.Windows.begin(), g.Windows.end(), shown)),
                      g.Windows.index_from_ptr(std::find(g.Windows.begin(), g.Windows.end(), user)))
                << what << ": it did not come to the front";
            ASSERT_NE(g.NavWindow, nullptr) << what;
            EXPECT_EQ(g.NavWindow->RootWindow, user) << what << ": " << g.NavWindow->Name << " took the keyboard";

            // Typing goes on in the user's field.
            ImGui::GetIO().AddInputCharacter('x');
            f.frame();
            f.frame();
            ASSERT_NE(typed, std::nullopt);
            EXPECT_NE(typed->find('x'), std::string::npos) << u.what;
            EXPECT_EQ(u.text(f.app), typed) << what;
            // Tab moves on within the user's window.
            f.tap(kTab);
            ASSERT_NE(g.NavWindow, nullptr) << what;
            EXPECT_EQ(g.NavWindow->RootWindow, user) << what << ": Tab went to " << g.NavWindow->Name;
            // Escape cancels the user's window, and nothing else.
            f.tap(kEscape);
            f.frame();
            EXPECT_FALSE(u.text(f.app).has_value()) << what << ": Escape did not reach the window the user is in";
            EXPECT_TRUE(o.open_now(f.app)) << what << ": the keys reached the window that opened by itself";
        }
}


// The address field has the keyboard each time "Enter new address to download" opens, and the
// window keeps what was typed in it: a click elsewhere, a download completing meanwhile, and Add URL
// pressed again neither close it, clear it nor take its keys; its Enter hands the typed address on.
TEST(WindowKeys, TheAddressWindowKeepsItsTextAndItsFieldHasTheKeyboardEveryTimeItOpens) {
    const auto field_active = [](WindowKeysFixture& f) {
        ImGuiWindow* w = f.ui.window("###add_url");
        return w != nullptr && ImGui::GetActiveID() == HeadlessImGui::item_id(w, "##add_url_field");
    };
    // Opened five times running, the last time right after a Download complete closed.
    {
        WindowKeysFixture f;
        for (int i = 0; i < 5; ++i) {
            f.frame();
            if (i == 4) {
                f.app.complete_windows = {2};
                f.press(kEscape);
                ASSERT_TRUE(f.app.complete_windows.empty());
            }
            add_url_from_clipboard(f.app, f.host);
            f.frame();
            f.frame();
            EXPECT_TRUE(field_active(f)) << "opening " << i + 1;
            f.tap(kEscape);
            ASSERT_FALSE(f.app.add_url.has_value());
        }
    }
    const auto click_on_list = [](WindowKeysFixture& f) {
        f.ui.click_at(ImVec2(700, 560), [&] { main_window_frame(f.app, f.host); });
    };
    const auto add_url_again = [](WindowKeysFixture& f) { add_url_from_clipboard(f.app, f.host); };
    const auto complete = [](WindowKeysFixture& f) { f.app.complete_windows = {2}; };
    struct Case {
        const char* what;
        std::vector<std::function<void(WindowKeysFixture&)>> meanwhile;
        bool completes;  // a Download complete opens meanwhile, and stays open
    };
    const std::vector<Case> cases = {
        {"a click on the list", {click_on_list, add_url_again}, false},
        {"a download completing", {complete}, true},
        {"a download completing, then Add URL again", {complete, add_url_again}, true},
        {"a click on the list, a download completing, Add URL again", {click_on_list, complete, add_url_again}, true},
    };
    const std::string address = "http://127.0.0.1:9/z.zip";
    for (const Case& c : cases) {
        WindowKeysFixture f;
        f.host.clipboard = "http://127.0.0.1:9/from-the-clipboard.zip";
        f.frame();
        add_url_from_clipboard(f.app, f.host);
        for (int i = 0; i < 3; ++i) f.frame();
        // The user types over the address, all of it selected as the window opened.
        for (const char ch : address) ImGui::GetIO().AddInputCharacter(static_cast<ImWchar>(ch));
        f.frame();
        f.frame();
        ASSERT_EQ(f.app.add_url, std::optional<std::string>(address)) << c.what;
        for (const auto& step : c.meanwhile) {
            step(f);
            for (int i = 0; i < 3; ++i) f.frame();
            EXPECT_EQ(f.app.add_url, std::optional<std::string>(address)) << c.what << ": the typed address is gone";
        }
        EXPECT_TRUE(field_active(f)) << c.what << ": the address field does not have the keyboard";
        f.tap(kEnter);
        f.frame();
        EXPECT_FALSE(f.app.add_url.has_value()) << c.what << ": Enter did not reach the address window";
        EXPECT_EQ(f.app.add_dialog ? f.app.add_dialog->url : "", address) << c.what;
        if (c.completes) {
            EXPECT_EQ(f.app.complete_windows, std::vector<std::uint64_t>{2}) << c.what;
        }
    }
}


// Add URL pressed while "Enter new address to download" is open and the user has typed over its
// address, through the toolbar, through Tasks > "Add new download...", and while the field is
// being edited: a newly copied address replaces the text at once, trimmed, with the field having
// the keyboard; no address, an unreadable or unused clipboard, or the address the window took
// when it opened leave the typed text. Enter then hands on what the field shows.
TEST(WindowKeys, AddUrlAgainPutsOnlyANewlyCopiedAddressInTheOpenWindow) {
    const auto draw_of = [](WindowKeysFixture& f) { return [&f] { main_window_frame(f.app, f.host); }; };
    const auto toolbar = [&](WindowKeysFixture& f) {
        ImGuiWindow* bar = f.ui.window("##toolbar_panel");
        ASSERT_NE(bar, nullptr);
        const ImGuiID id =
            HeadlessImGui::item_id(bar, "###toolbar_button_" + std::to_string(static_cast<int>(ToolbarIcon::Add)));
        const auto at = f.ui.find_item("##toolbar_panel", id, draw_of(f));
        ASSERT_TRUE(at.has_value());
        f.ui.click_at(*at, draw_of(f));
    };
    const auto tasks_menu = [&](WindowKeysFixture& f) {
        ImGuiWindow* panel = f.ui.window("##menu_bar_panel");
        ASSERT_NE(panel, nullptr);
        const ImGuiID title = ImHashStr("###Tasks", 0, ImHashStr("##menubar", 0, panel->ID));
        const auto at = f.ui.find_item("##menu_bar_panel", title, draw_of(f));
        ASSERT_TRUE(at.has_value());
        f.ui.click_at(*at, draw_of(f));
        ASSERT_TRUE(f.ui.click("##Menu_00", "Add new download...", draw_of(f)));
    };
    const auto while_editing = [](WindowKeysFixture& f) { add_url_from_clipboard(f.app, f.host); };
    const struct Door {
        const char* what;
        std::function<void(WindowKeysFixture&)> press;
    } doors[] = {{"the toolbar", toolbar}, {"the Tasks menu", tasks_menu}, {"the field being edited", while_editing}};
    const std::string first = "http://127.0.0.1:9/first.zip", second = "http://127.0.0.1:9/second.zip";
    struct Case {
        const char* what;
        std::optional<std::string> clipboard;
        bool usable;
        bool replaced;
    };
    const Case cases[] = {
        {"a newly copied address", "  " + second + " \n", true, true},
        {"the address the window took", first, true, false},
        {"no address", "some words", true, false},
        {"an unreadable clipboard", std::nullopt, true, false},
        {"a clipboard that is not used", second, false, false},
    };
    const auto field_id = [](WindowKeysFixture& f) {
        ImGuiWindow* w = f.ui.window("###add_url");
        return w != nullptr ? HeadlessImGui::item_id(w, "##add_url_field") : 0;
    };
    for (const Door& door : doors)
        for (const Case& c : cases) {
            const std::string what = std::string(door.what) + ", " + c.what;
            WindowKeysFixture f;
            const ImGuiContext& g = *ImGui::GetCurrentContext();
            f.host.clipboard = first;
            f.frame();
            door.press(f);  // the window closed: it opens with the clipboard's address
            for (int i = 0; i < 3; ++i) f.frame();
            ASSERT_EQ(f.app.add_url, std::optional<std::string>(first)) << what;
            ASSERT_EQ(g.ActiveId, field_id(f)) << what;
            for (const char ch : std::string("http://127.0.0.1:9/typed.zip"))
                ImGui::GetIO().AddInputCharacter(static_cast<ImWchar>(ch));
            f.frame();
            f.frame();
            ASSERT_TRUE(f.app.add_url && *f.app.add_url != first) << what;
            const std::string typed = *f.app.add_url;
            f.host.clipboard = c.clipboard;
            f.app.clipboard_usable = c.usable;
            door.press(f);
            const std::string expected = c.replaced ? second : typed;
            f.frame();
            EXPECT_EQ(f.app.add_url, std::optional<std::string>(expected)) << what << ": in the frame after Add URL";
            for (int i = 0; i < 3; ++i) f.frame();
            EXPECT_EQ(f.app.add_url, std::optional<std::string>(expected)) << what;
            // The field has the keyboard and shows the text as its own.
            EXPECT_EQ(g.ActiveId, field_id(f)) << what << ": the address field does not have the keyboard";
            EXPECT_EQ(g.InputTextState.ID, field_id(f)) << what;
            EXPECT_STREQ(g.InputTextState.TextA.Data, expected.c_str()) << what;
            if (c.replaced) {  // taken up afresh, all of it selected, as when the window opens
                const ImGuiInputTextState& edit = g.InputTextState;
                EXPECT_EQ(std::min(edit.Stb.select_start, edit.Stb.select_end), 0) << what;
                EXPECT_EQ(std::max(edit.Stb.select_start, edit.Stb.select_end), edit.CurLenW)
                    << what << ": the cursor stays where it was in the old text";
            }
            f.tap(kEnter);
            f.frame();
            EXPECT_FALSE(f.app.add_url.has_value()) << what;
            EXPECT_EQ(f.app.add_dialog ? f.app.add_dialog->url : "", expected) << what;
        }
}

// Escape closes the row menu wherever the pointer rests: over the list, on the menu, or on
// "Move to queue" with its submenu open.
TEST(WindowKeys, EscapeClosesTheRowMenuWhereverThePointerIs) {
    enum class Pointer { List, Menu, Submenu };
    const std::vector<std::pair<const char*, Pointer>> cases = {
        {"over the list", Pointer::List}, {"on the menu", Pointer::Menu}, {"on Move to queue", Pointer::Submenu}};
    for (const auto& [what, where] : cases) {
        WindowKeysFixture f;
        for (int i = 0; i < 3; ++i) f.frame();
        open_row_menu(f);
        const ImGuiContext& g = *ImGui::GetCurrentContext();
        ASSERT_EQ(g.OpenPopupStack.Size, 1) << what << ": the row menu did not open";
        const ImGuiWindow* menu = g.OpenPopupStack[0].Window;
        ASSERT_NE(menu, nullptr);
        if (where == Pointer::Menu) {
            f.ui.io().MousePos = ImVec2(menu->Rect().Min.x + 10.0f, menu->Rect().Min.y + 10.0f);
            f.frame();
        }
        if (where == Pointer::Submenu) {
            const ImRect r = menu->Rect();
            for (float y = r.Min.y + 2.0f; y < r.Max.y && g.OpenPopupStack.Size < 2; y += 4.0f) {
                f.ui.io().MousePos = ImVec2(r.Min.x + 20.0f, y);
                f.frame();
                f.frame();
            }
            ASSERT_EQ(g.OpenPopupStack.Size, 2) << "no submenu opened under the pointer";
        }
        f.tap(kEscape);
        f.frame();
        EXPECT_TRUE(g.OpenPopupStack.empty()) << what << ": the menu is still open";
    }
}

// A message the program shows is never hidden behind the quota window, and the countdown stays
// in front of both.
TEST(WindowKeys, AMessageIsShownInFrontOfTheQuotaWindow) {
    const auto message = [](AppState& a) { a.info_message = "Shut down could not be started"; };
    struct Case {
        const char* what;
        std::vector<std::function<void(AppState&)>> opened;  // in this order, a few frames apart
        std::vector<const char*> front_to_back;
    };
    const std::vector<Case> cases = {
        {"a message after the quota window", {open_quota_window, message}, {"###info_message", "###quota_window"}},
        {"the quota window after a message", {message, open_quota_window}, {"###info_message", "###quota_window"}},
        {"the countdown with both",
         {open_quota_window, message, open_countdown},
         {"###countdown_window", "###info_message", "###quota_window"}},
    };
    for (const Case& c : cases) {
        WindowKeysFixture f;
        f.frame();
        for (const auto& open : c.opened) {
            open(f.app);
            for (int i = 0; i < 3; ++i) f.frame();
        }
        const ImGuiContext& g = *ImGui::GetCurrentContext();
        std::vector<std::string> order;  // the windows named, front first
        for (int i = g.Windows.Size - 1; i >= 0; --i)
            for (const char* name : c.front_to_back)
                if (g.Windows[i] == f.ui.window(name)) order.emplace_back(name);
        EXPECT_EQ(order, std::vector<std::string>(c.front_to_back.begin(), c.front_to_back.end())) << c.what;
    }
}

}  // namespace
}  // namespace ostrel
