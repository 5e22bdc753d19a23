// Moving the download list between memory and disk: the state file, export and import.
//
// save_state is the only writer of the state file: a snapshot of the settings (passwords
// protected afresh), of every download and of next_id, written atomically, and only when it
// differs from what the file holds. A state file that existed but could not be read at start,
// or that had to be mended to be read, is moved aside first and never overwritten. Export
// writes the list to a file the user picks; import appends the records of such a file that
// are not in the list yet, under new ids, with nothing in them trusted that names a place on
// disk: file names are cleaned again, folders that are not absolute are recomputed from the
// category, partial-file folders come from our own settings, and Complete holds only when the
// final file exists.
#pragma once

#include <cstddef>
#include <filesystem>

#include "app/core/app_state.h"

namespace ostrel {

// Changed: writes only when the list, the settings or next_id differ from what the last save
// wrote (an idle program writes nothing). Always: writes in any case (the exit).
// A failure is kept in app.save_error (shown in the status bar) until a save succeeds.
enum class SaveWhen { Changed, Always };
void save_state(AppState& app, SaveWhen when = SaveWhen::Changed);

// Records that the state file holds exactly the application state now (after loading a file
// that a save would write unchanged), so that an idle program writes nothing.
void mark_state_file_saved(AppState& app);

// Export and import ask for the file (path_choice.h) and return at once; the frame logic calls
// apply_chosen_list_paths every frame, which runs the one whose file has been chosen.
void export_list(AppState& app);
void import_list(AppState& app);
void apply_chosen_list_paths(AppState& app);

// The two once the file is known.
void export_list_to(AppState& app, const std::filesystem::path& path);
void import_list_from(AppState& app, const std::filesystem::path& path);

}  // namespace ostrel
