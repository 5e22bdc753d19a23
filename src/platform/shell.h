// src/platform: the Linux layer, one small header per service. May include util.
// Outside it, Linux-only calls are made in these files alone, each where its file, socket or
// bus is used: files/disk.cpp (renameat2 with RENAME_NOREPLACE, linkat with AT_EMPTY_PATH),
// files/move.cpp (flock), engine/partial_file.cpp (flock, the owner mark's xattrs),
// engine/http_download.cpp (fallocate), engine/handle_pool.cpp (madvise with MADV_HUGEPAGE and
// MADV_POPULATE_WRITE), app/core/move_rename.cpp (flock, the move's and the owner mark's xattrs),
// media/side_file.cpp (O_TMPFILE), model/file_text.cpp (mremap, madvise), model/state_file.cpp
// (renameat2, getrandom), server/bridge_server.cpp (accept4, SOCK_NONBLOCK, MSG_NOSIGNAL),
// ftp/ftp_socket.cpp (SOCK_NONBLOCK, MSG_NOSIGNAL) and tray/status_notifier.cpp (sd-bus, eventfd).
//
// Desktop helpers the GUI toolkit does not offer: showing a file in the file manager, event
// sounds, disconnecting from the network and the browser extension page (the file and folder
// pickers are file_picker.h).
//
// Each helper starts a small desktop program (xdg-open, paplay, canberra-gtk-play, nmcli,
// chromium) through spawn.h, or makes one D-Bus call. A program that is not installed is a quiet
// failure: the helper then does nothing. When the system has no process or thread to give, the
// helpers that the user asks for give back the system's text, for the user to be told.
#pragma once

#include <optional>
#include <string>

namespace ostrel::platform {

// The system's text when the system could not start what the user asked for; else nothing.
using NotStarted = std::optional<std::string>;

// select false: opens the file with its default application, or opens the folder.
// select true: opens the containing folder in the file manager with the file selected
// (org.freedesktop.FileManager1.ShowItems on the session bus, else the folder itself).
// Returns at once.
NotStarted show_in_explorer(const std::string& path, bool select);

// Takes every active VPN and WireGuard connection down, then disconnects every connected network
// device (NetworkManager). Waits for each step; results are ignored. Run it on its own thread.
void disconnect_internet();

// Opens the "Chrome" folder of the browser extension lying beside the program (the folder
// "Extensions" next to the executable, else one level up), then the browser's extensions page.
NotStarted open_browser_extension_page();

// Opens a web address (http or https only) in the default web browser. Returns at once.
NotStarted open_web_page(const std::string& address);

// The extension's "Chrome" folder for an executable at `exe_path`: inside the first of
// <exe dir>/Extensions and <exe dir>/../Extensions that is an existing folder; none otherwise.
std::optional<std::string> find_extension_folder(const std::string& exe_path);

// Plays the sound file at `path` (trimmed) in the background, cutting off a sound still playing.
// An empty path, or one that is not an existing file, sounds the information beep instead; so
// does a file the player cannot play. Returns at once.
void play_event_sound(const std::string& path);

// For tests: called on the player's watcher thread once a player has ended and its end has been
// handled, with whether the beep was sounded for it (nullptr: nothing is called).
void set_player_end_hook_for_tests(void (*hook)(bool beeped));

}  // namespace ostrel::platform
