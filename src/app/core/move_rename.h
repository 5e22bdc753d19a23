// "Move / Rename": a new file name and folder for a download that is not running, with its file
// on disk (the partial file, or the finished file of a complete download) moved along.
//
// A file is never replaced: a taken name is refused, the rename itself will not overwrite, and a
// move to another file system copies to a temporary name beside the target first, so that a
// partial copy never stands under the new name and the old file is removed only after the copy
// is complete. On any failure the download keeps its old name and folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "app/core/app_state.h"

namespace ostrel {

// The OK action of the window for `state`; the error text to show on failure.
std::expected<void, std::string> apply_move_rename(AppState& app, const MoveRenameState& state);

// Moves the file at `from` to `to`, never replacing a file at `to`. Errors: "A file with this name
// already exists", or the system's text of the failing call (when only the removal of the
// original failed, both files stay).
std::expected<void, std::string> move_file_no_replace(const std::filesystem::path& from,
                                                      const std::filesystem::path& to);

}  // namespace ostrel
