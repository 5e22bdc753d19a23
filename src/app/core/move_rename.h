// "Move / Rename": a new file name and folder for a download that is not running, with its file
// on disk (the partial file, or the finished file of a complete download) moved along.
//
// A file is never replaced: a taken name is refused, and the new name is never made over
// anything. The list that names the new place is saved before the old name could be the only
// place holding the file, and the old name goes only while it still leads to the file moved:
// - On one file system where hard links work, the new name is a second link of the file (made
//   through a held descriptor), its folder is synced, and the old name goes after a save of the
//   list that names the new place.
// - On one file system without hard links (FAT, many FUSE mounts), the move (old place, new
//   place, the file's identity) is written to the record of moves and synced before the rename,
//   and dropped once the list is saved; at start-up a recorded move whose file is at the new place
//   and not at the listed one puts the new place in the list.
// - To another file system, the file is copied to a hidden name beside the target, which takes
//   the new name only whole (its data and the target folder synced). A source that changed while
//   it was copied (its length, modification or change time) gives the move up: the copy goes and
//   the list stays as it was. Otherwise the source goes after a save of the list that names the
//   new place, and only while its name still leads to that file, unchanged; a name that leads to
//   another file or to none is left alone.
// Until that save the row shows "Moving..." and the download cannot be started, moved or
// deleted. Without a state file (nothing is ever saved) the old name goes at once. A crash in
// between leaves two names, never none. On any failure the download keeps its old name and
// folder.
//
// A move on one file system is done at once, on the window thread. A copy to another file system
// runs on a thread of its own (a start that fails is told in the information window): the window
// goes on, the row shows "Moving..." (from the download's `moving` flag, never a saved status),
// and the download cannot be started, moved or deleted until the move ends. Its target folder is
// recorded (MoveFolders) before the copy begins, so that the start-up recovery finds a copy left
// there by a crash even when no download of the list names that folder. The exit cancels a move
// that has not given the copy its name: the copy goes, the original and the record stay as they
// were. Once the exit's save has begun no move commits; one that committed before is in that
// save, and its old name goes after it (or, should the program end first, stays beside the new
// one). No move waits for a save: what it leaves for after the save waits in the download's handle
// for the state saver (state_saver.h).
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
#include <tuple>
#include <utility>
#include <vector>

#include "app/core/app_state.h"
#include "model/download.h"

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
    bool committed = false;            // behind mutex: the file has its new name
    std::optional<std::string> error;  // behind mutex: why it failed
};

// The refusal of a move whose source changed while it was copied to another file system.
inline constexpr const char* kSourceChanged = "The file changed while it was being moved, so it was left where it was.";

// Once per frame: the moves that have ended leave app.moves; a failure is told in the information
// window, and a move that committed asks for a save (its old name goes after it).
void take_ended_moves(AppState& app);

// The steps of a move the caller can follow.
struct MoveSteps {
    // Asked between two pieces of a copy: false stops the move (its copy goes).
    std::function<bool()> go_on;
    // Called once the file has its new name on the disk and the original is gone, while the exit's
    // gate is held (files/commit_gate.h): the caller records the new name here, and, for the partial
    // file of `partial`, what a save would record of it at its new place (none when the file was not
    // proven the download's own: its download then does not take it up).
    std::function<void(const std::optional<FileIdentity>& copy)> committed;
    // Called right after `committed`, while the gate is still held, with what is left to do once a
    // saved list names the new place (the old name's removal, or the drop of the move's record):
    // the caller runs it after that save. Left empty, it runs at once.
    std::function<void(std::function<void()> after_save)> until_saved;
    // The download's new name and folder, kept with the record of a rename (MoveRecordEntry).
    std::string name;
    std::filesystem::path folder;
    // The record of the unfinished download whose partial file is moved (none for a finished
    // file). The file is first proven the download's own by the rule its partial file is taken up
    // by (engine/partial_file.h: its owner mark, or where no marks are kept, its recorded identity);
    // a copy of a file so proven gets the download's owner mark where its file system keeps marks.
    // A file not proven its own is moved all the same, and its copy gets no mark of this download.
    std::optional<Download> partial;
};

// Moves the file at `from` to `to`, never replacing a file at `to`: a second link where the file
// system makes one, a recorded rename where it cannot, a copy to another file system (see the top
// of this file). Errors: "A file with this name already exists", kSourceChanged, or the system's
// text of the failing call. A move stopped by `steps.go_on` or by the exit's closed gate fails
// with kNotCommitted and leaves the original as it was. A copy made for another file system is
// first recorded in `record` (when given) with its original and the original's identity, until it
// has gone or has its name; so is a rename without links, until the list is saved.
class MoveFolders;
std::expected<void, std::string> move_file_no_replace(const std::filesystem::path& from,
                                                      const std::filesystem::path& to, const MoveSteps& steps = {},
                                                      MoveFolders* record = nullptr);

// The part of move_file_no_replace on one file system: nothing when `to` is on another one (the
// caller copies the file), else the outcome.
std::optional<std::expected<void, std::string>> move_on_one_file_system(const std::filesystem::path& from,
                                                                        const std::filesystem::path& to,
                                                                        const MoveSteps& steps, MoveFolders* record);

// The hidden copy a move across file systems makes beside its target ("<prefix>XXXXXX"). It is
// locked while the move runs and marked (where the file system keeps extended attributes) with
// the path it is copied from, what that file is (device, inode, length, modification time and a
// digest of a few of its blocks) and the name it is to take, and, once its data and length are
// synced, as whole. Every one of these marks goes when the copy takes its name.
//
// The finish step's copy across file systems (files/move.h, ".ostrel-move-XXXXXX") is another
// kind with another rule: that copy takes its name before the partial file goes, so a copy of it
// found after a crash is always a spare (the partial file is still there) and is removed. A Move's
// copy may outlive its original (a crash after the old name went, before the new one reached the
// disk), so it is never removed unless its original is seen still there.
inline constexpr const char* kMoveCopyPrefix = ".ostrel-moving-";
inline constexpr const char* kMoveCopyFromMark = "user.ostrel.move-from";
inline constexpr const char* kMoveCopySourceMark = "user.ostrel.move-source";
inline constexpr const char* kMoveCopyToMark = "user.ostrel.move-to";
inline constexpr const char* kMoveCopyWholeMark = "user.ostrel.move-whole";

// At start-up: the copies a move left in `folder` when the program or the machine stopped in the
// middle of it. The original is the file at the recorded old place whose length, modification time
// and sampled digest are the ones recorded with the copy; its device and inode are not asked for
// (a remount changes the device number, and a new file may get an old inode number back). Copies
// and records of earlier versions carry no digest: for them the original is the file of the
// recorded device, inode, length and time, or without those a plain file at least as long as the
// copy. A copy whose original is there is removed, unless it is marked whole and `listed` (the
// places the saved list names) holds the place it was made for: a power cut took its name after
// that list was saved, and it takes that name again (the original stays: two names, never none).
// A copy whose original is gone ("no such file", or another file) may be the only one left and,
// when marked whole, takes the name it was made for (the next free one when that is taken). A
// copy that is locked, not marked whole, names neither, or whose original cannot be looked at (any
// other error: an unplugged stick, an unmounted share) is left alone. Returns how many were
// removed or named.
std::size_t recover_move_copies(const std::filesystem::path& folder,
                                const std::set<std::filesystem::path>& listed = {});
// The same for one copy, with the record's entry for it (used where the copy has no marks).
struct MoveRecordEntry;
bool recover_move_copy(const std::filesystem::path& copy, const MoveRecordEntry* recorded,
                       const std::set<std::filesystem::path>& listed = {});

// The copies moves make, each recorded with its original (in a small file: the copy's path, the
// original's and what the original is, each ended by a NUL byte) before the copy is created,
// and kept there until it has gone or has its name. The start-up recovery reads it, so it finds a
// copy in a folder no download of the list names, and knows its original where the file system
// keeps no marks. A rename where no hard link can be made is recorded the same way (its new place
// as `copy`, with the download's new name and folder) until the list naming it is saved.
inline constexpr const char* kMoveRecordName = "moves-under-way";
struct MoveRecordEntry {
    std::filesystem::path copy;  // the copy made; for a rename, the new place
    std::filesystem::path from;
    // What `from` was when the move began (none in records of earlier versions).
    std::optional<FileIdentity> source;
    // A rename: the download's new name and folder.
    std::optional<std::pair<std::string, std::filesystem::path>> renamed;
    // A digest of a few blocks of `from` when the move began (sampled_digest over its length; none
    // in records of earlier versions). With it, `from` is known again by its length, time (the
    // source's `seal`) and this digest alone.
    std::optional<std::uint64_t> digest = std::nullopt;
    // A finish step's rename of a partial file (`from`) to its final name (`copy`) where no link
    // can be made: the download's id (see app/core/finish_recovery.h).
    std::optional<std::uint64_t> finished = std::nullopt;
    // With `finished`, when the file is copied to another file system: where that copy is (the
    // partial file stays until the copy has its name). None in records of earlier versions.
    std::optional<FileNode> finished_copy = std::nullopt;
    bool operator<(const MoveRecordEntry& o) const { return std::tie(copy, from) < std::tie(o.copy, o.from); }
    bool operator==(const MoveRecordEntry& o) const { return copy == o.copy && from == o.from; }
};
class MoveFolders {
public:
    explicit MoveFolders(std::filesystem::path record);
    const std::filesystem::path& record() const { return record_; }
    // A move is about to create `entry.copy`: on the disk when this returns (an entry for the
    // same copy and original is replaced). Error: why the record could not be written (the move
    // is then not begun; an entry it would have replaced stays).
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
// copies `record` holds (when there is one) are dealt with, against the places the downloads of
// `list` name; the record keeps only the copies that are still there. A recorded rename whose file
// is at its new place and not at the old one, which a download of `list` still names, gives that
// download its new name and folder (its record is then dropped after the next save); one that
// never happened is dropped. Both files are known again as a copy's original is.
void recover_moves_at_start(const std::set<std::filesystem::path>& list_folders, MoveFolders* record,
                            const std::vector<SharedDownloadPtr>& list = {});

// Points of a move to another file system, for tests: "copying" (some of the data is copied,
// not all), "whole" (the copy is synced and marked whole, it has no name yet). The hook runs on
// the move's thread; the program sets none.
enum class MovePoint { Copying, Whole };
void set_move_point_hook(std::function<void(MovePoint)> hook);

// Test hook: replaces the sync of the target folder (a function of the folder; 0 or an errno).
// An empty function restores the real sync.
void set_move_folder_sync_for_tests(std::function<int(const std::filesystem::path&)> sync);

}  // namespace ostrel
