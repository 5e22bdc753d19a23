// Tab through every control of a window.
//
// The toolkit moves the keyboard focus with the arrows (its keyboard navigation), presses the
// focused control with Space and draws the focus frame; Tab itself it takes only to the items
// marked as taking typed input (text fields). Every item drawn between begin and end is marked
// so: a Tab lands on it with the focus alone (a button or a check box is not pressed by it, a
// text field starts taking the typing). Tab from a control that is not being edited goes on
// from that control (the toolkit would start again from the first), and a Tab shows the focus
// frame.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>

#include "app/windows/windows.h"

namespace ostrel {

namespace {

// Whether the keyboard belongs to the window with the focus.
bool keyboard_for_focused_window(const ImGuiContext& g, bool panels_keep_their_keys) {
    const ImGuiWindow* nav = g.NavWindow;
    if (nav == nullptr) return false;
    return !panels_keep_their_keys || (nav->RootWindow->Flags & ImGuiWindowFlags_NoBringToFrontOnFocus) == 0;
}

// A popup drawn in the last frame and no longer open.
bool popup_closed_as_the_frame_started(const ImGuiContext& g) {
    for (const ImGuiWindow* w : g.Windows) {
        if ((w->Flags & ImGuiWindowFlags_Popup) == 0 || w->LastFrameActive != g.FrameCount - 1) continue;
        const bool still_open = std::any_of(g.OpenPopupStack.begin(), g.OpenPopupStack.end(),
                                            [&](const ImGuiPopupData& p) { return p.Window == w; });
        if (!still_open) return true;
    }
    return false;
}

bool in_frame() { return ImGui::GetCurrentContext() != nullptr && ImGui::GetCurrentContext()->WithinFrameScope; }
}  // namespace

void begin_keyboard_navigation(bool panels_keep_their_keys) {
    if (!in_frame()) return;
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // From the next frame on, where the host gives the toolkit its keys (it needs Space).
    if (g.IO.KeyMap[ImGuiKey_Space] >= 0) g.IO.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // An Escape that closed a popup (the toolkit's navigation does so as the frame starts) is
    // the popup's: the window under it does not take it as well.
    const int escape = g.IO.KeyMap[ImGuiKey_Escape];
    if (escape >= 0 && escape < IM_ARRAYSIZE(g.IO.KeysDownDuration) && g.IO.KeysDownDuration[escape] == 0.0f &&
        popup_closed_as_the_frame_started(g))
        g.IO.KeysDownDuration[escape] = FLT_MIN;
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
    ImGui::PushItemFlag(ImGuiItemFlags_Inputable, true);
}

void end_keyboard_navigation() {
    if (in_frame()) ImGui::PopItemFlag();
}

}  // namespace ostrel
