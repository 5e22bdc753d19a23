// Moving the download list between memory and disk: the state file, export and import.
//
// The state file is written only through these calls, by the StateSaver (state_saver.h): the
// settings (passwords protected afresh), every download and next_id, written atomically, and
// only when that differs from what the file holds. A state file that existed but could not be read at start,
// or that had to be mended to be read, is moved aside first and never overwritten. Export
// writes the list to a file the user picks; import appends the records of such a file that
// are not in the list yet, under new ids, with nothing in them trusted that names a place on
// disk: file names are cleaned again, folders that are not absolute are recomputed from the
// category, partial-file folders come from our own settings, and Complete holds only when the
// final file exists.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>

#include "app/core/app_state.h"

namespace ostrel {

// Saves now, on the calling thread (the exit, the moment before the computer is shut down).
// Changed: writes only when the list, the settings or next_id differ from what the last save
// wrote (an idle program writes nothing). Always: writes in any case (the exit).
// A failure is kept in app.save_error (shown in the status bar) until a save succeeds.
enum class SaveWhen { Changed, Always };
void save_state(AppState& app, SaveWhen when = SaveWhen::Changed);
// The exit's save: asks every download to stop and every move to another file system to cancel,
// gives their jobs `settle` to end, waits for the finish steps under way (at most `finish_wait`,
// within the exit watchdog's bound), so that a download that completes during the exit is saved
// Complete, then closes the commit gate (files/commit_gate.h: a step giving its file its final name
// is waited for, at most kExitCommitWait; no other one commits after) and saves (Always). Last, the
// steps stopped at the gate get as long again to remove their copies.
inline constexpr std::chrono::milliseconds kExitFinishWait{8000};
inline constexpr std::chrono::milliseconds kExitCommitWait{500};
void save_state_at_exit(AppState& app, std::chrono::milliseconds settle,
                        std::chrono::milliseconds finish_wait = kExitFinishWait);
// The same (Changed) on the saver's thread: the window goes on at once. The outcome reaches
// app.save_error through take_save_outcome, which the frame logic calls every frame.
void request_save(AppState& app);
void take_save_outcome(AppState& app);

// Start-up: the fingerprint of the state as read from the file (its settings and next_id, and
// the handles built from its list when building them changed none), and, once the application
// state is built, the note that the file holds exactly that state when the settings and next_id
// are still as read, so that an idle program writes nothing.
StateFingerprint loaded_state_fingerprint(const SavedState& loaded, const std::vector<SharedDownloadPtr>& list);
void mark_state_file_saved(AppState& app, const StateFingerprint& as_loaded);

// Export and import ask for the file (path_choice.h) and return at once; the frame logic calls
// apply_chosen_list_paths every frame, which runs the one whose file has been chosen.
void export_list(AppState& app);
void import_list(AppState& app);
void apply_chosen_list_paths(AppState& app);

// The two once the file is known.
void export_list_to(AppState& app, const std::filesystem::path& path);
void import_list_from(AppState& app, const std::filesystem::path& path);

}  // namespace ostrel
