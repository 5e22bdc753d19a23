// The "Move to queue" choice of a download row's context menu. The menu's other entries are
// user actions, carried out by carry_out (app/core/user_action.h).
//
// The menu only records the choice (row_context_menu.h); the download list applies it after its
// rows are drawn, under the download's lock; a download that has left the list since the menu
// was drawn is skipped. The change is written by the periodic autosave.
#pragma once

#include "app/core/app_state.h"
#include "app/panels/row_context_menu.h"

namespace ostrel {

// Puts the download into the chosen queue, whatever its status.
void apply_queue_move(AppState& app, const QueueMove& move);

}  // namespace ostrel
