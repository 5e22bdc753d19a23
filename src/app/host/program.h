// src/app/host: the program itself: GLFW host, native windows, the loop, screenshot
// mode. May include everything.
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
