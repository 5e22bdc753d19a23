// What the user asked for, as one value: the menu bar, the toolbar and a download row's menu
// (and a double click on a row) each record the value of the entry or button chosen, and
// carry_out acts on it in the same frame. No decision is taken on an interface text, so the
// labels can be translated or reworded freely.
//
// The actions on one download (the row menu's) name it by id; one that has left the list since
// the menu was drawn does nothing. Every read or change of a download happens under that
// download's lock, one lock at a time; the changes are written by the periodic autosave (a
// language switch writes the state file at once).
#pragma once

#include <cstdint>
#include <string>

#include "app/core/app_state.h"
#include "app/core/window_host.h"

namespace ostrel {

enum class UserAction : std::uint8_t {
    None,
    // The program (Tasks menu, toolbar)
    AddNewDownload,         // the Add URL window, with the clipboard's address when it holds one
    RunSiteGrabber,         // the site grabber's window
    AddBatchFromClipboard,  // the batch window with every address in the clipboard
    ExportList,
    ImportList,
    Exit,  // a real exit, not a hide to the tray
    // The selected downloads (File menu, toolbar)
    ResumeSelected,
    StopSelected,
    RemoveSelected,  // asks to confirm their removal, finished files kept by default
    // Every download and queue (Downloads menu, toolbar)
    StopAll,  // empties running_queues and asks every download to stop, whatever its status
    DeleteAllCompleted,
    StartAllQueues,
    StopAllQueues,
    StartShownQueue,  // the queue the list shows (shown_queue)
    StopShownQueue,
    OpenScheduler,  // on its "Scheduling" tab for the queue the list shows
    OpenOptions,    // on its first page with a fresh copy of the settings, dropping an edited copy
    // View menu
    ShowAllDownloads,
    ShowMainQueue,
    LanguageEnglish,  // switches the interface language and writes the state file at once
    LanguagePersian,
    // Extensions and Help menus, the toolbar's last buttons
    InstallFirefoxExtension,  // the extension's page on the add-on store
    InstallChromeExtension,   // the extension's folder and the browser's extensions page
    CheckForUpdates,
    About,
    TellAFriend,
    SwitchTheme,  // flips the theme setting and installs the new look at once
    // One download (the row menu); these come last
    OpenFile,        // its file, with its default program
    OpenWith,        // the applications the desktop registers for its type (AppState::open_with)
    OpenFolder,      // its folder, with the file selected
    MoveRename,      // the Move/Rename window
    Redownload,      // its files deleted, started anew, its progress window opened
    Resume,          // started (a Complete or running one is refused), its progress window opened
    Stop,            // the user's Stop
    OpenDownload,    // a Complete download's file opens, any other download's progress window (once)
    RefreshAddress,  // the Refresh address window
    AddToQueue,      // back in the queue it was last in
    RemoveFromQueue,
    Delete,   // asks to confirm its removal
    CopyUrl,  // its address to the clipboard (when usable), and to the watched clipboard text
    Properties,
};

// Carries out what the user asked for; `download` names the download of the row actions (and is
// not read by the others).
void carry_out(AppState& app, WindowHost& host, UserAction action, std::uint64_t download = 0);

// The queue the list shows: its queue id when the list shows a queue, else the main queue 0.
std::uint32_t shown_queue(const AppState& app);

// The extension's page on the Firefox add-on store.
std::string firefox_extension_address();

}  // namespace ostrel
