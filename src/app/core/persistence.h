// Moving the download list between memory and disk: the state file, export and import.
//
// save_state is the only writer of the state file: a snapshot of the settings (passwords
// protected afresh), of every download and of next_id, written atomically. A state file that
// existed but could not be read at start is moved aside first and never overwritten. Export
// writes the list to a file the user picks; import appends the records of such a file that
// are not in the list yet, under new ids, with nothing in them trusted that names a place on
// disk: file names are cleaned again, folders that are not absolute are recomputed from the
// category, partial-file folders come from our own settings, and Complete holds only when the
// final file exists.
#pragma once

#include <filesystem>

#include "app/core/app_state.h"

namespace ostrel {

void save_state(AppState& app);

void export_list(AppState& app);
void import_list(AppState& app);

// The two after the file dialog.
void export_list_to(AppState& app, const std::filesystem::path& path);
void import_list_from(AppState& app, const std::filesystem::path& path);

}  // namespace ostrel
