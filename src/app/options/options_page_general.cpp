// Options pages General, Connection and Downloads.
#include <imgui.h>

#include <optional>

#include "app/options/options_pages.h"
#include "app/windows/windows.h"
#include "i18n/shaping.h"
#include "i18n/tr.h"

namespace ostrel {

using namespace options_ui;

// Turns the extension's last-seen time into a status line. A value of 0 means it has not been
// seen. A clock of 0 or below counts as 0, and a last-seen time in the future counts as 0 s ago.
// Under 600 s the extension is connected and the age is shown in seconds. From 600 s on it is not,
// and the age is shown in whole minutes rounded down: 725 s gives 12 min.
ExtensionStatus extension_status(std::uint64_t last_seen, std::int64_t now_seconds) {
    if (last_seen == 0) return {"Browser extension: not seen yet since the program started", false};
    const std::uint64_t now = now_seconds > 0 ? static_cast<std::uint64_t>(now_seconds) : 0;
    const std::uint64_t elapsed = now > last_seen ? now - last_seen : 0;
    if (elapsed < 600) return {"Browser extension: connected (last seen " + std::to_string(elapsed) + " s ago)", true};
    return {"Browser extension: last seen " + std::to_string(elapsed / 60) + " min ago", false};
}

// Only counts above 8 get a warning, which from the combo means 16, 24 and 32. An empty view means
// no warning, and the caller then shows nothing.
std::string_view connections_warning(std::uint32_t connections) {
    if (connections > 8)
        return "Use many connections with care: some servers limit or block clients that open too many.";
    return {};
}

namespace {


// A combo box over a list of (face text, value); the entry equal to the value is selected.
template <class T>
void combo(const char* id, const std::string& face, T& value, std::initializer_list<std::pair<std::string, T>> items,
           float width = 0.0f) {
    // A width of 0 or less keeps ImGui's default item width.
    if (width > 0) ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo(id, face.c_str())) {
        for (const auto& [name, v] : items) {
            // Selection is by equality, so a value that equals none of the items shows its face
            // with no entry marked.
            if (ImGui::Selectable(name.c_str(), value == v)) value = v;
        }
        ImGui::EndCombo();
    }
}

void language_row(Settings& s) {
    row_label("Language");
    ImGui::SameLine();
    // The Persian name goes through shape_persian and is used both as the face and as the list
    // entry.
    const std::string persian = shape_persian("فارسی");
    const std::string face = s.language == Language::English ? std::string("English") : persian;
    combo<Language>("##language", face, s.language, {{"English", Language::English}, {persian, Language::Persian}},
                    160);
}

void block_key_row(Settings& s) {
    row_label("Hold this key while clicking a link to let the browser download it:");
    ImGui::SameLine();
    static constexpr const char* kNames[] = {"Alt", "Ctrl", "Shift", "None"};
    // The enum's underlying value indexes kNames for the face; a value of 4 or more gets an empty
    // face.
    const auto i = static_cast<std::size_t>(s.block_key);
    combo<BlockKey>(
        "##block_key", i < 4 ? kNames[i] : "", s.block_key,
        {{"Alt", BlockKey::Alt}, {"Ctrl", BlockKey::Ctrl}, {"Shift", BlockKey::Shift}, {"None", BlockKey::Off}}, 100);
}

void browser_integration_page(Settings& s, const OptionsServices& services) {
    strong_label("Browser integration", services);
    // A missing service counts as 0, and a last-seen time of 0 is reported as not seen yet.
    const std::uint64_t seen = services.extension_last_seen ? services.extension_last_seen() : 0;
    const std::int64_t now = services.now_seconds ? services.now_seconds() : 0;
    const ExtensionStatus status = extension_status(seen, now);
    if (status.connected)
        green_text(status.text);
    else
        orange_text(status.text);
    hint_line(kExtensionInstallHint, services);
    check("Take over downloads of the file types listed in the File Types tab", s.ext_intercept);
    check("Show the \"Download this video\" button on videos", s.ext_video_button);
    block_key_row(s);
}

void max_connections_row(Settings& s) {
    row_label("Default max. conn. number");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(80);
    // The face shows the current count even when it is not one of the listed choices.
    if (ImGui::BeginCombo("##conns", std::to_string(s.connections).c_str())) {
        for (std::uint32_t n : {1u, 2u, 4u, 8u, 16u, 24u, 32u}) {
            if (ImGui::Selectable(std::to_string(n).c_str(), s.connections == n)) s.connections = n;
        }
        ImGui::EndCombo();
    }
}

void server_limit_rows(Settings& s, std::optional<std::size_t>& row_to_delete) {
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(5.0f, 2.0f));
    if (ImGui::BeginTable("server_limits", 3, ImGuiTableFlags_SizingFixedFit)) {
        const std::string hint = tr("server or *.example.com");
        // The result of editable_rows goes to row_to_delete, which the caller hands to remove_row
        // after this table is closed.
        row_to_delete = editable_rows(s.server_limits.size(), [&](std::size_t i) {
            ServerLimit& limit = s.server_limits[i];
            ImGui::TableNextColumn();
            ImGui::SetNextItemWidth(260);
            input_text_with_hint("##host", hint.c_str(), limit.host);
            ImGui::TableNextColumn();
            drag_u32("##conns", limit.connections, 0.25f, kServerConnectionsRange, 80);
        });
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

}  // namespace

void options_general_page(Settings& s, const OptionsServices& services) {
    check("Automatically start downloading of URLs placed to clipboard", s.watch_clipboard);
    hint_line("Copied links to known file types open the Download File Info dialog.", services);
    space(6);
    check("Run Ostrel Download Manager when I log in", s.run_on_startup);
    language_row(s);
    space(10);
    FrameGroup frame(6, 6, false);
    browser_integration_page(s, services);
}

void options_connection_page(Settings& s, const OptionsServices& services) {
    max_connections_row(s);
    if (const auto warning = connections_warning(s.connections); !warning.empty()) orange_text(warning);

    row_label("Speed limit for all downloads together (0 = no limit)");
    ImGui::SameLine();
    drag_u32("##speed_limit", s.global_speed_limit_kbps, 10.0f, kSpeedLimitRange, 110);
    ImGui::SameLine();
    text("KBytes/sec");
    space(8);

    check("Limit downloads", s.quota.enabled);
    // The quota fields are greyed out while the limit is off but keep their values.
    ImGui::BeginDisabled(!s.quota.enabled);
    row_label("Stop after more than");
    ImGui::SameLine();
    drag_u64("##quota_mb", s.quota.megabytes, 0.25f, kQuotaMegabytesRange, 110);
    ImGui::SameLine();
    text("MB in each");
    ImGui::SameLine();
    drag_u64("##quota_hours", s.quota.hours, 0.25f, kQuotaHoursRange, 70);
    ImGui::SameLine();
    text("hour(s)");
    ImGui::EndDisabled();
    space(8);

    strong_label("Exceptions (max. connections for specific servers)", services);
    std::optional<std::size_t> row_to_delete;
    server_limit_rows(s, row_to_delete);
    remove_row(s.server_limits, row_to_delete);
    // A new exception starts with an empty host and 8 connections.
    if (ImGui::Button(label("New").c_str())) s.server_limits.push_back(ServerLimit{"", 8});

    row_label("Files downloaded at the same time in the queue");
    ImGui::SameLine();
    drag_u32("##max_at_once", s.max_at_once, 0.25f, kMaxAtOnceRange, 70);
}

void options_downloads_page(Settings& s, const OptionsServices& services) {
    check("Show the \"Download File Info\" window when a download starts", s.show_start_dialog);
    // The queue-only option is greyed out while the info window is set to appear at start, but its
    // value is kept.
    ImGui::BeginDisabled(s.show_start_dialog);
    ImGui::Indent();
    // Gives this checkbox an ID scope of its own within the window.
    ImGui::PushID("q_only");
    check("Do not start the download, only add the file to the queue", s.add_to_queue_only);
    ImGui::PopID();
    ImGui::Unindent();
    ImGui::EndDisabled();
    check("Show the \"Download complete\" window", s.show_complete_dialog);
    hint_line("These settings do not apply to the scheduler.", services);
    space(8);

    row_label("If the address is already in the list:");
    ImGui::SameLine();
    static constexpr const char* kPolicies[] = {"Show a warning in the info window", "Download again with a new name",
                                                "Do not add it, select the existing one"};
    const auto policy = static_cast<std::size_t>(s.duplicate_action);
    // The enum's underlying value indexes kPolicies for the face, and a value of 3 or more shows
    // an empty face. The list entries pass through tr.
    combo<DuplicateAction>("##dup", policy < 3 ? kPolicies[policy] : "", s.duplicate_action,
                           {{tr(kPolicies[0]), DuplicateAction::Ask},
                            {tr(kPolicies[1]), DuplicateAction::AutoRename},
                            {tr(kPolicies[2]), DuplicateAction::Skip}},
                           320);
    space(8);

    text("User-Agent for downloads (empty = default):");
    ImGui::SetNextItemWidth(520);
    const std::string ua_hint = tr("Mozilla/5.0 (Windows NT 10.0; Win64; x64) ...");
    input_text_with_hint("##user_agent", ua_hint.c_str(), s.user_agent);
    space(8);

    // These two checkboxes are not greyed out by any other setting.
    check("Ask which queue to use after \"Download Later\"", s.queue_panel_on_later);
    check("Ask which queue to use when adding a group of files", s.queue_panel_on_batch);
}

}  // namespace ostrel
