#include "app/options/options_window.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <set>

#include "app/core/desktop.h"
#include "app/core/persistence.h"
#include "app/core/process_settings.h"
#include "app/windows/windows.h"
#include "i18n/shaping.h"
#include "i18n/tr.h"

namespace ostrel {

using namespace options_ui;

bool options_tab_row(std::uint8_t& page) {
    bool changed = false;
    // 14 points between the tabs, less in a narrow window (a small main window), so the row
    // stays whole as long as it can.
    constexpr float kFramePad = 8.0f;
    float texts = 0.0f;
    for (std::size_t i = 0; i < kOptionsPageCount; ++i)
        texts += ImGui::CalcTextSize(tr(kOptionsPageLabels[i]).c_str()).x;
    const float room = ImGui::GetContentRegionAvail().x - 2 * kFramePad - texts;
    const float gap = std::clamp(std::floor(room / static_cast<float>(kOptionsPageCount - 1)), 4.0f, 14.0f);
    FrameGroup frame(kFramePad, 4, false);
    for (std::size_t i = 0; i < kOptionsPageCount; ++i) {
        if (i > 0) ImGui::SameLine(0.0f, gap);
        const std::string text = tr(kOptionsPageLabels[i]);
        const std::string id = text + "###page" + std::to_string(i);
        if (ImGui::Selectable(id.c_str(), page == i, 0, ImGui::CalcTextSize(text.c_str()))) {
            changed = page != i;
            page = static_cast<std::uint8_t>(i);
        }
    }
    return changed;
}

void options_buttons(std::uint8_t& result) {
    const WindowKeys keys = window_keys();
    if (ImGui::Button(label("    OK    ").c_str()) || keys.enter) result = kOptionsOk;
    ImGui::SameLine();
    if (ImGui::Button(label("Cancel").c_str()) || keys.escape) result = kOptionsCancel;
}

namespace {
// The window's height: the tallest page (Proxy with its manual settings) with the tab row and
// the buttons. It is set once when the window opens, so changing pages never moves it; a page
// taller than its body (many password rows, a small main window) scrolls inside the body.
constexpr float kOptionsHeight = 470.0f;
constexpr float kOptionsWidth = 900.0f;
constexpr float kOptionsMargin = 10.0f;  // kept free around it in a small main window
}  // namespace

void options_content(OptionsDraft& draft, std::uint8_t& result, const OptionsServices& services) {
    options_tab_row(draft.page);
    space(4);
    // The page body takes what the buttons leave; only the body scrolls, so the tab row and
    // OK / Cancel stay where they are whatever the page holds.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float buttons = 8.0f + ImGui::GetFrameHeight() + 2 * style.ItemSpacing.y;
    const float body = std::max(ImGui::GetContentRegionAvail().y - buttons, 60.0f);
    ImGui::BeginChild("##page_body", ImVec2(0.0f, body), false,
                      ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NavFlattened);
    {
        constexpr float pad = 12.0f;
        const float width = ImGui::GetContentRegionAvail().x - 2 * pad;
        FrameGroup frame(pad, pad, true);
        ImGui::Dummy(ImVec2(width > 0 ? width : 0.0f, 0.0f));
        options_page_body(draft.settings, draft.page, services);
    }
    ImGui::EndChild();
    space(8);
    options_buttons(result);
}

void options_window(OptionsDraft& draft, std::uint8_t& result, bool& open, const OptionsServices& services) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // Never past the main window: a smaller one gets a window as wide and high as it less a
    // margin, whose body scrolls.
    const float most = std::max(viewport->Size.y - 2 * kOptionsMargin, 200.0f);
    const float widest = std::max(viewport->Size.x - 2 * kOptionsMargin, 200.0f);
    const float width = std::min(kOptionsWidth, widest);
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, std::min(200.0f, most)), ImVec2(widest, most));
    ImGui::SetNextWindowSize(ImVec2(width, std::min(kOptionsHeight, most)), ImGuiCond_Appearing);
    const std::string title = label("Options");
    if (begin_titled_window(title.c_str(), &open,
                            ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse))
        options_content(draft, result, services);
    ImGui::End();
}

void show_options_window(AppState& app) {
    if (!app.options_draft) return;
    OptionsDraft& draft = *app.options_draft;
    if (!draft.opened_category_dirs) draft.opened_category_dirs = draft.settings.category_dirs;
    std::uint8_t result = kOptionsNoAnswer;
    bool open = true;
    options_window(draft, result, open, OptionsServices::system(app));
    apply_options_answer(app, result, open);
}

void apply_options_answer(AppState& app, std::uint8_t result, bool open) {
    if (result == kOptionsNoAnswer && !open) result = kOptionsCancel;
    if (result == kOptionsCancel) app.options_draft.reset();
    if (result == kOptionsOk) accept_options(app);
}

Settings merge_option_fields(const Settings& live, const Settings& draft,
                             const std::map<std::string, std::filesystem::path>& opened_dirs) {
    Settings s = live;
    // General
    s.watch_clipboard = draft.watch_clipboard;
    s.run_on_startup = draft.run_on_startup;
    s.language = draft.language;
    s.ext_intercept = draft.ext_intercept;
    s.ext_video_button = draft.ext_video_button;
    s.block_key = draft.block_key;
    // Connection
    s.connections = draft.connections;
    s.global_speed_limit_kbps = draft.global_speed_limit_kbps;
    s.quota = draft.quota;
    s.server_limits = draft.server_limits;
    s.max_at_once = draft.max_at_once;
    // Downloads
    s.show_start_dialog = draft.show_start_dialog;
    s.add_to_queue_only = draft.add_to_queue_only;
    s.show_complete_dialog = draft.show_complete_dialog;
    s.duplicate_action = draft.duplicate_action;
    s.user_agent = draft.user_agent;
    s.queue_panel_on_later = draft.queue_panel_on_later;
    s.queue_panel_on_batch = draft.queue_panel_on_batch;
    // Save To: a category folder goes back only when the page changed it.
    s.base_dir = draft.base_dir;
    s.temp_dir = draft.temp_dir;
    s.use_server_date = draft.use_server_date;
    s.remember_last_dir = draft.remember_last_dir;
    std::set<std::string> names;
    for (const auto& [name, dir] : draft.category_dirs) names.insert(name);
    for (const auto& [name, dir] : opened_dirs) names.insert(name);
    for (const auto& name : names) {
        const auto now = draft.category_dirs.find(name);
        const auto before = opened_dirs.find(name);
        const bool in_now = now != draft.category_dirs.end(), in_before = before != opened_dirs.end();
        if (in_now && (!in_before || before->second != now->second))
            s.category_dirs[name] = now->second;
        else if (!in_now && in_before)
            s.category_dirs.erase(name);
    }
    // File Types
    s.auto_extensions = draft.auto_extensions;
    s.excluded_sites = draft.excluded_sites;
    // Proxy
    s.proxy = draft.proxy;
    // Sounds
    s.sounds = draft.sounds;
    // Password Sites
    s.credentials = draft.credentials;
    // Antivirus
    s.antivirus_enabled = draft.antivirus_enabled;
    s.antivirus_cmd = draft.antivirus_cmd;
    s.antivirus_extensions = draft.antivirus_extensions;
    return s;
}

void accept_options(AppState& app) {
    if (!app.options_draft) return;
    OptionsDraft draft = std::move(*app.options_draft);
    app.options_draft.reset();
    const auto opened = draft.opened_category_dirs.value_or(draft.settings.category_dirs);
    Settings next = merge_option_fields(app.settings, draft.settings, opened);
    // Run at log-in follows the box on every OK; a failure leaves the entry as it was and is told.
    if (auto set = set_run_at_login(next.run_on_startup); !set)
        app.info_message = drawn_text(tr_text("Run at log-in could not be changed") + ": " + set.error());
    apply_process_settings(next);
    app.settings = std::move(next);
    request_save(app);
}

}  // namespace ostrel
