// Downloads leaving the list: "Delete all completed" and the "Confirm" of a removal.
//
// A download leaving the list is asked to stop; the handle lives on in any thread that still
// holds it. A file that a download staying in the list also names is never removed, and nothing
// touches the files of a download whose finish step is under way. Nothing is saved here.
#pragma once

#include "app/core/app_state.h"

namespace ostrel {

// Removes every Complete download from the list, its selection and its progress window; the
// finished files stay on disk.
void delete_all_completed(AppState& app);

// "Confirm" answered with Yes: the listed downloads are stopped and leave the list; an unfinished
// one's partial file is removed, a complete one's file only when `delete_files` is set. The ids
// leave the selection and the progress windows.
void apply_delete_confirm(AppState& app, const DeleteConfirm& confirm);

}  // namespace ostrel
