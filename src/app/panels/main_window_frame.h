// The frame callback and the exit hook of the main window.
//
// Every frame: the tray's exit and show requests, the close button turned into hiding to the
// tray (unless the program is exiting), three frames on top after a show, the shortcuts
// Ctrl+M, Ctrl+A and Delete, frame_logic, the panels and floating windows, and in screenshot
// mode the picture at frame 120 (given up at frame 601). The exit hook stops every download,
// waits 300 ms and saves.
#pragma once

#include "app/core/app_state.h"

namespace ostrel {

void main_window_frame(AppState& app, WindowHost& host);
void app_on_exit(AppState& app);

// The main window's panels (menu bar, toolbar, status bar, category tree, download list) and
// the floating windows, in that order. Their drawing code plugs in here.
void draw_main_window(AppState& app, WindowHost& host);

// The shortcut keys of this frame as the current ImGui context saw them (the host's keys()):
// M, A and Delete pressed, Ctrl held, a text field or a floating window with the focus.
FrameKeys read_frame_keys();

}  // namespace ostrel
