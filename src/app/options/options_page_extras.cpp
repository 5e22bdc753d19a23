// Options pages Sounds, Password Sites and Antivirus.
#include <imgui.h>

#include "app/options/options_pages.h"
#include "app/windows/windows.h"
#include "i18n/tr.h"

namespace ostrel {

using namespace options_ui;

namespace {


void sound_rows(Settings& s, const OptionsServices& services) {
    struct Row {
        const char* name;  // shown in English in both languages
        SoundSetting* sound;
    };
    // Each row points at its own SoundSetting, so the loop edits the settings in place. The
    // English name also serves as the ID pushed for the row, which keeps the four rows' ##path
    // fields and Play buttons apart.
    const Row rows[] = {
        {"A download is complete", &s.sounds.complete},
        {"A download failed", &s.sounds.failed},
        {"The scheduler started", &s.sounds.scheduler_start},
        {"The scheduler stopped", &s.sounds.scheduler_stop},
    };
    const std::string hint = tr("empty = system beep, or a .wav file");
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(5.0f, 3.0f));
    if (ImGui::BeginTable("sounds", 4, ImGuiTableFlags_SizingFixedFit)) {
        for (const Row& row : rows) {
            ImGui::PushID(row.name);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::Checkbox(row.name, &row.sound->enabled);
            ImGui::TableNextColumn();
            ImGui::SetNextItemWidth(300);
            input_text_with_hint("##path", hint.c_str(), row.sound->path);
            ImGui::TableNextColumn();
            if (ImGui::Button(label("Play").c_str()) && services.play_sound) services.play_sound(row.sound->path);
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

// Draws a header row and then one row per credential through editable_rows. Its result is stored
// in row_to_delete, and the caller hands that to remove_row only after this table is closed, so
// s.credentials changes size only when none of its rows is being drawn.
void credential_rows(Settings& s, const OptionsServices& services, std::optional<std::size_t>& row_to_delete) {
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(5.0f, 3.0f));
    if (ImGui::BeginTable("credentials", 4, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableNextRow();
        // The empty fourth title leaves the header cell of the last column blank, since
        // strong_label is skipped for it.
        for (const char* title : {"Site / path", "User name", "Password", ""}) {
            ImGui::TableNextColumn();
            if (*title) strong_label(title, services);
        }
        const std::string hint = tr("http://192.168.1.1/");
        row_to_delete = editable_rows(s.credentials.size(), [&](std::size_t i) {
            Credential& c = s.credentials[i];
            ImGui::TableNextColumn();
            ImGui::SetNextItemWidth(280);
            input_text_with_hint("##pattern", hint.c_str(), c.pattern);
            ImGui::TableNextColumn();
            ImGui::SetNextItemWidth(140);
            input_text("##user", c.user);
            ImGui::TableNextColumn();
            ImGui::SetNextItemWidth(140);
            // A typed password replaces a saved one that could not be read.
            if (input_text("##password", c.password, ImGuiInputTextFlags_Password)) c.pass_enc_undecryptable = false;
        });
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

}  // namespace

void options_sounds_page(Settings& s, const OptionsServices& services) {
    text("Play a sound when:");
    sound_rows(s, services);
}

// The removal runs after every row has been drawn. New appends an empty Credential, which is drawn
// as a row from the next frame on.
void options_password_sites_page(Settings& s, const OptionsServices& services) {
    text("Sites that need a user name and password to download:");
    std::optional<std::size_t> row_to_delete;
    credential_rows(s, services, row_to_delete);
    remove_row(s.credentials, row_to_delete);
    if (ImGui::Button(label("New...").c_str())) s.credentials.push_back(Credential{});
    hint_line("Passwords are encrypted with a key kept in your user folder.", services);
}

// Every control below the checkbox is greyed out while scanning is off but keeps its value, so
// turning scanning back on restores the command and the extension list.
void options_antivirus_page(Settings& s, const OptionsServices& services) {
    ImGui::Checkbox(label("Scan finished files with a virus scanner").c_str(), &s.antivirus_enabled);
    ImGui::BeginDisabled(!s.antivirus_enabled);
    text("Program to run ({path} = the finished file):");
    ImGui::SetNextItemWidth(560);
    input_text("##antivirus_cmd", s.antivirus_cmd);
    if (ImGui::Button(label("Use ClamAV").c_str())) s.antivirus_cmd = std::string(kClamAvCommand);
    space(6);
    text("Scan only files with these extensions (empty = every file):");
    const float width = ImGui::GetContentRegionAvail().x;
    // Two text lines plus the frame's top and bottom padding, so the extension box shows two lines
    // before it scrolls.
    const float height = ImGui::GetTextLineHeight() * 2 + ImGui::GetStyle().FramePadding.y * 2;
    input_text_multiline("##antivirus_extensions", s.antivirus_extensions, ImVec2(width, height));
    if (ImGui::Button(label("Default settings").c_str())) s.antivirus_extensions = default_antivirus_extensions();
    ImGui::EndDisabled();
    space(6);
    hint_line("The scanner runs in the background after each download finishes; its result is not shown here.",
              services);
}

}  // namespace ostrel
