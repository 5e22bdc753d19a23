// src/app/host: the program itself: GLFW host, native windows, the loop, screenshot
// mode. May include app/options, app/panels, app/windows, app/paint, app/core, server, tray,
// hls, dash, ftp, media, engine, net, files, secret, i18n, platform, model, util and Dear ImGui
// (everything).
//
// The program entry: single instance, the command line, the bridge, the window and its loop.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// Runs the program; returns the exit code.
int run_program(int argc, char** argv);

}  // namespace ostrel
