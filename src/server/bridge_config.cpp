/*
 * Maps the settings to the compact JSON text served at GET "/config" and puts it in the shared
 * config store, from which the bridge thread copies it.
 */
#include "server/bridge_config.h"

#include <nlohmann/json.hpp>

#include "server/config_store.h"

namespace ostrel {

std::string config_json_for(const Settings& s) {
    const char* block = "None";
    switch (s.block_key) {
        case BlockKey::Alt: block = "Alt"; break;
        case BlockKey::Ctrl: block = "Ctrl"; break;
        case BlockKey::Shift: block = "Shift"; break;
        case BlockKey::Off: block = "None"; break;
    }
    // nlohmann's object keeps its keys sorted; invalid UTF-8 in a setting is replaced.
    nlohmann::json j = {
        {"auto_extensions", s.auto_extensions}, {"block_key", block},
        {"excluded_sites", s.excluded_sites},   {"intercept", s.ext_intercept},
        {"video_button", s.ext_video_button},
    };
    // No indent means one line; ensure_ascii false keeps non-ASCII letters as UTF-8 bytes rather
    // than escapes.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void build_config_json(const Settings& settings) { set_config_json(config_json_for(settings)); }

}  // namespace ostrel
