#include "app/panels/toolbar.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <mutex>

#include "app/core/add_download.h"
#include "app/core/queue_ops.h"
#include "app/paint/painters.h"
#include "app/paint/theme_visuals.h"
#include "app/panels/menu_bar.h"
#include "app/panels/panels.h"
#include "i18n/tr.h"

namespace ostrel {

namespace {

constexpr float kGap = 2.0f;        // between two buttons
constexpr float kThemeGap = 12.0f;  // at least, before the theme button

// Puts the next item at `x` of the row that starts at `origin`.
void place(float origin, float x) {
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::SetCursorPosX(origin + x);
}

}  // namespace

ToolbarInputs toolbar_inputs(AppState& app) {
    ToolbarInputs in;
    in.has_selection = !app.selection.empty();
    in.any_running = list_figures(current_list_index(app)).running != 0;
    in.queue_running = app.running_queues.contains(shown_queue(app));
    in.theme = app.settings.theme;
    return in;
}

std::string theme_button_caption(Theme shown) { return tr(shown == Theme::Dark ? "Light" : "Dark"); }

bool theme_button(Theme shown) {
    return toolbar_button(ToolbarIcon::Theme, theme_button_caption(shown), true, shown == Theme::Light);
}

ToolbarLayout toolbar_layout(float content_width) {
    ToolbarLayout l;
    float x = 0.0f;
    std::size_t button = 0, separator = 0;
    for (const bool line : {false, false, false, false, false, true, false, false, false, false, true, false, false}) {
        if (line) {
            l.separator_x[separator++] = x;
            x += 1.0f + kGap;  // the line and a gap
            continue;
        }
        l.button_left[button++] = x;
        x += kToolbarButtonWidth + kGap;
    }
    const float after_buttons = x - kGap + kThemeGap;
    l.button_left[11] = std::max(content_width - kToolbarButtonWidth, after_buttons);
    l.row_width = l.button_left[11] + kToolbarButtonWidth;
    return l;
}

ToolbarClicks toolbar_row(const ToolbarInputs& in) {
    ToolbarClicks c;
    const bool light = in.theme == Theme::Light;
    const float content_width = ImGui::GetWindowContentRegionMax().x - ImGui::GetWindowContentRegionMin().x;
    const ToolbarLayout l = toolbar_layout(content_width);
    const float origin = ImGui::GetCursorPosX();
    struct Button {
        ToolbarIcon icon;
        const char* english;
        bool enabled;
        bool* clicked;
    };
    const Button buttons[] = {
        {ToolbarIcon::Add, "Add URL", true, &c.add_url},
        {ToolbarIcon::Resume, "Resume", in.has_selection, &c.resume},
        {ToolbarIcon::Stop, "Stop", in.has_selection, &c.stop},
        {ToolbarIcon::StopAll, "Stop All", in.any_running, &c.stop_all},
        {ToolbarIcon::Delete, "Delete", in.has_selection, &c.remove},
        {ToolbarIcon::Options, "Options", true, &c.options},
        {ToolbarIcon::Scheduler, "Scheduler", true, &c.scheduler},
        {ToolbarIcon::StartQueue, "Start Queue", !in.queue_running, &c.start_queue},
        {ToolbarIcon::StopQueue, "Stop Queue", in.queue_running, &c.stop_queue},
        {ToolbarIcon::Grabber, "Grabber", true, &c.grabber},
        {ToolbarIcon::TellAFriend, "Tell a Friend", true, &c.tell_a_friend},
    };
    for (std::size_t i = 0; i < std::size(buttons); ++i) {
        if (i == 5 || i == 9) {
            place(origin, l.separator_x[i == 5 ? 0 : 1]);
            ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
        }
        if (i > 0) place(origin, l.button_left[i]);
        *buttons[i].clicked = toolbar_button(buttons[i].icon, tr(buttons[i].english), buttons[i].enabled, light);
    }
    place(origin, l.button_left[11]);
    c.theme = theme_button(in.theme);
    return c;
}

void switch_theme(AppState& app) {
    app.settings.theme = app.settings.theme == Theme::Dark ? Theme::Light : Theme::Dark;
    if (ImGui::GetCurrentContext() != nullptr) theme_visuals(app.settings.theme, ImGui::GetStyle());
}

void apply_toolbar(AppState& app, WindowHost& host, const ToolbarClicks& c) {
    const std::uint32_t q = shown_queue(app);
    if (c.add_url) add_url_from_clipboard(app, host);
    if (c.resume) resume_selected(app);
    if (c.stop) stop_selected(app);
    if (c.stop_all) stop_all_downloads(app);
    if (c.remove) confirm_remove_selected(app);
    if (c.options) open_options(app);
    if (c.scheduler) open_scheduler(app);
    if (c.start_queue) app.running_queues.insert(q);
    if (c.stop_queue) stop_queue(app, q);
    if (c.grabber) open_grabber(app);
    if (c.tell_a_friend) app.tell_a_friend_open = true;
    if (c.theme) switch_theme(app);
}

void draw_toolbar(AppState& app, WindowHost& host) {
    const ToolbarClicks clicks = toolbar_row(toolbar_inputs(app));
    apply_toolbar(app, host, clicks);
}

}  // namespace ostrel
