// "Refresh download address": the new address is checked on a short-lived thread before it
// replaces the old one; the frame logic takes the answer.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/core/app_state.h"

namespace ostrel {

// Starts the check of `address` (trimmed) for download `id`: a new probe thread whose answer
// goes to refresh_probe, replacing a check still pending; tells the user it is being checked.
void start_refresh_check(AppState& app, std::uint64_t id, std::string_view address);

}  // namespace ostrel
