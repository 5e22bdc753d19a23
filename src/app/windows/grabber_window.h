// The "Grabber" window: the links of one web page that point to files of chosen types, turned
// into downloads of the main queue.
//
// "Find files" starts the page scan (app/core/grabber_scan.h) and each frame the window takes its
// result when it has come. The ticked links become downloads in the main queue; "Download
// selected now" also starts every queue, "Add selected to queue" may open the "Add to queue"
// window.
#pragma once

#include <cstdint>
#include <string>

#include "app/core/app_state.h"
#include "app/core/grabber_scan.h"
#include "app/core/window_host.h"

namespace ostrel {

enum class GrabberAction : std::uint8_t { None, DownloadNow, AddToQueue };

// Draws the window's contents and records the user's choice.
void grabber_content(AppState& app, WindowHost& host, GrabberAction& action);

// Applies one frame's results: an action adds the ticked links and closes the window; without
// one, a cleared `open` closes it.
void apply_grabber_result(AppState& app, GrabberAction action, bool open);

}  // namespace ostrel
