// The status bar at the bottom of the main window: how many downloads there are and how many
// run, the total size of the rows the list shows, the combined speed, whether a queue runs and
// why the list could not be saved while saving fails; under them, once the bridge has stopped,
// that the browser's downloads no longer arrive (the bar grows by the lines that takes).
//
// The figures come from the list's index (list_index.h); the drawing only places the texts. The total-size text stands under the list's Size column when
// the list has reported where that column is (the column of the previous frame, since the
// status bar is drawn before the list), else it follows in the row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/core/app_state.h"

namespace ostrel {

// downloads, running, speed, shown_size and shown_unknown are the bar's figures.
using StatusBarFigures = ListFigures;

StatusBarFigures status_bar_figures(AppState& app);

// Shown once the bridge has stopped (AppState::bridge_stopped), translated.
inline constexpr const char* kBridgeStoppedText =
    "Downloads from the browser no longer arrive: browser integration has stopped working";

// The notice that the browser's downloads no longer arrive (kBridgeStoppedText, translated), cut
// into lines no wider than `width`, which the status bar shows under its figures; none while the
// bridge serves. And the height those lines add to the bar.
std::vector<std::string> status_notice_lines(const AppState& app, float width);
float status_notice_height(std::size_t lines);

// "{total}: {size}" with " (+{n} unknown)" when some shown downloads have no known size.
std::string total_size_text(std::uint64_t size, std::size_t unknown);

}  // namespace ostrel
