// "Move / Rename": a new file name and folder for a download that is not running, with its file
// on disk (the partial file, or the finished file of a complete download) moved along.
//
// A file is never replaced: a taken name is refused, the rename itself will not overwrite, and a
// move to another file system copies to a temporary name beside the target first, so that a
// partial copy never stands under the new name and the old file is removed only after the copy
// has its new name on the disk (its data and the target folder synced). On any failure the
// download keeps its old name and folder.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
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

// The hidden copy a move across file systems makes beside its target ("<prefix>XXXXXX"). It is
// locked while the move runs and marked (where the file system keeps extended attributes) with
// the path it is copied from and the name it is to take.
inline constexpr const char* kMoveCopyPrefix = ".ostrel-moving-";
inline constexpr const char* kMoveCopyFromMark = "user.ostrel.move-from";
inline constexpr const char* kMoveCopyToMark = "user.ostrel.move-to";

// At start-up: the copies a move left in `folder` when the program or the machine stopped in the
// middle of it. A copy whose original is still there is removed; one whose original is gone may
// be the only one left and takes the name it was made for (the next free one when that is
// taken); a copy that is locked, or that names neither, is left alone. Returns how many were
// removed or named.
std::size_t recover_move_copies(const std::filesystem::path& folder);

// Test hook: replaces the sync of the target folder (a function of the folder; 0 or an errno).
// An empty function restores the real sync.
void set_move_folder_sync_for_tests(std::function<int(const std::filesystem::path&)> sync);

}  // namespace ostrel
