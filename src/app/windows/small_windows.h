// The small floating windows: "Enter new address to download", "Properties", "Confirm" (removing
// downloads from the list), "Tell a Friend" and "About".
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/core/app_state.h"
#include "app/core/delete_downloads.h"

namespace ostrel {

// The rows of "Properties" for one download: (label, value), in display order, untranslated.
std::vector<std::pair<std::string, std::string>> properties_rows(const Download& d, const Settings& settings);

// The "Tell a Friend" text (also what "Copy message" puts on the clipboard).
inline constexpr const char* kTellAFriendText =
    "I use Ostrel Download Manager to download files faster, with pause and resume. Give it a try!";

}  // namespace ostrel
