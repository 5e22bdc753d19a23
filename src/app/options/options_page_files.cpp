// Options pages Save To, File Types and Proxy.
#include <imgui.h>
#include <imgui_internal.h>

#include "app/options/options_pages.h"
#include "app/windows/windows.h"
#include "i18n/tr.h"
#include "model/rules.h"

namespace ostrel {

using namespace options_ui;

// Returns the category's folder as category_dir gives it, in text form for the input field.
std::string category_folder_text(const Settings& s, Category c) { return category_dir(s, c).string(); }

// Stores the folder under the category's enum name, replacing any earlier entry. An empty string
// is stored as an empty path, not removed.
void set_category_folder(Settings& s, Category c, const std::string& folder) {
    s.category_dirs[std::string(enum_name(c))] = std::filesystem::path(folder);
}

namespace {


// A "..." button that opens the folder picker at `start`; the folder chosen for this button
// arrives in a later frame (the window keeps drawing while the picker is open).
std::optional<std::string> browse_button(const char* id, const std::string& start, const OptionsServices& services,
                                         const char* hover = nullptr) {
    const bool clicked = ImGui::Button(id);
    if (hover && ImGui::IsItemHovered()) {
        const std::string t = tr(hover);
        ImGui::SetTooltip("%s", t.c_str());
    }
    // The key tells the buttons apart, also the rows of the category table (pushed ids).
    const std::string key = std::to_string(ImGui::GetCurrentContext()->LastItemData.ID);
    // The click only starts the picker. On every frame, clicked or not, take_folder is asked with
    // the same key, and whatever it returns is what the caller applies.
    if (clicked && services.ask_folder) services.ask_folder(key, start);
    // Without take_folder no choice can ever arrive: the button can still open the picker but
    // changes nothing.
    if (!services.take_folder) return std::nullopt;
    return services.take_folder(key);
}

void base_dir_row(Settings& s, const OptionsServices& services) {
    row_label("Main download folder");
    ImGui::SameLine();
    // The field edits a string copy of the path, and the path is rebuilt only on a frame where the
    // field reported a change.
    std::string folder = s.base_dir.string();
    ImGui::SetNextItemWidth(600);
    if (input_text("##base_dir", folder)) s.base_dir = std::filesystem::path(folder);
    ImGui::SameLine();
    if (auto chosen = browse_button("...###base_dir_pick", s.base_dir.string(), services))
        s.base_dir = std::filesystem::path(*chosen);
}

void temp_dir_row(Settings& s, const OptionsServices& services) {
    row_label("Temporary folder for unfinished files");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(360);
    const std::string hint = tr("empty = next to the final file");
    input_text_with_hint("##temp_dir", hint.c_str(), s.temp_dir);
    ImGui::SameLine();
    // temp_dir is kept as a string, so an empty value (the case the hint describes) is stored as
    // it is and is also the picker's start.
    if (auto chosen = browse_button("...###temp_dir_pick", s.temp_dir, services)) s.temp_dir = *chosen;
}

void category_folders_grid(Settings& s, const OptionsServices& services) {
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(3.0f, 2.0f));
    if (ImGui::BeginTable("category_folders", 4,
                          ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoHostExtendX)) {
        ImGui::TableNextRow();
        for (const char* title : {"Category", "Folder", "", "File types"}) {
            ImGui::TableNextColumn();
            if (*title) strong_label(title, services);
        }
        // One row per entry of category_extensions, in its order. Pushing the category as an ID
        // lets every row reuse the same ##folder and ###pick IDs.
        for (const auto& [category, list] : category_extensions) {
            ImGui::PushID(static_cast<int>(category));
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            row_label(enum_name(category));
            ImGui::TableNextColumn();
            std::string folder = category_folder_text(s, category);
            ImGui::SetNextItemWidth(360);
            if (input_text("##folder", folder)) set_category_folder(s, category, folder);
            ImGui::TableNextColumn();
            // The picker starts from the folder as stored in `s`, including any edit made in the
            // field on this frame.
            if (auto chosen = browse_button("...###pick", category_folder_text(s, category), services, "Browse folder"))
                set_category_folder(s, category, *chosen);
            ImGui::TableNextColumn();
            if (services.fonts.small) ImGui::PushFont(services.fonts.small);
            // The extension list is drawn from data() to data()+size(), so it does not need to end
            // with a null.
            ImGui::TextUnformatted(list.data(), list.data() + list.size());
            if (services.fonts.small) ImGui::PopFont();
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

void category_folders_wrapper(Settings& s, const OptionsServices& services) {
    // Full width, as high as the grid (measured in the previous frame; before that, its header
    // and rows as the grid lays them out), scrolling sideways.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID height_key = ImGui::GetID("category_folders_height");
    // A row is one frame height plus twice the 2-pixel vertical cell padding set in
    // category_folders_grid. With 7 categories, for example, the first guess is 8 rows: 7 rows
    // plus the header.
    const float row = ImGui::GetFrameHeight() + 2 * 2.0f;  // a field row with the grid's cell padding
    const float first_guess = static_cast<float>(std::size(category_extensions) + 1) * row;
    // Once a frame has measured the grid, the stored height, keyed in this window's ID scope,
    // replaces the guess.
    const float height = storage->GetFloat(height_key, first_guess);
    ImGui::BeginChild("category_folders_area", ImVec2(0.0f, height), false,
                      ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NavFlattened);
    category_folders_grid(s, services);
    // The content height is the cursor's Y after the table, minus the item spacing ImGui adds
    // after the last item.
    const float content = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y;
    // When the grid is wider than the area, a horizontal scrollbar takes room at the bottom. Its
    // size is added so the last row stays visible.
    const float scrollbar = ImGui::GetScrollMaxX() > 0 ? ImGui::GetStyle().ScrollbarSize : 0.0f;
    ImGui::EndChild();
    // The measured height is stored only when it differs and is used from the next frame on. A
    // first guess that is one row short, for example, is corrected one frame later and then stays
    // put.
    if (content + scrollbar != height) storage->SetFloat(height_key, content + scrollbar);
}

void pac_section(Settings& s) {
    // The script field stays visible but greyed out unless PAC mode is chosen, and its text is
    // kept.
    ImGui::BeginDisabled(s.proxy.mode != ProxyMode::Pac);
    ImGui::Indent();
    row_label("Script address");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(420);
    const std::string hint = tr("http://proxy.example.com/proxy.pac");
    input_text_with_hint("##pac_url", hint.c_str(), s.proxy.pac_url);
    ImGui::Unindent();
    ImGui::EndDisabled();
}

void proxy_manual_fields(Settings& s) {
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(5.0f, 3.0f));
    if (ImGui::BeginTable("proxy_fields", 2, ImGuiTableFlags_SizingFixedFit)) {
        // Starts a row, writes the label in the first column and leaves the cursor in the second
        // column for the field that follows.
        auto row = [](std::string_view name) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            row_label(name);
            ImGui::TableNextColumn();
        };
        row("Proxy");
        ImGui::SetNextItemWidth(260);
        const std::string host_hint = tr("host");
        input_text_with_hint("##host", host_hint.c_str(), s.proxy.host);
        row("Port");
        ImGui::SetNextItemWidth(80);
        // The port is kept as text, not a number; 8080 is only the grey hint shown while the field
        // is empty.
        input_text_with_hint("##port", "8080", s.proxy.port);
        row("User name");
        ImGui::SetNextItemWidth(260);
        input_text("##user", s.proxy.user);
        row("Password");
        ImGui::SetNextItemWidth(260);
        input_text("##password", s.proxy.password, ImGuiInputTextFlags_Password);
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

void proxy_type_section(Settings& s, const OptionsServices& services) {
    ImGui::BeginDisabled(s.proxy.mode != ProxyMode::Manual);
    ImGui::Indent();
    row_label("Type");
    ImGui::SameLine();
    // Two selectables sized to their text act as a switch: clicking the current one just sets the
    // same kind again.
    if (ImGui::Selectable("HTTP", s.proxy.kind == ProxyKind::Http, 0, ImGui::CalcTextSize("HTTP")))
        s.proxy.kind = ProxyKind::Http;
    ImGui::SameLine();
    if (ImGui::Selectable("SOCKS5", s.proxy.kind == ProxyKind::Socks5, 0, ImGui::CalcTextSize("SOCKS5")))
        s.proxy.kind = ProxyKind::Socks5;
    proxy_manual_fields(s);
    // When system_proxy is missing or finds nothing, host and port keep what they had. Kind, user
    // name and password are never changed here.
    if (ImGui::Button(label("Get from system").c_str()) && services.system_proxy) {
        if (auto found = services.system_proxy()) {
            s.proxy.host = found->first;
            s.proxy.port = found->second;
        }
    }
    hint_line("The password is kept only while the program runs; it is not saved to disk.", services);
    ImGui::Unindent();
    ImGui::EndDisabled();
}

// A radio is on when the stored mode equals its own. All four radios share s.proxy.mode, so
// choosing one turns the others off.
void proxy_radio(std::string_view english, Settings& s, ProxyMode mode) {
    if (ImGui::RadioButton(label(english).c_str(), s.proxy.mode == mode)) s.proxy.mode = mode;
}

}  // namespace

void options_save_to_page(Settings& s, const OptionsServices& services) {
    base_dir_row(s, services);
    space(4);
    temp_dir_row(s, services);
    check("Give the file the date reported by the server", s.use_server_date);
    check("Remember the last folder chosen for each category", s.remember_last_dir);
    space(4);
    category_folders_wrapper(s, services);
}

void options_file_types_page(Settings& s, const OptionsServices& services) {
    (void)services;
    const float width = ImGui::GetContentRegionAvail().x;
    const float line = ImGui::GetTextLineHeight();
    const float pad = ImGui::GetStyle().FramePadding.y * 2;
    text("Start downloading automatically files with these extensions (separated by spaces):");
    // Box heights are counted in text lines plus frame padding: four lines for extensions and
    // three for sites.
    input_text_multiline("##auto_extensions", s.auto_extensions, ImVec2(width, line * 4 + pad));
    if (ImGui::Button(label("Default settings").c_str())) s.auto_extensions = default_auto_extensions();
    space(8);
    text("Do not start downloading automatically from these sites (separated by spaces, * allowed):");
    input_text_multiline("##excluded_sites", s.excluded_sites, ImVec2(width, line * 3 + pad));
    // The ### suffix gives this button its own ID, so it does not clash with the other Default
    // settings button on this page.
    if (ImGui::Button((tr("Default settings") + "###Default sites").c_str()))
        s.excluded_sites = default_excluded_sites();
    if (ImGui::IsItemHovered()) {
        const std::string t = tr("Restore the default site list");
        ImGui::SetTooltip("%s", t.c_str());
    }
}

void options_proxy_page(Settings& s, const OptionsServices& services) {
    proxy_radio("Do not use a proxy", s, ProxyMode::None);
    proxy_radio("Use the system proxy settings", s, ProxyMode::System);
    proxy_radio("Use an automatic configuration script (PAC)", s, ProxyMode::Pac);
    pac_section(s);
    proxy_radio("Manual proxy settings", s, ProxyMode::Manual);
    proxy_type_section(s, services);
}

}  // namespace ostrel
