/*
 * Draws the menu bar and the contents of its six menus. Each menu routine returns the UserAction
 * of the entry clicked in this frame, or None, and does nothing else. draw_menu_bar opens each
 * title in turn, keeps the action from whichever menu is open, and passes it to carry_out once the
 * bar is closed. Titles and entries are shown through tr, while the fixed English text after "###"
 * keeps each ImGui id stable when the language changes.
 */
#include "app/panels/menu_bar.h"

#include <imgui.h>

#include "app/panels/panels.h"
#include "i18n/shaping.h"
#include "i18n/tr.h"

namespace ostrel {

namespace {

// Shows the entry under its translated label, with no shortcut text and no check mark; when
// enabled is false the entry is greyed and never reports a click.
bool entry(const char* english, bool enabled = true) {
    return ImGui::MenuItem(tr(english).c_str(), nullptr, false, enabled);
}

}  // namespace

UserAction tasks_menu() {
    // Starts as None, and a click replaces it, so a menu that was not touched in this frame
    // returns None.
    UserAction a = UserAction::None;
    if (entry("Add new download...")) a = UserAction::AddNewDownload;
    if (entry("Run site grabber")) a = UserAction::RunSiteGrabber;
    if (entry("Add batch download from clipboard")) a = UserAction::AddBatchFromClipboard;
    ImGui::Separator();
    if (entry("Export list...")) a = UserAction::ExportList;
    if (entry("Import list...")) a = UserAction::ImportList;
    ImGui::Separator();
    if (entry("Exit")) a = UserAction::Exit;
    return a;
}

// With no selected download, all three entries are greyed, because each one acts on the selection.
UserAction file_menu(bool has_selection) {
    UserAction a = UserAction::None;
    if (entry("Download now", has_selection)) a = UserAction::ResumeSelected;
    if (entry("Stop download", has_selection)) a = UserAction::StopSelected;
    if (entry("Remove", has_selection)) a = UserAction::RemoveSelected;
    return a;
}

UserAction downloads_menu() {
    UserAction a = UserAction::None;
    if (entry("Stop all")) a = UserAction::StopAll;
    if (entry("Delete all completed")) a = UserAction::DeleteAllCompleted;
    ImGui::Separator();
    if (entry("Start queue")) a = UserAction::StartAllQueues;
    if (entry("Stop queue")) a = UserAction::StopAllQueues;
    if (entry("Scheduler...")) a = UserAction::OpenScheduler;
    ImGui::Separator();
    if (entry("Options...")) a = UserAction::OpenOptions;
    return a;
}

UserAction view_menu(Language language) {
    UserAction a = UserAction::None;
    if (entry("All downloads")) a = UserAction::ShowAllDownloads;
    if (entry("Main download queue")) a = UserAction::ShowMainQueue;
    ImGui::Separator();
    // The "###Language" suffix fixes the sub-menu's id, so its open state survives a change of
    // title after a language switch.
    const std::string label = tr("Language") + "###Language";
    if (ImGui::BeginMenu(label.c_str())) {
        // The sub-menu's result replaces a only when it is not None, so an empty result cannot
        // erase a choice made earlier in the frame.
        if (UserAction l = language_menu(language); l != UserAction::None) a = l;
        ImGui::EndMenu();
    }
    return a;
}

UserAction language_menu(Language language) {
    UserAction a = UserAction::None;
    // The two names are shown as each language writes itself, never translated.
    if (ImGui::Selectable("English###English", language == Language::English)) a = UserAction::LanguageEnglish;
    // The name is shaped before the "###Persian" suffix is appended, so only the visible part is
    // shaped and the id stays the same.
    const std::string persian = shape_persian("\u0641\u0627\u0631\u0633\u06CC") + "###Persian";
    if (ImGui::Selectable(persian.c_str(), language == Language::Persian)) a = UserAction::LanguagePersian;
    return a;
}

UserAction extensions_menu() {
    UserAction a = UserAction::None;
    if (entry("Install Firefox extension")) a = UserAction::InstallFirefoxExtension;
    if (entry("Install Chrome extension")) a = UserAction::InstallChromeExtension;
    // IsItemHovered refers to the item drawn last, the Chrome entry, so the tooltip appears only
    // over that entry.
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s",
                          tr("Opens the extension folder and Chrome's extensions page: turn on Developer mode, then "
                             "Load unpacked.")
                              .c_str());
    return a;
}

UserAction help_menu() {
    UserAction a = UserAction::None;
    if (entry("Check for updates...")) a = UserAction::CheckForUpdates;
    if (entry("About")) a = UserAction::About;
    return a;
}

// The bar itself: compact titles (2 points of padding across, none up and down), each opening
// its menu below it. Titles keep their ids across a language switch.
void draw_menu_bar(AppState& app, WindowHost& host) {
    // When BeginMenuBar returns false, nothing is drawn and carry_out is not called in this frame.
    if (!ImGui::BeginMenuBar()) return;
    UserAction action = UserAction::None;
    const auto menu = [&](const char* title, const auto& contents) {
        const std::string label = tr(title) + "###" + title;
        // The compact padding is pushed only around BeginMenu and popped before the menu's
        // contents are drawn, so the entries keep the normal padding.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2.0f, 0.0f));
        const bool open = ImGui::BeginMenu(label.c_str());
        ImGui::PopStyleVar();
        // The contents routine runs only while its menu is open, so a closed menu cannot report an
        // action.
        if (!open) return;
        if (UserAction a = contents(); a != UserAction::None) action = a;
        ImGui::EndMenu();
    };
    menu("Tasks", [] { return tasks_menu(); });
    menu("File", [&] { return file_menu(!app.selection.empty()); });
    menu("Downloads", [] { return downloads_menu(); });
    menu("View", [&] { return view_menu(app.settings.language); });
    menu("Extensions", [] { return extensions_menu(); });
    menu("Help", [] { return help_menu(); });
    ImGui::EndMenuBar();
    // Runs after EndMenuBar, exactly once per frame, and receives None when no entry was chosen.
    carry_out(app, host, action);
}

}  // namespace ostrel
