/*
 * Pushes one Settings value into process-wide state: user agent, proxy, site logins, the global
 * speed limit, the server-date flag, the browser's configuration and the interface language.
 */
#include "app/core/process_settings.h"

#include "engine/finish.h"
#include "engine/token_bucket.h"
#include "i18n/tr.h"
#include "net/proxy.h"
#include "net/request.h"
#include "server/bridge_config.h"

namespace ostrel {

void apply_process_settings(const Settings& s) {
    set_user_agent(s.user_agent);
    apply_proxy_config(s.proxy);
    set_credentials(s.credentials);
    global_speed_limit_kbps.store(s.global_speed_limit_kbps);
    apply_server_date.store(s.use_server_date);
    build_config_json(s);
    set_persian_ui(s.language == Language::Persian);
}

}  // namespace ostrel
