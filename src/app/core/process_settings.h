// The process-wide values that follow the settings, set at start and again on the options' OK.
#pragma once

#include "model/settings.h"

namespace ostrel {

// The process-wide values that follow the settings: user agent, proxy, site logins, global
// speed limit, server dates, the browser's configuration and the interface language.
void apply_process_settings(const Settings& s);

}  // namespace ostrel
