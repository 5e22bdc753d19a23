// The main window's panels and its floating windows, as the frame draws them.
//
// draw_main_window (main_layout.cpp) lays out the five panels every frame as borderless fixed
// windows: the menu bar, the toolbar, the status bar, the category tree and the download list,
// in that order; each draw_* below draws one panel's contents into the window it is given. Then
// show_windows draws every open floating window in its fixed order and applies each one's
// results right after drawing it.
#pragma once

#include "app/app_state.h"
#include "app/window_host.h"

namespace ostrel {

// Panels (contents only; the layout begins and ends their windows).
void draw_menu_bar(AppState& app, WindowHost& host);
void draw_toolbar(AppState& app, WindowHost& host);
void draw_status_bar(AppState& app, WindowHost& host);
void draw_category_tree(AppState& app, WindowHost& host);
void draw_download_list(AppState& app, WindowHost& host);

// Every open floating window, in order.
void show_windows(AppState& app, WindowHost& host);

// One floating window each (or a family of them): drawn only while its AppState field is set,
// its results applied at once. show_windows calls them in this order.
void show_add_to_queue_window(AppState& app, WindowHost& host);
void show_info_window(AppState& app, WindowHost& host);
void show_queue_name_window(AppState& app, WindowHost& host);
void show_move_rename_window(AppState& app, WindowHost& host);
void show_refresh_address_window(AppState& app, WindowHost& host);
void show_properties_window(AppState& app, WindowHost& host);
void show_add_url_window(AppState& app, WindowHost& host);
void show_add_dialog_window(AppState& app, WindowHost& host);
void show_progress_windows(AppState& app, WindowHost& host);
void show_complete_windows(AppState& app, WindowHost& host);
void show_options_window(AppState& app, WindowHost& host);
void show_scheduler_window(AppState& app, WindowHost& host);
void show_grabber_window(AppState& app, WindowHost& host);
void show_confirm_window(AppState& app, WindowHost& host);
void show_tell_a_friend_window(AppState& app, WindowHost& host);
void show_about_window(AppState& app, WindowHost& host);

// The pieces most floating windows share (window_frame.cpp).
//
// A floating window anchored with its centre on the centre of the main window's drawing area,
// not movable, not collapsible, not resizable; `label` is the title (with "###id" when the
// title is translated). Always pair with ImGui::End().
void begin_centred_window(const std::string& label);

// The button row most windows end with: 6 points of vertical space, then the two buttons side
// by side (the first one greyed and inert unless enabled). Which was clicked.
struct ButtonRowResult {
    bool first = false;
    bool second = false;
};
ButtonRowResult button_row(const std::string& first, bool first_enabled, const std::string& second);

}  // namespace ostrel
