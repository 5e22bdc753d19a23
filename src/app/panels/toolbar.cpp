/*
 * Draws the toolbar row and turns a click into a UserAction. toolbar_inputs reads the selection,
 * the running count, the shown queue's state and the theme from AppState. toolbar_layout works out
 * each item's x from the content width alone. toolbar_row places each button at the row's starting
 * cursor plus that x and returns the action of the button clicked. draw_toolbar hands that action
 * to carry_out in the same frame.
 */
#include "app/panels/toolbar.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <mutex>

#include "app/paint/painters.h"
#include "app/panels/panels.h"
#include "i18n/tr.h"

namespace ostrel {

namespace {

constexpr float kGap = 2.0f;        // between two buttons
constexpr float kThemeGap = 12.0f;  // at least, before the theme button

// Puts the next item at `x` of the row that starts at `origin`.
void place(float origin, float x) {
    // SameLine with no spacing keeps the item on the row, and the x set next alone decides where
    // it goes, so ImGui's item spacing never adds to the layout's gaps.
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::SetCursorPosX(origin + x);
}

}  // namespace

ToolbarInputs toolbar_inputs(AppState& app) {
    ToolbarInputs in;
    in.has_selection = !app.selection.empty();
    // Counted over the list the table shows, from its index figures.
    in.any_running = list_figures(current_list_index(app)).running != 0;
    in.queue_running = app.running_queues.contains(shown_queue(app));
    in.theme = app.settings.theme;
    return in;
}

// The caption names the theme a click switches to, not the one shown.
std::string theme_button_caption(Theme shown) { return tr(shown == Theme::Dark ? "Light" : "Dark"); }

bool theme_button(Theme shown) {
    return toolbar_button(ToolbarIcon::Theme, theme_button_caption(shown), true, shown == Theme::Light);
}

ToolbarLayout toolbar_layout(float content_width) {
    ToolbarLayout l;
    float x = 0.0f;
    std::size_t button = 0, separator = 0;
    // Eleven buttons, with a separator after the fifth and after the ninth. With a 66-point width
    // and a 2-point gap the buttons start at 0, 68, 136, 204 and 272, and the first line stands at
    // 340. The next buttons start at 343, 411, 479 and 547, the second line stands at 615, and the
    // last two buttons start at 618 and 686; x ends at 754.
    for (const bool line : {false, false, false, false, false, true, false, false, false, false, true, false, false}) {
        if (line) {
            l.separator_x[separator++] = x;
            x += 1.0f + kGap;  // the line and a gap
            continue;
        }
        l.button_left[button++] = x;
        x += kToolbarButtonWidth + kGap;
    }
    // The trailing gap is taken back and the theme gap added: 754 - 2 + 12 = 764. A content width
    // of 1000 puts the theme button at 934 and ends the row at 1000; a width of 600 leaves the
    // button at 764 and gives a row of 830 points.
    const float after_buttons = x - kGap + kThemeGap;
    l.button_left[11] = std::max(content_width - kToolbarButtonWidth, after_buttons);
    l.row_width = l.button_left[11] + kToolbarButtonWidth;
    return l;
}

UserAction toolbar_row(const ToolbarInputs& in) {
    UserAction clicked = UserAction::None;
    const bool light = in.theme == Theme::Light;
    const float content_width = ImGui::GetWindowContentRegionMax().x - ImGui::GetWindowContentRegionMin().x;
    const ToolbarLayout l = toolbar_layout(content_width);
    // All positions are relative to where the cursor stands when the row begins.
    const float origin = ImGui::GetCursorPosX();
    struct Button {
        ToolbarIcon icon;
        const char* english;
        bool enabled;
        UserAction action;
    };
    using A = UserAction;
    const Button buttons[] = {
        {ToolbarIcon::Add, "Add URL", true, A::AddNewDownload},
        {ToolbarIcon::Resume, "Resume", in.has_selection, A::ResumeSelected},
        {ToolbarIcon::Stop, "Stop", in.has_selection, A::StopSelected},
        {ToolbarIcon::StopAll, "Stop All", in.any_running, A::StopAll},
        {ToolbarIcon::Delete, "Delete", in.has_selection, A::RemoveSelected},
        {ToolbarIcon::Options, "Options", true, A::OpenOptions},
        {ToolbarIcon::Scheduler, "Scheduler", true, A::OpenScheduler},
        {ToolbarIcon::StartQueue, "Start Queue", !in.queue_running, A::StartShownQueue},
        {ToolbarIcon::StopQueue, "Stop Queue", in.queue_running, A::StopShownQueue},
        {ToolbarIcon::Grabber, "Grabber", true, A::RunSiteGrabber},
        {ToolbarIcon::TellAFriend, "Tell a Friend", true, A::TellAFriend},
    };
    for (std::size_t i = 0; i < std::size(buttons); ++i) {
        // Options and Grabber are the first buttons after the layout's two separator slots; these
        // indices must match the pattern in toolbar_layout.
        if (i == 5 || i == 9) {
            place(origin, l.separator_x[i == 5 ? 0 : 1]);
            ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
        }
        // The first button stays where the cursor already stands, which is origin itself.
        if (i > 0) place(origin, l.button_left[i]);
        // If more than one button reports a click in a frame, the later one wins.
        if (toolbar_button(buttons[i].icon, tr(buttons[i].english), buttons[i].enabled, light))
            clicked = buttons[i].action;
    }
    place(origin, l.button_left[11]);
    if (theme_button(in.theme)) clicked = UserAction::SwitchTheme;
    return clicked;
}

void draw_toolbar(AppState& app, WindowHost& host) { carry_out(app, host, toolbar_row(toolbar_inputs(app))); }

}  // namespace ostrel
