// The "Download File Info" window: where one new address becomes a download.
//
// open_add_dialog fills AppState::add_dialog and starts the probe of the address. Each frame the
// window first takes the probe's one answer if it has come (the probed name replaces the typed
// one, and the category and folder follow it when its category differs), then draws its fields
// in a native window of its own, so that it can come to the front over other programs when a
// browser hands a download over. "Start Download" adds the download, starts it and opens its
// progress window; "Download Later" adds it to the main queue; Cancel and the window's close
// button drop the state, and a probe still running then answers into a closed channel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "app/core/app_state.h"
#include "app/core/window_host.h"

namespace ostrel {

// The title of the native window; never translated, so the system window always carries it.
inline constexpr const char* kFileInfoTitle = "Download File Info";

enum class AddDialogAction : std::uint8_t { None, Start, Later };

// One non-blocking look at the probe channel of the open window.
void poll_add_dialog_probe(AppState& app);

// The native window: 545 x 240 (at least 420 x 220), centred on the main window when its place
// is known, inside the main window's monitor (native_window_position).
NativeWindowSpec add_dialog_window_spec(const std::optional<MainWindowPlace>& place, bool focus);

// Whether "Start Download" and "Download Later" can be pressed: a file name and a folder, each
// non-blank.
bool add_dialog_can_add(const AddDialogState& st);

// The "Size" value once the probe has answered: "{size}   (resume capability: {Yes|No})".
std::string probe_size_text(const ProbeInfo& info);

// Whether a typed folder differs from the category's folder, compared component by component
// (a trailing separator makes no difference).
bool folder_differs(const std::filesystem::path& typed, const std::filesystem::path& category_folder);

// Draws the window's contents for the open state and records the user's choice.
void file_info_content(AppState& app, WindowHost& host, AddDialogAction& action, bool& cancel);

// Applies one frame's results: cancel (or the close button) drops the state and nothing else;
// otherwise Start or Later takes the state out, remembers the folder when asked to, adds the
// download and starts it or queues it.
void apply_add_dialog_result(AppState& app, AddDialogAction action, bool cancel);

// Vertical space of `height` between the item above and the next one (item spacing included).
void vertical_gap(float height);

// A small turning arc one text line high, for work in progress; asks for the next frame soon.
void busy_spinner(WindowHost& host);

}  // namespace ostrel
