// The files of the downloads in the list, and the rules that keep one download's files safe from
// another's: a new download gets a name no other one has in its folder, and deleting a download
// (or starting it again from nothing) removes no file that another download still uses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/core/app_state.h"

namespace ostrel {

// The names in use in the list, for the free-name rule: for every download that is not
// Complete, its final path and its partial path, each as (folder, name). Folders are keyed by
// what they are on disk (device and inode) when they exist, so "dl", "dl/" and a folder reached
// through a symlink are one folder; names are compared without regard to letter case (simple
// case folding, beyond ASCII), as a file system of a USB stick or a network share would. Built once and then looked up: it lives
// until the list changes (AppState::list_generation) or the next frame.
struct TakenNames {
    std::uint64_t generation = 0;
    std::size_t list_size = 0;
    // (folder key, lower-case name) -> ids of the downloads that use it
    std::map<std::string, std::vector<std::uint64_t>, std::less<>> owners;
    // The first number left to try for "stem (n).ext" of a (folder, name): lower ones were
    // found taken while this set lives.
    std::map<std::string, unsigned, std::less<>> next_number;
    // Folder text -> folder key, so that each folder is examined once.
    std::map<std::string, std::string, std::less<>> folder_keys;
    // Work done, for those who measure it: candidate names examined and paths looked at on disk.
    std::uint64_t candidates = 0;
    std::uint64_t disk_looks = 0;
};

// How a path is looked at on disk: 0 when something is there (a file, a folder, a symlink,
// anything), ENOENT when nothing is, another errno when the path cannot be examined. The
// program's is lstat(2); tests put their own into AppState::look_at_path.
using PathLook = std::function<int(const std::filesystem::path&)>;

// The name under which `d` (not yet in the list, or skipped by its id) can be downloaded in its
// folder: its own name, else "stem (2).ext", "stem (3).ext", ... (numbered as the finish step
// numbers final names). A name is taken when its final path or its partial path is the final or
// partial path of a download of the list that is not Complete (see TakenNames), or when a file
// or a partial file of that name is on disk. A path that cannot be examined (any error but "not
// found": a symlink loop, a folder without search permission) is no reason to try another name:
// the name stays as it is, and the download ends in Error with the system's text when it
// starts. The search is bounded (kMaxNumberedNames).
std::string free_download_name(AppState& app, const Download& d);

// True when the final or the partial path of `d` is the final or partial path of another
// download of the list that is not Complete (the list alone; the disk is not looked at).
bool name_used_by_another(AppState& app, const Download& d);

// Drops the taken names (the list changed in a way list_generation does not show: a rename, a
// status). The next search builds them again.
void forget_taken_names(AppState& app);

// After a download whose name free_download_name gave has been appended to the list (and
// list_generation moved on): the taken names already hold it and stay.
void note_added_to_list(AppState& app);

// The partial files and final files of every download in the list except those of `leaving`.
std::set<std::filesystem::path> files_of_other_downloads(const AppState& app, const std::set<std::uint64_t>& leaving);

// Removes the file unless it is among `in_use`; errors are ignored.
void remove_unless_in_use(const std::set<std::filesystem::path>& in_use, const std::filesystem::path& path);

// Files to remove, chosen while a download is locked and removed once it is let go (a removal
// can block on a slow disk; nothing that can block runs under a download's lock).
struct FileRemovals {
    std::vector<std::filesystem::path> files;  // each unless in use
    // Partial names left as a second name of a finished file (remove_finished_partial), with a
    // copy of the finished record.
    std::vector<std::pair<Download, std::filesystem::path>> finished_partials;
    void run(const std::set<std::filesystem::path>& in_use) const;
};

// A download's files are off limits to the window while it runs or while its finish step moves
// its file (which can outlast the running status by a long copy). Called with its lock held.
bool files_busy(const SharedDownload& h);

// True, with the refusal in the information window, when the download's file is being moved to
// another file system (see move_rename.h): it cannot be started, moved or deleted meanwhile.
bool refused_while_moving(AppState& app, const SharedDownload& h);

// "Redownload": back to Stopped without parts or size, its partial file deleted (and its final
// file when it is Complete) unless another download uses that file, and its name made free again
// as a new download's is. A busy download is left alone (false).
bool reset_for_redownload(AppState& app, const SharedDownloadPtr& h);

}  // namespace ostrel
