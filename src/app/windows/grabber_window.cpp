/*
 * Draws the Grabber window and turns its choices into downloads. show_grabber_window first takes
 * any finished scan result, sizes the window, lets grabber_content draw the fields and the found
 * links, and then hands the frame's action and open flag to apply_grabber_result. grabber_content
 * only ticks links in app.grabber and records the button pressed in `action`. apply_grabber_result
 * moves that state out and resets it before adding anything, so any action closes the window in
 * the same frame.
 */
#include "app/windows/grabber_window.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <mutex>

#include "app/core/address_rules.h"
#include "app/core/add_download.h"
#include "app/core/text_util.h"
#include "app/windows/add_dialog_window.h"
#include "app/windows/windows.h"
#include "i18n/shaping.h"
#include "i18n/tr.h"
#include "model/rules.h"

namespace ostrel {

namespace {

constexpr ImU32 kErrorRed = IM_COL32(190, 40, 30, 255);

}  // namespace

void grabber_content(AppState& app, WindowHost& host, GrabberAction& action) {
    GrabberState& g = *app.grabber;

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(tr("Start page").c_str());
    ImGui::SameLine();
    ImGui::SetNextItemWidth(420.0f);
    // A page address typed at once goes into the field; Enter runs "Find files".
    field_takes_keyboard("##start_page");
    input_text_with_hint("##start_page", tr("https://").c_str(), g.start_page);
    const bool enter = window_keys().enter;
    ImGui::SameLine();
    ImGui::BeginDisabled(!grabber_can_scan(g));
    // Enter comes from window_keys and not from the button, so the second grabber_can_scan check
    // keeps Enter from scanning while the button is disabled.
    if ((ImGui::Button((tr("Find files") + "###find").c_str()) || enter) && grabber_can_scan(g)) start_grabber_scan(g);
    ImGui::EndDisabled();

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(tr("File types").c_str());
    ImGui::SameLine();
    ImGui::SetNextItemWidth(500.0f);
    input_text("##file_types", g.file_types);
    ImGui::TextDisabled("%s", tr("Type file extensions separated by space (e.g. avi mpg mpeg)").c_str());
    ImGui::Separator();

    if (g.scan_rx) {
        busy_spinner(host);
        ImGui::SameLine();
        ImGui::TextUnformatted(tr("Exploring the page...").c_str());
    }
    if (g.message) {
        ImGui::PushStyleColor(ImGuiCol_Text, kErrorRed);
        ImGui::TextWrapped("%s", g.message->c_str());
        ImGui::PopStyleColor();
    }
    // With no links found, nothing below is drawn, so neither action button can be pressed.
    if (g.found.empty()) return;

    const std::string count = std::to_string(g.found.size()) + " files found";
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(count.c_str());
    ImGui::SameLine();
    if (ImGui::Button((tr("Select all") + "###select_all").c_str()))
        for (auto& f : g.found) f.ticked = true;
    ImGui::SameLine();
    if (ImGui::Button((tr("Select none") + "###select_none").c_str()))
        for (auto& f : g.found) f.ticked = false;

    const float row_h = ImGui::GetFrameHeightWithSpacing();
    // For example, with row_h 27 and 5 links the list is 27*5+8 = 143 high. From 11 links (305) it
    // stops at 300 and scrolls.
    const float height = std::min(300.0f, row_h * static_cast<float>(g.found.size()) + 8.0f);
    if (ImGui::BeginChild("found_links", ImVec2(0.0f, height), false, ImGuiWindowFlags_NavFlattened)) {
        ImGuiListClipper clipper;
        // The clipper draws only the visible rows. PushID(i) keeps check boxes that show the same
        // file name apart.
        clipper.Begin(static_cast<int>(g.found.size()), row_h);
        while (clipper.Step())
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                auto& f = g.found[static_cast<std::size_t>(i)];
                ImGui::PushID(i);
                ImGui::Checkbox(drawn_text(file_name_in_address(f.link)).c_str(), &f.ticked);
                ImGui::SameLine();
                ImGui::TextDisabled("%s", f.link.c_str());
                ImGui::PopID();
            }
    }
    ImGui::EndChild();
    vertical_gap(6.0f);
    if (ImGui::Button((tr("Download selected now") + "###download_now").c_str())) action = GrabberAction::DownloadNow;
    ImGui::SameLine();
    if (ImGui::Button((tr("Add selected to queue") + "###add_to_queue").c_str())) action = GrabberAction::AddToQueue;
}

void apply_grabber_result(AppState& app, GrabberAction action, bool open) {
    if (!app.grabber) return;
    if (action == GrabberAction::None) {
        if (!open) app.grabber.reset();
        return;
    }
    // The state leaves app.grabber before the loop, so the window closes on an action even when no
    // link is ticked.
    GrabberState g = std::move(*app.grabber);
    app.grabber.reset();
    const std::string page(trim_unicode(g.start_page));
    std::vector<std::uint64_t> ids;
    for (const auto& f : g.found) {
        if (!f.ticked) continue;
        const std::string name = file_name_in_address(f.link);
        const Category category = category_from_name(name);
        // The name, its category and that category's folder all come from the link's address. The
        // trimmed start page goes into the text.
        auto h = add_download(app, f.link, name, category, category_dir(app.settings, category), "Grabbed from " + page,
                              std::nullopt);
        std::lock_guard lk(h->download_mutex);
        h->download.in_queue = true;
        ids.push_back(h->download.id);
    }
    if (action == GrabberAction::DownloadNow) {
        // "Download now" marks every configured queue as running, not just one.
        for (const auto& q : app.settings.queues) app.running_queues.insert(q.id);
    } else if (app.settings.queue_panel_on_batch && app.settings.queues.size() >= 2 && !ids.empty()) {
        app.queue_pick = QueuePickState{ids, 0};
    }
    // After either action the list shows queue 0.
    app.list_filter.kind = ListFilter::Queue;
    app.list_filter.queue_id = 0;
}

void show_grabber_window(AppState& app, WindowHost& host) {
    if (!app.grabber) return;
    const bool result_taken = poll_grabber_scan(app);
    bool open = true;
    GrabberAction action = GrabberAction::None;
    const std::string label = tr("Grabber") + "###grabber";
    // Width 640 and an automatic height apply only as the window appears; later the user's size
    // stays.
    ImGui::SetNextWindowSize(ImVec2(640.0f, 0.0f), ImGuiCond_Appearing);
    if (result_taken) {
        // The list has just changed: let the window fit its height to it once; the user's width stays.
        const ImGuiWindow* w = ImGui::FindWindowByName(label.c_str());
        // Before the window exists, the width falls back to 640.
        ImGui::SetNextWindowSize(ImVec2(w != nullptr ? w->Size.x : 640.0f, 0.0f), ImGuiCond_Always);
    }
    if (begin_titled_window(label.c_str(), &open, ImGuiWindowFlags_NoSavedSettings)) {
        grabber_content(app, host, action);
        // Escape only clears `open`. apply_grabber_result then closes the window when no action
        // was chosen this frame.
        if (window_keys().escape) open = false;
    }
    ImGui::End();
    // Runs after End, so the state is changed or dropped once the window's drawing is over.
    apply_grabber_result(app, action, open);
}

}  // namespace ostrel
