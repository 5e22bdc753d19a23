// The capture settings that the browser extension reads at GET "/config".
//
// Five members taken from the settings, written compactly with sorted keys. The fourth block
// key value, saved as "Off", is sent as "None".
#pragma once

#include <string>

#include "model/settings.h"

namespace ostrel {

// The JSON text for the settings.
std::string config_json_for(const Settings& settings);

// Rebuilds the served text from the settings (window thread).
void build_config_json(const Settings& settings);

}  // namespace ostrel
