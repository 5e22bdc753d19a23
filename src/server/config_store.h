// The capture settings text that the bridge serves at GET "/config".
//
// Written by the window thread (build_config_json) under the write lock, read by the bridge
// thread under the read lock as a copy. Empty until the application state has built it.
#pragma once

#include <string>

namespace ostrel {

void set_config_json(std::string text);
std::string config_json_copy();

}  // namespace ostrel
