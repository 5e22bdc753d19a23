// The Status text of a download's row, shown by the main window's download list, the progress
// window and the queue's file list alike.
#pragma once

#include <string>

#include "model/download.h"

namespace ostrel {

// "Connecting...", "Complete", "Error", the progress ("37.12%"), "Receiving data...", "Queued"
// or nothing; translated. "Moving..." while the download's file is being moved to another file
// system (`moving`, the handle's flag: never a saved status).
std::string row_status_text(const Download& d, bool moving = false);

}  // namespace ostrel
