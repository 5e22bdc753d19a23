// What the entries of a download row's context menu do, and the small list operations other
// windows share (opening a download, the list's status text and a few tests on one download).
//
// The menu only records the choice (row_context_menu.h); the download list applies it after its
// rows are drawn. Every read or change of a download happens under that download's lock, one
// lock at a time; a download that has left the list since the menu was drawn is skipped. The
// changes are written by the periodic autosave.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/app_state.h"
#include "app/core/desktop.h"
#include "app/panels/row_context_menu.h"

namespace ostrel {

// Carries out a row menu entry. "Open with..." offers the applications the desktop registers
// for the file's type through AppState::open_with (without any, the file opens with its default
// program).
void apply_row_action(AppState& app, const RowAction& action);

// Puts the download into the chosen queue, whatever its status.
void apply_queue_move(AppState& app, const QueueMove& move);

// A Complete download's file opens with its default program; any other download's progress
// window opens (once).
void open_download(AppState& app, std::uint64_t id);

// Adds the id to the open progress windows unless it is there already.
void open_progress_window(AppState& app, std::uint64_t id);

}  // namespace ostrel
