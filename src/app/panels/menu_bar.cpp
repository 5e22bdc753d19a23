#include "app/panels/menu_bar.h"

#include <imgui.h>

#include <algorithm>
#include <mutex>

#include "app/core/add_download.h"
#include "app/core/delete_downloads.h"
#include "app/core/desktop.h"
#include "app/core/persistence.h"
#include "app/core/queue_ops.h"
#include "app/panels/panels.h"
#include "i18n/shaping.h"
#include "i18n/tr.h"

namespace ostrel {

namespace {

// The store's host is ours to choose; the page's path is the extension's.
constexpr const char* kFirefoxStoreHost = "addons.mozilla.org";
constexpr const char* kFirefoxExtensionPath = "/en-US/firefox/addon/ostrel-download-manager";

bool entry(const char* english, bool enabled = true) {
    return ImGui::MenuItem(tr(english).c_str(), nullptr, false, enabled);
}

}  // namespace

MenuAction tasks_menu() {
    MenuAction a = MenuAction::None;
    if (entry("Add new download...")) a = MenuAction::AddNewDownload;
    if (entry("Run site grabber")) a = MenuAction::RunSiteGrabber;
    if (entry("Add batch download from clipboard")) a = MenuAction::AddBatchFromClipboard;
    ImGui::Separator();
    if (entry("Export list...")) a = MenuAction::ExportList;
    if (entry("Import list...")) a = MenuAction::ImportList;
    ImGui::Separator();
    if (entry("Exit")) a = MenuAction::Exit;
    return a;
}

MenuAction file_menu(bool has_selection) {
    MenuAction a = MenuAction::None;
    if (entry("Download now", has_selection)) a = MenuAction::DownloadNow;
    if (entry("Stop download", has_selection)) a = MenuAction::StopDownload;
    if (entry("Remove", has_selection)) a = MenuAction::Remove;
    return a;
}

MenuAction downloads_menu() {
    MenuAction a = MenuAction::None;
    if (entry("Stop all")) a = MenuAction::StopAll;
    if (entry("Delete all completed")) a = MenuAction::DeleteAllCompleted;
    ImGui::Separator();
    if (entry("Start queue")) a = MenuAction::StartQueue;
    if (entry("Stop queue")) a = MenuAction::StopQueue;
    if (entry("Scheduler...")) a = MenuAction::Scheduler;
    ImGui::Separator();
    if (entry("Options...")) a = MenuAction::Options;
    return a;
}

MenuAction view_menu(Language language) {
    MenuAction a = MenuAction::None;
    if (entry("All downloads")) a = MenuAction::ShowAllDownloads;
    if (entry("Main download queue")) a = MenuAction::ShowMainQueue;
    ImGui::Separator();
    const std::string label = tr("Language") + "###Language";
    if (ImGui::BeginMenu(label.c_str())) {
        if (MenuAction l = language_menu(language); l != MenuAction::None) a = l;
        ImGui::EndMenu();
    }
    return a;
}

MenuAction language_menu(Language language) {
    MenuAction a = MenuAction::None;
    // The two names are shown as each language writes itself, never translated.
    if (ImGui::Selectable("English###English", language == Language::English)) a = MenuAction::LanguageEnglish;
    const std::string persian = shape_persian("\u0641\u0627\u0631\u0633\u06CC") + "###Persian";
    if (ImGui::Selectable(persian.c_str(), language == Language::Persian)) a = MenuAction::LanguagePersian;
    return a;
}

MenuAction extensions_menu() {
    MenuAction a = MenuAction::None;
    if (entry("Install Firefox extension")) a = MenuAction::InstallFirefoxExtension;
    if (entry("Install Chrome extension")) a = MenuAction::InstallChromeExtension;
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s",
                          tr("Opens the extension folder and Chrome's extensions page: turn on Developer mode, then "
                             "Load unpacked.")
                              .c_str());
    return a;
}

MenuAction help_menu() {
    MenuAction a = MenuAction::None;
    if (entry("Check for updates...")) a = MenuAction::CheckForUpdates;
    if (entry("About")) a = MenuAction::About;
    return a;
}

std::string firefox_extension_address() { return std::string("https://") + kFirefoxStoreHost + kFirefoxExtensionPath; }

void stop_all_downloads(AppState& app) {
    app.running_queues.clear();
    for (const auto& h : app.downloads) h->stop_requested.store(true);
}

std::uint32_t shown_queue(const AppState& app) {
    return app.list_filter.kind == ListFilter::Queue ? app.list_filter.queue_id : 0;
}

void open_scheduler(AppState& app) { app.scheduler_state = SchedulerWindowState{shown_queue(app), 0}; }

void open_options(AppState& app) { app.options_draft = OptionsDraft{app.settings, 0}; }

void confirm_remove_selected(AppState& app) {
    if (app.selection.empty()) return;
    app.delete_confirm = DeleteConfirm{std::vector<std::uint64_t>(app.selection.begin(), app.selection.end()), false};
}

void set_language(AppState& app, Language language) {
    app.settings.language = language;
    set_persian_ui(language == Language::Persian);
    request_save(app);
}

void apply_menu_action(AppState& app, WindowHost& host, MenuAction action) {
    switch (action) {
        case MenuAction::None: break;
        case MenuAction::AddNewDownload: add_url_from_clipboard(app, host); break;
        case MenuAction::RunSiteGrabber: open_grabber(app); break;
        case MenuAction::AddBatchFromClipboard: add_from_clipboard(app, host); break;
        case MenuAction::ExportList: export_list(app); break;
        case MenuAction::ImportList: import_list(app); break;
        case MenuAction::Exit:
            // The close is a real exit, not a hide to the tray; the exit hook stops and saves.
            app.exiting = true;
            host.request_close();
            break;
        case MenuAction::DownloadNow: resume_selected(app); break;
        case MenuAction::StopDownload: stop_selected(app); break;
        case MenuAction::Remove: confirm_remove_selected(app); break;
        case MenuAction::StopAll: stop_all_downloads(app); break;
        case MenuAction::DeleteAllCompleted: delete_all_completed(app); break;
        case MenuAction::StartQueue: start_all_queues(app); break;
        case MenuAction::StopQueue: stop_all_queues(app); break;
        case MenuAction::Scheduler: open_scheduler(app); break;
        case MenuAction::Options: open_options(app); break;
        case MenuAction::ShowAllDownloads:
            app.list_filter.kind = ListFilter::All;
            app.list_filter.category = kEveryCategory;
            break;
        case MenuAction::ShowMainQueue:
            app.list_filter.kind = ListFilter::Queue;
            app.list_filter.queue_id = 0;
            break;
        case MenuAction::LanguageEnglish: set_language(app, Language::English); break;
        case MenuAction::LanguagePersian: set_language(app, Language::Persian); break;
        case MenuAction::InstallFirefoxExtension: open_in_browser(firefox_extension_address()); break;
        case MenuAction::InstallChromeExtension: open_extension_folder(); break;
        case MenuAction::CheckForUpdates: check_for_updates(app); break;
        case MenuAction::About: app.about_open = true; break;
    }
}

// The bar itself: compact titles (2 points of padding across, none up and down), each opening
// its menu below it. Titles keep their ids across a language switch.
void draw_menu_bar(AppState& app, WindowHost& host) {
    if (!ImGui::BeginMenuBar()) return;
    MenuAction action = MenuAction::None;
    const auto menu = [&](const char* title, const auto& contents) {
        const std::string label = tr(title) + "###" + title;
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2.0f, 0.0f));
        const bool open = ImGui::BeginMenu(label.c_str());
        ImGui::PopStyleVar();
        if (!open) return;
        if (MenuAction a = contents(); a != MenuAction::None) action = a;
        ImGui::EndMenu();
    };
    menu("Tasks", [] { return tasks_menu(); });
    menu("File", [&] { return file_menu(!app.selection.empty()); });
    menu("Downloads", [] { return downloads_menu(); });
    menu("View", [&] { return view_menu(app.settings.language); });
    menu("Extensions", [] { return extensions_menu(); });
    menu("Help", [] { return help_menu(); });
    ImGui::EndMenuBar();
    apply_menu_action(app, host, action);
}

}  // namespace ostrel
