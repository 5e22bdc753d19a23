// The main window's menu bar: Tasks, File, Downloads, View (with the Language sub-menu),
// Extensions and Help.
//
// Each menu's drawing routine only returns the UserAction of the entry chosen; the bar passes it
// to carry_out (app/core/user_action.h) in the same frame. The menus keep no state of their own.
#pragma once

#include "app/core/app_state.h"
#include "app/core/user_action.h"

namespace ostrel {

// The contents of each menu, drawn while it is open; the entry chosen in this frame, or None.
UserAction tasks_menu();
UserAction file_menu(bool has_selection);
UserAction downloads_menu();
UserAction view_menu(Language language);
UserAction language_menu(Language language);
UserAction extensions_menu();
UserAction help_menu();

}  // namespace ostrel
