// The grabber's page scan, seen from the window: starting it, taking its result and keeping the
// links whose file type the user asked for.
//
// "Find files" starts the scan on a short-lived thread and keeps the receiving end of its channel
// in the window's state; each frame poll_grabber_scan takes the one result when it has come and
// keeps the links whose file extension matches the type words, all ticked. Closing the window
// drops a scan still running; its result is lost.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/core/window_states.h"
#include "model/net_answers.h"

namespace ostrel {

struct AppState;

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

}  // namespace ostrel
