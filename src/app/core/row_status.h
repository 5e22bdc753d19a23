// The Status text of a download's row, shown by the main window's download list, the progress
// window and the queue's file list alike; and the note of a file the download left alone.
#pragma once

#include <string>

#include "model/download.h"

namespace ostrel {

// "Connecting...", "Complete", "Error", the progress ("37.12%"), "Receiving data...", "Queued"
// or nothing; translated. "Moving..." while the download's file is being moved to another file
// system (`moving`, the handle's flag: never a saved status).
std::string row_status_text(const Download& d, bool moving = false);

// The note told after a download's message, whatever that message is, while it has a file left
// (`file_left`): the sentence in the interface's language, in reading order (neither shaped nor
// laid out), with the file's path and the download's name put in, each as a first-strong
// isolate (U+2068 ... U+2069); empty without one.
inline constexpr const char* kFileLeftNote =
    "The file {path} is not this download's own and was left as it is; the download goes on as {name}.";
std::string file_left_text(const Download& d);

}  // namespace ostrel
