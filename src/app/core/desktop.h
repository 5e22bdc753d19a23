// What the windows ask of the desktop and the running program: opening a download's file or its
// folder, a web page or the browser extension's folder, playing a sound, "Open with...", the
// system proxy, run at log-in, and when the browser extension was last heard from.
//
// The windows draw and record the user's choice; these calls carry it out through the platform,
// network and bridge layers, so that no drawing code reaches those layers itself. Each returns
// at once; a desktop program that is missing is a quiet failure. When the system has no process
// or thread to give, what the user asked for is told in the information window instead.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "app/core/app_state.h"

namespace ostrel {

// Opens the file with its default application (or a folder in the file manager).
void open_with_default_app(AppState& app, const std::string& path);

// Opens the file's folder in the file manager with the file selected.
void show_in_folder(AppState& app, const std::string& path);

// Opens an http or https address in the default web browser.
void open_in_browser(AppState& app, const std::string& address);

// Opens the browser extension's folder beside the program, then the browser's extensions page.
void open_extension_folder(AppState& app);

// Plays a sound file, or the information beep when it cannot be played. A sound the system has
// no process or thread for is dropped without a word.
void play_sound_file(const std::string& path);

// "Open with...": asks the desktop, on a thread of its own (AppState::start_thread), for the
// applications registered for the file's type; the answer comes to AppState::open_with.
void offer_open_with(AppState& app, const std::string& path);

// Takes the desktop's answer for "Open with...", once it has come: the applications stay in
// AppState::open_with for the menu, or without any the file opens with its default application.
void poll_open_with(AppState& app);

// Opens the file with the application chosen from the "Open with..." list.
void open_with_chosen_app(AppState& app, const std::string& path, const OpenWithApp& chosen);

// The system proxy as (host, port), or nothing.
std::optional<std::pair<std::string, std::string>> system_proxy_setting();

// Writes (on) or removes (off) the run-at-log-in entry. Errors are short sentences for the user,
// in the interface's language (the system's reason in it as the system gives it), in reading order.
std::expected<void, std::string> set_run_at_login(bool on);

// When the browser extension last called the bridge (seconds since the epoch, 0 for never).
std::uint64_t extension_last_contact();

}  // namespace ostrel
