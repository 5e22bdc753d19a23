// "Move / Rename": a new file name and folder for a download that is not running, with its file
// on disk (the partial file, or the finished file of a complete download) moved along.
//
// A file is never replaced: a taken name is refused, the rename itself will not overwrite, and a
// move to another file system copies to a temporary name beside the target first, so that a
// partial copy never stands under the new name and the old file is removed only after the copy
// has its new name on the disk (its data and the target folder synced). On any failure the
// download keeps its old name and folder.
//
// A rename on one file system is done at once. A copy to another file system runs on a thread of
// its own: the window goes on, the row shows "Moving..." (from the download's `moving` flag,
// never a saved status), and the download cannot be started, moved or deleted until the move
// ends. Its target folder is recorded (MoveFolders) before the copy begins, so that the start-up
// recovery finds a copy left there by a crash even when no download of the list names that
// folder. The exit cancels a move that has not given the copy its name: the copy goes, the
// original and the record stay as they were.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "app/core/app_state.h"

namespace ostrel {

// The OK action of the window for `state`; the error text to show on failure. A move to another
// file system is only begun here (see take_ended_moves for its outcome).
std::expected<void, std::string> apply_move_rename(AppState& app, const MoveRenameState& state);

// The refusal of a start, move or delete of a download whose file is being moved.
inline constexpr const char* kBeingMoved =
    "The file of this download is being moved. Try again when the move has ended.";

// A move to another file system under way, shared by the window thread and the move's thread.
struct MoveUnderWay {
    SharedDownloadPtr handle;
    // Set by the exit: the move stops before its copy takes the new name.
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    bool ended = false;                // behind mutex
    std::optional<std::string> error;  // behind mutex: why it failed
};

// Once per frame: the moves that have ended leave app.moves; a failure is told in the information
// window.
void take_ended_moves(AppState& app);

// The steps of a move the caller can follow.
struct MoveSteps {
    // Asked between two pieces of a copy: false stops the move (its copy goes).
    std::function<bool()> go_on;
    // Called once the file has its new name on the disk and the original is gone, while the exit's
    // gate is held (files/commit_gate.h): the caller records the new name here, and, when the file is
    // a copy (another file system), what that copy is (a partial file's recorded identity).
    std::function<void(const std::optional<FileIdentity>& copy)> committed;
};

// Moves the file at `from` to `to`, never replacing a file at `to`. Errors: "A file with this name
// already exists", or the system's text of the failing call (when only the removal of the
// original failed, both files stay). A move stopped by `steps.go_on` or by the exit's closed gate
// fails with kNotCommitted and leaves the original as it was. A copy made for another file system
// is first recorded in `record` (when given) with its original, until it has gone or has its name.
class MoveFolders;
std::expected<void, std::string> move_file_no_replace(const std::filesystem::path& from,
                                                      const std::filesystem::path& to, const MoveSteps& steps = {},
                                                      MoveFolders* record = nullptr);

// The hidden copy a move across file systems makes beside its target ("<prefix>XXXXXX"). It is
// locked while the move runs and marked (where the file system keeps extended attributes) with
// the path it is copied from and the name it is to take, and, once its data and length are
// synced, as whole.
inline constexpr const char* kMoveCopyPrefix = ".ostrel-moving-";
inline constexpr const char* kMoveCopyFromMark = "user.ostrel.move-from";
inline constexpr const char* kMoveCopyToMark = "user.ostrel.move-to";
inline constexpr const char* kMoveCopyWholeMark = "user.ostrel.move-whole";

// At start-up: the copies a move left in `folder` when the program or the machine stopped in the
// middle of it. A copy whose original is still there is removed; one whose original is gone
// ("no such file") may be the only one left and, when marked whole, takes the name it was made
// for (the next free one when that is taken). A copy that is locked, not marked whole, names
// neither, or whose original cannot be looked at (any other error: an unplugged stick, an
// unmounted share) is left alone. Returns how many were removed or named.
std::size_t recover_move_copies(const std::filesystem::path& folder);
// The same for one copy, with the original the record names (used where the copy has no marks).
bool recover_move_copy(const std::filesystem::path& copy, const std::optional<std::filesystem::path>& from);

// The copies moves make, each recorded with its original (in a small file: the copy's path and
// the original's, each ended by a NUL byte) before the copy is created, and kept there until it
// has gone or has its name. The start-up recovery reads it, so it finds a copy in a folder no
// download of the list names, and knows its original where the file system keeps no marks.
inline constexpr const char* kMoveRecordName = "moves-under-way";
struct MoveRecordEntry {
    std::filesystem::path copy;
    std::filesystem::path from;
    auto operator<=>(const MoveRecordEntry&) const = default;
};
class MoveFolders {
public:
    explicit MoveFolders(std::filesystem::path record);
    const std::filesystem::path& record() const { return record_; }
    // A move is about to create `entry.copy`: on the disk when this returns. Error: why the
    // record could not be written (the move is then not begun).
    std::expected<void, std::string> add(const MoveRecordEntry& entry);
    // That copy has gone or has its name.
    void remove(const MoveRecordEntry& entry);
    // The entries the file holds (read from the disk).
    std::set<MoveRecordEntry> read() const;
    // Start-up, before any move: the entries a crash left that are still needed.
    void keep_left(std::set<MoveRecordEntry> left);

private:
    std::expected<void, std::string> write_locked();
    std::filesystem::path record_;
    std::mutex mutex_;
    std::set<MoveRecordEntry> entries_;
};

// Start-up: the move copies and finish copies left in the folders of `list_folders` and of the
// copies `record` holds (when there is one) are dealt with; the record keeps only the copies that
// are still there.
void recover_moves_at_start(const std::set<std::filesystem::path>& list_folders, MoveFolders* record);

// Points of a move to another file system, for tests: "copying" (some of the data is copied,
// not all), "whole" (the copy is synced and marked whole, it has no name yet). The hook runs on
// the move's thread; the program sets none.
enum class MovePoint { Copying, Whole };
void set_move_point_hook(std::function<void(MovePoint)> hook);

// Test hook: replaces the sync of the target folder (a function of the folder; 0 or an errno).
// An empty function restores the real sync.
void set_move_folder_sync_for_tests(std::function<int(const std::filesystem::path&)> sync);

}  // namespace ostrel
