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

constexpr float kButtonWidth = 66.0f;

// The buttons left of the theme button end where it begins: in a narrow window the last of
// them are left out (their commands stay in the menus), so the theme button stays inside.
struct RowRoom {
    float limit;  // the theme button's left edge, in window coordinates
    bool full = false;  // a button did not fit: nothing more goes on the left
    bool fits(float width) {
        ImGui::SameLine();
        full = full || ImGui::GetCursorPosX() + width > limit;
        return !full;
    }
};

void vertical_separator(RowRoom& room) {
    if (room.fits(kButtonWidth)) ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
}

bool button(RowRoom& room, ToolbarIcon icon, const char* english, bool enabled, bool light) {
    if (!room.fits(kButtonWidth)) return false;
    return toolbar_button(icon, tr(english), enabled, light);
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

ToolbarClicks toolbar_row(const ToolbarInputs& in) {
    ToolbarClicks c;
    const bool light = in.theme == Theme::Light;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2.0f, ImGui::GetStyle().ItemSpacing.y));
    const float right = std::max(ImGui::GetWindowContentRegionMax().x - kButtonWidth, kButtonWidth);
    RowRoom room{right - ImGui::GetStyle().ItemSpacing.x};
    c.add_url = toolbar_button(ToolbarIcon::Add, tr("Add URL"), true, light);
    c.resume = button(room, ToolbarIcon::Resume, "Resume", in.has_selection, light);
    c.stop = button(room, ToolbarIcon::Stop, "Stop", in.has_selection, light);
    c.stop_all = button(room, ToolbarIcon::StopAll, "Stop All", in.any_running, light);
    c.remove = button(room, ToolbarIcon::Delete, "Delete", in.has_selection, light);
    vertical_separator(room);
    c.options = button(room, ToolbarIcon::Options, "Options", true, light);
    c.scheduler = button(room, ToolbarIcon::Scheduler, "Scheduler", true, light);
    c.start_queue = button(room, ToolbarIcon::StartQueue, "Start Queue", !in.queue_running, light);
    c.stop_queue = button(room, ToolbarIcon::StopQueue, "Stop Queue", in.queue_running, light);
    vertical_separator(room);
    c.grabber = button(room, ToolbarIcon::Grabber, "Grabber", true, light);
    c.tell_a_friend = button(room, ToolbarIcon::TellAFriend, "Tell a Friend", true, light);
    // The rest of the row is laid out from the right: the theme button at the right end.
    ImGui::SameLine();
    if (right > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(right);
    c.theme = theme_button(in.theme);
    ImGui::PopStyleVar();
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
