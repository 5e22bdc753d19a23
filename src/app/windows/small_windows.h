// The small floating windows: "Enter new address to download", "Properties", "Confirm" (removing
// downloads from the list), "Tell a Friend" and "About".
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/core/app_state.h"

namespace ostrel {

// The rows of "Properties" for one download: (label, value), in display order, untranslated.
std::vector<std::pair<std::string, std::string>> properties_rows(const Download& d, const Settings& settings);

// "Confirm" answered with Yes: the listed downloads are stopped and leave the list; an unfinished
// one's partial file is removed, a complete one's file only when `delete_files` is set. A file
// that a download staying in the list also names is never removed. The ids leave the selection
// and the progress windows.
void apply_delete_confirm(AppState& app, const DeleteConfirm& confirm);

// The "Tell a Friend" text (also what "Copy message" puts on the clipboard).
inline constexpr const char* kTellAFriendText =
    "I use Ostrel Download Manager to download files faster, with pause and resume. Give it a try!";

}  // namespace ostrel
