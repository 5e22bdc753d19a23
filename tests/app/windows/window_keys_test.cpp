// The keyboard in the floating windows, as people expect of any desktop dialog: Escape cancels
// every window and closes an open popup menu, Enter presses the window's first button, and the
// first text field has the keyboard focus when the window opens.
#include <imgui.h>
#include <imgui_internal.h>

#include "app/panels/app_update.h"
#include "app/windows/windows.h"
#include "app_fixture.h"
#include "imgui_headless.h"

namespace ostrel {
namespace {

using namespace testing_app;
using S = DownloadStatus;

// The host's toolkit numbers for the keys (GLFW's), as its ImGui backend maps them.
constexpr int kEscape = 256, kEnter = 257, kKeypadEnter = 335;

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
        ImGuiIO& io = ui.io();
        io.KeyMap[ImGuiKey_Escape] = kEscape;
        io.KeyMap[ImGuiKey_Enter] = kEnter;
        io.KeyMap[ImGuiKey_KeyPadEnter] = kKeypadEnter;
        app.clock = clock.clock();
        app.fonts = ui.fonts;
        app.settings.watch_clipboard = false;
        add_record(app, 1, S::Stopped);
        add_record(app, 2, S::Complete);
    }
    void frame() { ui.frame([&] { app_update(app, host); }); }
    // The window settles over a few frames, then the key is pressed and let go.
    void press(int key) {
        for (int i = 0; i < 3; ++i) frame();
        ui.io().KeysDown[key] = true;
        frame();
        ui.io().KeysDown[key] = false;
        frame();
    }

    HeadlessImGui ui{1060, 640};
    ManualClock clock;
    FakeHost host;
    AppState app;
};

TEST(WindowKeys, EscapeCancelsAndEnterPressesTheFirstButtonInEveryWindow) {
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
        {"New queue, Escape", kEscape, [](AppState& a) { a.queue_name = QueueNameState{0, 0, "Night"}; },
         [](const AppState& a) { return !a.queue_name && a.settings.queues.size() == 1; }},
        {"New queue, keypad Enter", kKeypadEnter, [](AppState& a) { a.queue_name = QueueNameState{0, 0, "Night"}; },
         [](const AppState& a) { return !a.queue_name && a.settings.queues.size() == 2; }},
        {"Move / Rename, Escape", kEscape,
         [](AppState& a) { a.move_rename = MoveRenameState{"file1.bin", "/tmp", std::nullopt, 1}; },
         [](const AppState& a) { return !a.move_rename; }},
        {"Refresh download address, Escape", kEscape,
         [](AppState& a) { a.refresh_window = RefreshAddressState{1, "https://example.com/new.bin"}; },
         [](const AppState& a) { return !a.refresh_window; }},
        {"Properties, Escape", kEscape, [](AppState& a) { a.properties_id = 1; },
         [](const AppState& a) { return !a.properties_id; }},
        {"Enter new address to download, Escape", kEscape, [](AppState& a) { a.add_url = "https://example.com/a.zip"; },
         [](const AppState& a) { return !a.add_url && !a.add_dialog; }},
        {"Download File Info, Escape", kEscape,
         [](AppState& a) { a.add_dialog = file_info(); },
         [](const AppState& a) { return !a.add_dialog; }},
        {"progress window, Escape", kEscape, [](AppState& a) { a.progress_windows = {1}; },
         [](const AppState& a) { return a.progress_windows.empty(); }},
        {"Download complete, Escape", kEscape, [](AppState& a) { a.complete_windows = {2}; },
         [](const AppState& a) { return a.complete_windows.empty(); }},
        {"Options, Escape", kEscape, [](AppState& a) { a.options_draft = OptionsDraft{a.settings, 0, std::nullopt}; },
         [](const AppState& a) { return !a.options_draft; }},
        {"Scheduler, Escape", kEscape, [](AppState& a) { a.scheduler_state = SchedulerWindowState{0, 0}; },
         [](const AppState& a) { return a.scheduler_state.tab == 2; }},
        {"Grabber, Escape", kEscape, [](AppState& a) { a.grabber = GrabberState{}; },
         [](const AppState& a) { return !a.grabber; }},
        {"Confirm, Escape answers No", kEscape,
         [](AppState& a) { a.delete_confirm = DeleteConfirm{{1}, false}; },
         [&](const AppState& a) { return !a.delete_confirm && stays_listed(a); }},
        {"Confirm, Enter answers Yes", kEnter, [](AppState& a) { a.delete_confirm = DeleteConfirm{{1}, false}; },
         [](const AppState& a) { return !a.delete_confirm && a.downloads.size() == 1; }},
        {"Tell a Friend, Escape", kEscape, [](AppState& a) { a.tell_a_friend_open = true; },
         [](const AppState& a) { return !a.tell_a_friend_open; }},
        {"About, Escape", kEscape, [](AppState& a) { a.about_open = true; }, [](const AppState& a) { return !a.about_open; }},
        {"path field, Escape", kEscape,
         [](AppState& a) { a.path_choice = path_field("/tmp/list.json"); },
         [](const AppState& a) { return !a.path_choice; }},
        {"path field, Enter", kEnter,
         [](AppState& a) { a.path_choice = path_field("/tmp/list.json"); },
         [](const AppState& a) { return a.path_choice && a.path_choice->chosen == std::optional<std::string>("/tmp/list.json"); }},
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
    f.ui.click_at(ImVec2(700, 500), [&] { app_update(f.app, f.host); });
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
        {"New queue", [](AppState& a) { a.queue_name = QueueNameState{0, 0, ""}; }},
        {"Move / Rename", [](AppState& a) { a.move_rename = MoveRenameState{"file1.bin", "/tmp", std::nullopt, 1}; }},
        {"Refresh download address", [](AppState& a) { a.refresh_window = RefreshAddressState{1, ""}; }},
        {"path field", [](AppState& a) { a.path_choice = path_field(""); }},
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
        const bool typed = (f.app.add_url && *f.app.add_url == "x") || (f.app.queue_name && f.app.queue_name->name == "x") ||
                           (f.app.move_rename && f.app.move_rename->file_name.find('x') != std::string::npos &&
                            f.app.move_rename->file_name != "file1.bin") ||
                           (f.app.refresh_window && f.app.refresh_window->address == "x") ||
                           (f.app.path_choice && f.app.path_choice->typed.find('x') != std::string::npos);
        EXPECT_TRUE(typed) << c.window;
    }
}

TEST(WindowKeys, EscapeClosesAnOpenPopupMenuAndNothingElse) {
    WindowKeysFixture f;
    f.app.about_open = true;
    for (int i = 0; i < 3; ++i) f.frame();
    // The row menu, over the list, with a window open beside it.
    ImVec2 row;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && std::string_view(w->Name).find("##downloads") != std::string_view::npos)
            row = ImVec2(w->InnerRect.Max.x - 60.0f, w->InnerRect.Min.y + 22.0f + 10.0f);  // clear of About
    f.ui.io().MousePos = row;
    f.frame();
    f.ui.io().MouseDown[ImGuiMouseButton_Right] = true;
    f.frame();
    f.ui.io().MouseDown[ImGuiMouseButton_Right] = false;
    f.frame();
    f.frame();
    ASSERT_FALSE(ImGui::GetCurrentContext()->OpenPopupStack.empty()) << "the row menu did not open";
    f.press(kEscape);
    EXPECT_TRUE(ImGui::GetCurrentContext()->OpenPopupStack.empty()) << "the menu is still open";
    EXPECT_TRUE(f.app.about_open) << "the Escape for the menu closed a window too";
}

}  // namespace
}  // namespace ostrel
