// The main window's menu bar: Tasks, File, Downloads, View (with the Language sub-menu),
// Extensions and Help.
//
// Each menu's drawing routine only records which entry was chosen; apply_menu_action then acts
// on the application state in the same frame (open a window by setting its field, or call the
// queue, list and file operations). The menus keep no state of their own.
#pragma once

#include <cstdint>
#include <string>

#include "app/core/app_state.h"
#include "app/core/delete_downloads.h"

namespace ostrel {

enum class MenuAction : std::uint8_t {
    None,
    // Tasks
    AddNewDownload,
    RunSiteGrabber,
    AddBatchFromClipboard,
    ExportList,
    ImportList,
    Exit,
    // File
    DownloadNow,
    StopDownload,
    Remove,
    // Downloads
    StopAll,
    DeleteAllCompleted,
    StartQueue,
    StopQueue,
    Scheduler,
    Options,
    // View
    ShowAllDownloads,
    ShowMainQueue,
    LanguageEnglish,
    LanguagePersian,
    // Extensions
    InstallFirefoxExtension,
    InstallChromeExtension,
    // Help
    CheckForUpdates,
    About,
};

// The contents of each menu, drawn while it is open; the entry chosen in this frame, or None.
MenuAction tasks_menu();
MenuAction file_menu(bool has_selection);
MenuAction downloads_menu();
MenuAction view_menu(Language language);
MenuAction language_menu(Language language);
MenuAction extensions_menu();
MenuAction help_menu();

// Carries out a chosen entry.
void apply_menu_action(AppState& app, WindowHost& host, MenuAction action);

// Operations the toolbar shares with the menus.
//
// Empties running_queues, then asks every download to stop, whatever its status.
void stop_all_downloads(AppState& app);
// The queue the list shows: its queue id when the list shows a queue, else the main queue 0.
std::uint32_t shown_queue(const AppState& app);
// Opens the Scheduler window on its "Scheduling" tab for the queue the list shows.
void open_scheduler(AppState& app);
// Opens the Options window on its first page with a fresh copy of the settings in force,
// dropping an edited copy that is open.
void open_options(AppState& app);
// Asks to confirm the removal of every selected download (finished files kept by default).
void confirm_remove_selected(AppState& app);
// Switches the interface language and writes the state file at once.
void set_language(AppState& app, Language language);

// The extension's page on the Firefox add-on store.
std::string firefox_extension_address();

}  // namespace ostrel
