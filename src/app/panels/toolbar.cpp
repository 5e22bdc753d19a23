#include "app/panels/toolbar.h"

#include <imgui.h>
#include <imgui_internal.h>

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

void vertical_separator() {
    ImGui::SameLine();
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
}

bool button(ToolbarIcon icon, const char* english, bool enabled, bool light) {
    ImGui::SameLine();
    return toolbar_button(icon, tr(english), enabled, light);
}

}  // namespace

ToolbarInputs toolbar_inputs(const AppState& app) {
    ToolbarInputs in;
    in.has_selection = !app.selection.empty();
    for (const auto& h : app.downloads) {
        std::lock_guard lk(h->download_mutex);
        const DownloadStatus s = h->download.status;
        if (s == DownloadStatus::Connecting || s == DownloadStatus::Downloading) {
            in.any_running = true;
            break;
        }
    }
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
    c.add_url = toolbar_button(ToolbarIcon::Add, tr("Add URL"), true, light);
    c.resume = button(ToolbarIcon::Resume, "Resume", in.has_selection, light);
    c.stop = button(ToolbarIcon::Stop, "Stop", in.has_selection, light);
    c.stop_all = button(ToolbarIcon::StopAll, "Stop All", in.any_running, light);
    c.remove = button(ToolbarIcon::Delete, "Delete", in.has_selection, light);
    vertical_separator();
    c.options = button(ToolbarIcon::Options, "Options", true, light);
    c.scheduler = button(ToolbarIcon::Scheduler, "Scheduler", true, light);
    c.start_queue = button(ToolbarIcon::StartQueue, "Start Queue", !in.queue_running, light);
    c.stop_queue = button(ToolbarIcon::StopQueue, "Stop Queue", in.queue_running, light);
    vertical_separator();
    c.grabber = button(ToolbarIcon::Grabber, "Grabber", true, light);
    c.tell_a_friend = button(ToolbarIcon::TellAFriend, "Tell a Friend", true, light);
    // The rest of the row is laid out from the right: the theme button at the right end.
    ImGui::SameLine();
    const float right = ImGui::GetWindowContentRegionMax().x - kButtonWidth;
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
