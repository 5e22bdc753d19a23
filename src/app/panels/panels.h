// src/app/panels: the main window's panels, their menus and the frame callback.
// May include app/windows, app/paint, app/core, i18n, model, util and Dear ImGui; the program's
// services only through app/core.
//
// The main window's panels, as the frame draws them.
//
// draw_main_window (main_layout.cpp) lays out the five panels every frame as borderless fixed
// windows: the menu bar, the toolbar, the status bar, the category tree and the download list,
// in that order; each draw_* below draws one panel's contents into the window it is given. Then
// show_windows (app/windows/windows.h) draws every open floating window.
#pragma once

#include "app/core/app_state.h"
#include "app/core/window_host.h"

namespace ostrel {

// Panels (contents only; the layout begins and ends their windows).
void draw_menu_bar(AppState& app, WindowHost& host);
void draw_toolbar(AppState& app, WindowHost& host);
void draw_status_bar(AppState& app);
void draw_category_tree(AppState& app);
void draw_download_list(AppState& app, WindowHost& host);

}  // namespace ostrel
