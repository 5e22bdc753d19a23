// A stream download that fails before its first byte leaves no partial file behind.
//
// The job creates its partial file (and locks it) before it fetches anything. When the job then
// fails with nothing written, the file is removed while the job still holds its lock, so no
// other download can have taken the name meanwhile. Only an empty file with no second name is
// removed: bytes of an earlier run that a resume relies on, and a name that is also another
// file's, always stay. A stopped download keeps its file, as an HTTP download does.
#pragma once

#include <filesystem>

#include "engine/partial_file.h"

namespace ostrel {

void remove_untouched_partial_file(const std::filesystem::path& path, const PartialFileLock& lock);

}  // namespace ostrel
