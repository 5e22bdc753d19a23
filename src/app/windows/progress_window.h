// The progress window of a download: one floating window per id in AppState::progress_windows.
//
// Each frame a window copies its download once under the lock and draws from the copy: the
// title with the percentage, three pages ("Download status", "Speed Limiter", "When done"), the
// connection details on request, and Pause/Resume and Cancel. The window has no state of its
// own: the chosen page, the details switch, the action after all downloads and the force-close
// box live in AppState, so they survive closing and reopening. The Speed Limiter page writes the
// download's own limit under the lock on every frame it is shown.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/app_state.h"
#include "app/core/display_format.h"
#include "app/core/window_host.h"
#include "app/core/row_status.h"

namespace ostrel {

// How far the download is, 0 to 1: segments for a stream with a known segment count, else bytes
// of a known non-zero size; 1 once Complete; none when it cannot be told.
std::optional<double> progress_fraction(const Download& d);

// What the window's title shows before the name: "47% " (the fraction with no decimals), or
// nothing without a fraction.
std::string progress_percent_text(const Download& d);

// The "Downloaded" value: "{size}  ( {:.2} % )", or the size alone without a fraction.
std::string downloaded_text(const Download& d);

// The "Status" value cut into lines no wider than `width` as `measure` finds a drawn line: the
// download's message (in the interface's language when it is one of its texts; a Persian text is
// cut in reading order, its first words on the first line), else the list's status text.
std::vector<std::string> progress_status_lines(const Download& d, float width,
                                               const std::function<float(std::string_view)>& measure);

// "Yes" or "No" once the size is known or the download has parts, else "Unknown".
std::string resume_capability_text(const Download& d);

enum class ProgressTab : std::uint8_t { Status, Limiter, WhenDone };

// The page a window shows ("When done" wins over "Speed Limiter"), and what a click on a tab does.
ProgressTab progress_tab(const AppState& app, std::uint64_t id);
void select_progress_tab(AppState& app, std::uint64_t id, ProgressTab tab);

// The own limit the Speed Limiter page stores: the field's value when ticked, none when not.
// The field holds 1 to 1,000,000 KiB/s.
std::optional<std::uint32_t> limiter_page_value(bool ticked, int field);

// Results of one drawing of one window.
struct ProgressResult {
    bool open = true;  // cleared by the title-bar close button
    bool cancel = false;
    bool pause_resume = false;
};

// Draws one window's contents from the snapshot `d` of the download `h`.
void progress_content(AppState& app, const SharedDownloadPtr& h, const Download& d, ProgressResult& r);

// Applies one window's results: Pause (while Connecting or Downloading in the snapshot) or
// Resume, Cancel (stop and close), and closing, which drops every occurrence of the id.
void apply_progress_result(AppState& app, const SharedDownloadPtr& h, DownloadStatus snapshot_status,
                           const ProgressResult& r);

}  // namespace ostrel
