#include "server/config_store.h"

#include <mutex>
#include <shared_mutex>

#include "util/never_destroyed.h"

namespace ostrel {

namespace {
std::shared_mutex g_config_mu;
NeverDestroyed<std::string> g_config_json;  // never destroyed: the bridge thread is never joined
}  // namespace

void set_config_json(std::string text) {
    std::unique_lock lk(g_config_mu);
    *g_config_json = std::move(text);
}

std::string config_json_copy() {
    std::shared_lock lk(g_config_mu);
    return *g_config_json;
}

}  // namespace ostrel
