#include "app/windows/small_windows.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

#include "app/core/address_rules.h"
#include "app/core/add_download.h"
#include "app/core/download_files.h"
#include "app/core/display_format.h"
#include "app/windows/windows.h"
#include "i18n/shaping.h"
#include "i18n/tr.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

constexpr float kWindowMargin = 8.0f;

constexpr ImGuiWindowFlags kMovableFlags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                                           ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;

// The room a floating window has: the main window's drawing area less a margin on each side.
ImVec2 room_in_main_window() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    return ImVec2(std::max(vp->WorkSize.x - 2.0f * kWindowMargin, 1.0f),
                  std::max(vp->WorkSize.y - 2.0f * kWindowMargin, 1.0f));
}

// While a window settles after opening (its size known only once its contents were laid out),
// it is centred again on the main window's drawing area and kept within it.
void keep_opening_window_inside(const ImGuiViewport* vp) {
    constexpr int kSettleFrames = 3;
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID since = ImGui::GetID("##opened_at");
    if (ImGui::IsWindowAppearing()) storage->SetInt(since, ImGui::GetFrameCount());
    if (ImGui::GetFrameCount() - storage->GetInt(since, 0) >= kSettleFrames) return;
    const ImVec2 size = ImGui::GetWindowSize();
    const auto place = [](float start, float length, float size) {
        return std::max(start + kWindowMargin, std::min(start + (length - size) * 0.5f, start + length - size));
    };
    ImGui::SetWindowPos(
        ImVec2(place(vp->WorkPos.x, vp->WorkSize.x, size.x), place(vp->WorkPos.y, vp->WorkSize.y, size.y)));
}

void properties_content(const Download& d, const Settings& settings) {
    const auto rows = properties_rows(d, settings);
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 cell_padding(7.0f, 3.0f);
    float label_width = 0.0f;
    for (const auto& row : rows) label_width = std::max(label_width, ImGui::CalcTextSize(row.first.c_str()).x);
    // The values wrap where the window would pass the main window's edge; cells are padded on
    // both sides.
    const float value_width = std::max(room_in_main_window().x - 2.0f * style.WindowPadding.x - label_width -
                                           4.0f * cell_padding.x - 2.0f * style.ScrollbarSize,
                                       80.0f);
    const auto measure = [](std::string_view line) {
        return ImGui::CalcTextSize(line.data(), line.data() + line.size()).x;
    };
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, cell_padding);
    if (ImGui::BeginTable("properties_grid", 2, ImGuiTableFlags_SizingFixedFit)) {
        for (const auto& [label, value] : rows) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(label.c_str());
            ImGui::TableNextColumn();
            for (const std::string& line : drawn_lines(value, value_width, measure))
                ImGui::TextUnformatted(line.c_str());
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

void add_url_content(std::string& address, bool focus, bool replaced, bool& ok, bool& cancel) {
    // add_url_field
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(tr("Address:").c_str());
    ImGui::SameLine();
    ImGui::SetNextItemWidth(420.0f);
    // A field being edited shows its own copy of the text: a new address put in it ends that
    // edit and drops the copy with its cursor, so the field shows the address now and takes it up
    // afresh (all of it selected, as when the window opens) when it has the keyboard again.
    if (replaced) forget_field_edit("##add_url_field");
    field_takes_keyboard("##add_url_field", focus);
    if (input_text_with_hint("##add_url_field", tr("https://").c_str(), address, ImGuiInputTextFlags_EnterReturnsTrue))
        ok = true;
    const ButtonRowResult b = button_row(tr("    OK    "), is_download_address(address), tr("Cancel"));
    ok = ok || b.first;
    cancel = b.second;
}

// 2 no answer, 1 yes, 0 no.
int delete_confirm_content(DeleteConfirm& confirm) {
    const std::string question = " Are you sure you want to delete " + std::to_string(confirm.ids.size()) +
                                 " selected download(s) from the list?";
    ImGui::TextUnformatted(question.c_str());
    ImGui::Checkbox("Also delete finished files from disk", &confirm.delete_files);
    // Yes and No; the default is Yes: the user asked for the deletion a moment ago.
    const ButtonRowResult b = button_row(tr("  Yes  "), true, tr("  No  "), /*default_button=*/0);
    if (b.first) return 1;
    if (b.second) return 0;
    return 2;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> properties_rows(const Download& d, const Settings& settings) {
    std::string queue = "No";
    if (d.in_queue) {
        queue = "Main download queue";
        for (const auto& q : settings.queues)
            if (q.id == d.queue_id) {
                queue = q.name;
                break;
            }
    }
    return {
        {"File name", d.file_name},
        {"Save To", d.save_dir.string()},
        {"URL", d.url},
        {"Category", std::string(enum_name(d.category))},
        {"Size", d.size ? format_size(*d.size) : "Unknown"},
        {"Downloaded", format_size(downloaded_bytes(d))},
        {"Resume capability", d.resumable ? "Yes" : "No"},
        {"Connections", std::to_string(d.connections)},
        {"Speed limit", d.speed_limit_kbps ? std::to_string(*d.speed_limit_kbps) + " KB/s" : "None"},
        {"In queue", queue},
        {"Last try", d.last_try},
        {"Description", d.description},
    };
}

void show_properties_window(AppState& app) {
    if (!app.properties_id) return;
    auto h = find_download(app, *app.properties_id);
    if (!h) {
        app.properties_id.reset();
        return;
    }
    Download d;
    {
        std::lock_guard lk(h->download_mutex);
        d = h->download.clone();
    }
    bool open = true;
    // It opens in the middle of the main window and never grows past its edges.
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + vp->WorkSize.y * 0.5f),
                            ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), room_in_main_window());
    if (begin_titled_window((tr("Properties") + "###properties").c_str(), &open, kMovableFlags)) {
        keep_opening_window_inside(vp);
        properties_content(d, app.settings);
        if (window_keys().escape) open = false;
    }
    ImGui::End();
    if (!open) app.properties_id.reset();
}

void show_add_url_window(AppState& app) {
    if (!app.add_url) return;
    bool ok = false, cancel = false;
    // Opened again while open, it comes to the front with the keyboard.
    if (app.add_url_focus) ImGui::SetNextWindowFocus();
    begin_centred_window(tr("Enter new address to download") + "###add_url");
    add_url_content(*app.add_url, std::exchange(app.add_url_focus, false), std::exchange(app.add_url_replaced, false),
                    ok, cancel);
    ImGui::End();
    if (ok && is_download_address(*app.add_url)) {
        const std::string text = std::move(*app.add_url);
        app.add_url.reset();
        open_add_dialog(app, text);
        if (app.add_dialog) app.add_dialog->by_user = true;
    } else if (cancel) {
        app.add_url.reset();
    }
}

void show_confirm_window(AppState& app) {
    if (!app.delete_confirm) return;
    begin_centred_window(tr("Confirm") + "###delete_confirm");
    const int answer = delete_confirm_content(*app.delete_confirm);
    ImGui::End();
    if (answer == 0) {
        app.delete_confirm.reset();
    } else if (answer == 1) {
        const DeleteConfirm confirm = std::move(*app.delete_confirm);
        app.delete_confirm.reset();
        apply_delete_confirm(app, confirm);
    }
}

void show_tell_a_friend_window(AppState& app) {
    if (!app.tell_a_friend_open) return;
    bool open = true;
    if (begin_titled_window((tr("Tell a Friend") + "###tell_a_friend").c_str(), &open, kMovableFlags)) {
        ImGui::TextUnformatted(kTellAFriendText);
        if (ImGui::Button(tr("Copy message").c_str())) ImGui::SetClipboardText(kTellAFriendText);
        if (window_keys().escape) open = false;
    }
    ImGui::End();
    app.tell_a_friend_open = open;
}

void show_about_window(AppState& app) {
    if (!app.about_open) return;
    bool open = true;
    if (begin_titled_window((tr("About") + "###about").c_str(), &open, kMovableFlags)) {
        const bool bold = app.fonts.bold != nullptr && ImGui::GetIO().Fonts->Fonts.contains(app.fonts.bold);
        if (bold) ImGui::PushFont(app.fonts.bold);
        ImGui::TextUnformatted(tr("Ostrel Download Manager").c_str());
        if (bold) ImGui::PopFont();
        ImGui::Separator();
        ImGui::TextUnformatted(tr("Version 0.1").c_str());
        // Cut into lines in reading order, so a Persian text starts on its first line.
        const auto measure = [](std::string_view line) {
            return ImGui::CalcTextSize(line.data(), line.data() + line.size()).x;
        };
        for (const std::string& line :
             tr_lines("Splits each file into parts and downloads them at the same time, with "
                      "pause and resume, categories, a queue, a scheduler and a speed limiter.",
                      460.0f, measure))
            ImGui::TextUnformatted(line.c_str());
        if (window_keys().escape) open = false;
    }
    ImGui::End();
    app.about_open = open;
}

}  // namespace ostrel
