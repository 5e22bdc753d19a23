// Tab through every control of a window.
//
// The toolkit moves the keyboard focus with the arrows (its keyboard navigation), presses the
// focused control with Space and draws the focus frame; Tab itself it takes only to the items
// marked as taking typed input (text fields). Every item drawn between begin and end is marked
// so: a Tab lands on it with the focus alone (a button or a check box is not pressed by it, a
// text field starts taking the typing). Tab from a control that is not being edited goes on
// from that control (the toolkit would start again from the first), and a Tab shows the focus
// frame.
//
// Enter goes where the focus frame is: on a control that shows it, Enter presses that control
// as Space does; otherwise it is the window's default (window_keys). The frame shows only after
// a key moved the focus: a click hides it (the toolkit does so), and so does the focus passing
// to another window (one opening or closing), so a button that opened a window does not look
// held down once that window is gone, and a window that just opened answers Enter with its
// default until a Tab shows where the focus is.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <map>
#include <vector>

#include "app/windows/windows.h"

namespace ostrel {

namespace {

// Whether the keyboard belongs to the window with the focus.
bool keyboard_for_focused_window(const ImGuiContext& g, bool panels_keep_their_keys) {
    const ImGuiWindow* nav = g.NavWindow;
    if (nav == nullptr) return false;
    return !panels_keep_their_keys || (nav->RootWindow->Flags & ImGuiWindowFlags_NoBringToFrontOnFocus) == 0;
}

// A popup drawn in the last frame and no longer open, if any.
const ImGuiWindow* popup_closed_as_the_frame_started(const ImGuiContext& g) {
    for (const ImGuiWindow* w : g.Windows) {
        if ((w->Flags & ImGuiWindowFlags_Popup) == 0 || w->LastFrameActive != g.FrameCount - 1) continue;
        const bool still_open = std::any_of(g.OpenPopupStack.begin(), g.OpenPopupStack.end(),
                                            [&](const ImGuiPopupData& p) { return p.Window == w; });
        if (!still_open) return w;
    }
    return nullptr;
}

bool in_frame() { return ImGui::GetCurrentContext() != nullptr && ImGui::GetCurrentContext()->WithinFrameScope; }

bool key_pressed(const ImGuiContext& g, ImGuiKey key) {
    const int k = g.IO.KeyMap[key];
    return k >= 0 && ImGui::IsKeyPressed(k, false);
}

// What Enter means in the frame being drawn, settled as the frame starts (before any control has
// taken the key). One per frame in progress: a native window's frame runs inside the main one's.
std::vector<EnterMeaning>& enter_stack() {
    static thread_local std::vector<EnterMeaning> stack;
    return stack;
}

// The window (outside popups) that had the keyboard focus in the last frame, per context.
ImGuiID& last_focused_root(const ImGuiContext* ctx) {
    static thread_local std::map<const ImGuiContext*, ImGuiID> roots;
    return roots[ctx];
}

// The window that takes the keys: the focused window's root, or the window under a popup.
const ImGuiWindow* focused_root(const ImGuiContext& g) {
    if (g.NavWindow == nullptr) return nullptr;
    const ImGuiWindow* root = g.NavWindow->RootWindow;
    if ((root->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)) != 0) return nullptr;
    return root;
}
}  // namespace

void close_top_popup_with_its_menus() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.OpenPopupStack.empty()) return;
    int level = g.OpenPopupStack.Size - 1;
    const auto submenu = [&](int at) {
        const ImGuiWindow* w = g.OpenPopupStack[at].Window;
        return w != nullptr && (w->Flags & ImGuiWindowFlags_ChildMenu) != 0;
    };
    while (level > 0 && submenu(level)) --level;
    ImGui::ClosePopupToLevel(level, true);
}

EnterMeaning enter_meaning_now() {
    if (!in_frame()) return EnterMeaning::None;
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    if (!key_pressed(g, ImGuiKey_Enter) && !key_pressed(g, ImGuiKey_KeyPadEnter)) return EnterMeaning::None;
    const bool editing_text = g.ActiveId != 0 && g.ActiveId == g.InputTextState.ID;
    if (editing_text)
        return (g.InputTextState.Flags & ImGuiInputTextFlags_Multiline) != 0 ? EnterMeaning::None
                                                                             : EnterMeaning::WindowDefault;
    if (g.NavId != 0 && !g.NavDisableHighlight) return EnterMeaning::FocusedControl;
    return EnterMeaning::WindowDefault;
}

EnterMeaning enter_meaning() {
    if (!enter_stack().empty()) return enter_stack().back();
    return enter_meaning_now();
}

void begin_keyboard_navigation(bool panels_keep_their_keys) {
    if (!in_frame()) return;
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // From the next frame on, where the host gives the toolkit its keys (it needs Space).
    if (g.IO.KeyMap[ImGuiKey_Space] >= 0) g.IO.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // An Escape that closed a popup (the toolkit's navigation does so as the frame starts) is
    // the popup's: the window under it does not take it as well.
    const int escape = g.IO.KeyMap[ImGuiKey_Escape];
    if (escape >= 0 && escape < IM_ARRAYSIZE(g.IO.KeysDownDuration) && g.IO.KeysDownDuration[escape] == 0.0f) {
        if (const ImGuiWindow* closed = popup_closed_as_the_frame_started(g)) {
            g.IO.KeysDownDuration[escape] = FLT_MIN;
            // A submenu goes with the menus it was opened from (the pointer resting on its item
            // would open it again at once).
            if ((closed->Flags & ImGuiWindowFlags_ChildMenu) != 0 && !g.OpenPopupStack.empty())
                close_top_popup_with_its_menus();
        }
    }
    // The focus passed to another window: no frame until a key moves it.
    if (const ImGuiWindow* root = focused_root(g)) {
        ImGuiID& last = last_focused_root(&g);
        if (last != 0 && last != root->ID) g.NavDisableHighlight = true;
        last = root->ID;
    }
    if (!keyboard_for_focused_window(g, panels_keep_their_keys)) {
        // A panel has the focus: what the keys asked of the toolkit's navigation in this frame
        // (a move, a Tab, Space, Enter) is dropped, and no focus frame is drawn.
        if (g.NavMoveSubmitted || g.NavMoveScoringItems) ImGui::NavMoveRequestCancel();
        g.NavActivateId = g.NavActivateDownId = g.NavActivatePressedId = g.NavActivateInputId = 0;
        g.NavDisableHighlight = true;
    } else if ((g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) != 0 &&
               (g.NavMoveFlags & ImGuiNavMoveFlags_FocusApi) == 0 && (g.NavMoveSubmitted || g.NavMoveScoringItems)) {
        if (g.NavTabbingDir == 0 && g.NavId != 0) g.NavTabbingDir = +1;
        g.NavMoveFlags &= ~ImGuiNavMoveFlags_DontSetNavHighlight;
        g.NavDisableHighlight = false;
    }
    const bool keys_here = keyboard_for_focused_window(g, panels_keep_their_keys);
    const EnterMeaning enter = keys_here ? enter_meaning_now() : EnterMeaning::None;
    // Enter on the control with the focus frame presses it, as Space would.
    if (enter == EnterMeaning::FocusedControl && g.ActiveId == 0 && g.NavWindow != nullptr &&
        (g.NavWindow->Flags & ImGuiWindowFlags_NoNavInputs) == 0)
        g.NavActivateId = g.NavActivateDownId = g.NavActivatePressedId = g.NavId;
    enter_stack().push_back(enter);
    ImGui::PushItemFlag(ImGuiItemFlags_Inputable, true);
}

bool begin_titled_window(const char* name, bool* open, int flags) {
    // The title bar's buttons take the item flags in force as the window begins.
    ImGui::PushItemFlag(ImGuiItemFlags_NoTabStop, true);
    const bool shown = ImGui::Begin(name, open, flags);
    ImGui::PopItemFlag();
    return shown;
}

void end_keyboard_navigation() {
    if (!in_frame()) return;
    ImGui::PopItemFlag();
    if (!enter_stack().empty()) enter_stack().pop_back();
}

}  // namespace ostrel
