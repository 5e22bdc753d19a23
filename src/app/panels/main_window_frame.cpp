#include "app/panels/main_window_frame.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <iostream>
#include <thread>

#include "app/core/frame_logic.h"
#include "app/core/list_index.h"
#include "app/core/persistence.h"
#include "app/core/queue_ops.h"
#include "app/core/screenshot.h"
#include "app/windows/windows.h"

namespace ostrel {

using namespace std::chrono_literals;

namespace {

void close_for_exit(AppState& app, WindowHost& host) {
    app.exiting = true;
    host.request_close();
}

void handle_shortcuts(AppState& app, const FrameKeys& k) {
    if (k.ctrl && k.m_pressed && app.selection.size() == 1 && !app.move_rename)
        open_move_rename(app, *app.selection.begin());
    // The list's own keys act on the list only while no floating window has the focus.
    if (k.ctrl && k.a_pressed && !k.text_input_active && !k.window_focused) {
        const auto& ids = current_list_index(app).ids;
        app.selection = std::set<std::uint64_t>(ids.begin(), ids.end());
    }
    if (k.delete_pressed && !k.text_input_active && !k.window_focused && !app.selection.empty() && !app.delete_confirm)
        app.delete_confirm =
            DeleteConfirm{std::vector<std::uint64_t>(app.selection.begin(), app.selection.end()), false};
}

// Escape closes the popup on top (a menu, the row menu, a combo's list) with the menus it was
// opened from: a submenu open under the pointer ("Move to queue") goes with its menu. The toolkit
// does so only with its keyboard navigation on. A window under it does not see that Escape: the
// popup has the focus while it is open.
void close_popup_on_escape() {
    if (ImGui::GetCurrentContext() == nullptr) return;
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.OpenPopupStack.empty() || !ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) return;
    close_top_popup_with_its_menus();
}

void screenshot_step(AppState& app, WindowHost& host) {
    app.screenshot_frame += 1;
    host.request_repaint_after(0ms);
    if (app.screenshot_frame == 120) host.request_screenshot();
    auto image = host.take_screenshot();
    if (!image) {
        if (app.screenshot_frame >= 601) {
            std::cerr << "Screenshot was not delivered\n";
            close_for_exit(app, host);
        }
        return;
    }
    if (auto saved = save_screenshot(*app.screenshot_path, *image); !saved)
        std::cerr << "Cannot save screenshot: " << saved.error() << "\n";
    close_for_exit(app, host);
}

}  // namespace

void main_window_frame(AppState& app, WindowHost& host) {
    if (!app.exiting && app.tray_exit->load()) close_for_exit(app, host);
    if (app.tray_show->exchange(false)) {
        host.show_and_focus();
        app.keep_on_top_frames = 3;
    }
    if (host.close_requested() && !app.exiting) {
        host.cancel_close();
        host.hide_to_tray();
    }
    if (app.keep_on_top_frames > 0) {
        host.set_always_on_top(true);
        app.keep_on_top_frames -= 1;
        if (app.keep_on_top_frames == 0) host.set_always_on_top(false);
    }
    const FrameKeys keys = host.keys();
    handle_shortcuts(app, keys);
    begin_keyboard_navigation(/*panels_keep_their_keys=*/true);
    frame_logic(app, host);
    draw_main_window(app, host);
    close_popup_on_escape();
    end_keyboard_navigation();
    // Whatever the user did to downloads in this frame is seen by the next frame's look at them.
    if (keys.acted) note_records_touched(app);
    if (app.screenshot_path) screenshot_step(app, host);
}

void app_on_exit(AppState& app) {
    keep_hand_overs_at_exit(app);
    save_state_at_exit(app, 300ms);
}

namespace {
// The host's toolkit (GLFW) numbers letter keys by their capital ASCII letter; its ImGui
// backend keeps the keys down under those numbers.
constexpr int kKeyA = 'A';
constexpr int kKeyM = 'M';
}  // namespace

FrameKeys read_frame_keys() {
    const ImGuiIO& io = ImGui::GetIO();
    FrameKeys k;
    k.ctrl = io.KeyCtrl;
    k.m_pressed = ImGui::IsKeyPressed(kKeyM, false);
    k.a_pressed = ImGui::IsKeyPressed(kKeyA, false);
    k.delete_pressed = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Delete), false);
    for (int b = 0; b < IM_ARRAYSIZE(io.MouseDown); ++b) k.acted = k.acted || io.MouseClicked[b] || io.MouseReleased[b];
    for (int key = 0; key < IM_ARRAYSIZE(io.KeysDown) && !k.acted; ++key) k.acted = ImGui::IsKeyPressed(key, true);
    k.acted = k.acted || io.InputQueueCharacters.Size > 0;
    k.text_input_active = io.WantTextInput;
    // The panels of the main window never come to the front; every floating window does.
    const ImGuiWindow* nav = ImGui::GetCurrentContext()->NavWindow;
    k.window_focused = nav != nullptr && (nav->RootWindow->Flags & ImGuiWindowFlags_NoBringToFrontOnFocus) == 0;
    return k;
}

}  // namespace ostrel
