// The Status text of a download's row, shown by the main window's download list, the progress
// window and the queue's file list alike.
#pragma once

#include <string>

#include "model/download.h"

namespace ostrel {

// "Connecting...", "Complete", "Error", the progress ("37.12%"), "Receiving data...", "Queued"
// or nothing; translated.
std::string row_status_text(const Download& d);

}  // namespace ostrel
