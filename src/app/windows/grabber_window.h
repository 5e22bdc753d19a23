// The "Grabber" window: the links of one web page that point to files of chosen types, turned
// into downloads of the main queue.
//
// "Find files" starts the page scan on a short-lived thread and keeps the receiving end of its
// channel; each frame the window takes the one result when it has come and keeps the links whose
// file extension matches the type words, all ticked. The ticked links become downloads in the
// main queue; "Download selected now" also starts every queue, "Add selected to queue" may open
// the "Add to queue" window. Closing the window drops a scan still running; its result is lost.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/app_state.h"
#include "app/core/window_host.h"

namespace ostrel {

// The words of the "File types" field: split at white space, ASCII lower case.
std::vector<std::string> type_words(std::string_view file_types);

// Whether the extension of the link's file name matches a word: a word ending in "*" by prefix
// (a lone "*" matches every link, even one without an extension), any other word exactly.
bool link_matches_types(const std::vector<std::string>& words, std::string_view link);

// Takes a scan's result: an error goes to `message`; links replace `found` (the matching ones,
// ticked), with a message when none matched.
void take_scan_result(GrabberState& g, LinkScanResult result);

// One non-blocking look at the scan channel of the open window; true when a result was taken.
bool poll_grabber_scan(AppState& app);

// "Find files": whether it can be pressed, and pressing it (starts the scan thread).
bool grabber_can_scan(const GrabberState& g);
void start_grabber_scan(GrabberState& g);

enum class GrabberAction : std::uint8_t { None, DownloadNow, AddToQueue };

// Draws the window's contents and records the user's choice.
void grabber_content(AppState& app, WindowHost& host, GrabberAction& action);

// Applies one frame's results: an action adds the ticked links and closes the window; without
// one, a cleared `open` closes it.
void apply_grabber_result(AppState& app, GrabberAction action, bool open);

}  // namespace ostrel
