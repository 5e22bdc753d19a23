// The files of the downloads in the list, and the rules that keep one download's files safe from
// another's: a new download gets a name no other one has in its folder, and deleting a download
// (or starting it again from nothing) removes no file that another download still uses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "app/core/app_state.h"

namespace ostrel {

// The name under which `d` (not yet in the list, or skipped by its id) can be downloaded in its
// folder: its own name, else "stem (2).ext", "stem (3).ext", ... (numbered as the finish step
// numbers final names). A name is taken when a download of the list that is not Complete has it
// in the same folder, or when a file or a partial file of that name is on disk.
std::string free_download_name(const AppState& app, const Download& d);

// The partial files and final files of every download in the list except those of `leaving`.
std::set<std::filesystem::path> files_of_other_downloads(const AppState& app, const std::set<std::uint64_t>& leaving);

// Removes the file unless it is among `in_use`; errors are ignored.
void remove_unless_in_use(const std::set<std::filesystem::path>& in_use, const std::filesystem::path& path);

// A download's files are off limits to the window while it runs or while its finish step moves
// its file (which can outlast the running status by a long copy). Called with its lock held.
bool files_busy(const SharedDownload& h);

// "Redownload": back to Stopped without parts or size, its partial file deleted (and its final
// file when it is Complete) unless another download uses that file. A busy download is left
// alone (false).
bool reset_for_redownload(const AppState& app, const SharedDownloadPtr& h);

}  // namespace ostrel
