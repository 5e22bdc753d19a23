// The installed transfer routines of FTP and the streams.
#include "engine/protocol_handlers.h"

#include <mutex>

#include "util/never_destroyed.h"

namespace ostrel {

namespace {
// Never destroyed: download jobs on threads of their own may read them while the process ends.
std::mutex g_mu;
NeverDestroyed<ProtocolHandlers> g_handlers;
}  // namespace

void install_protocol_handlers(ProtocolHandlers handlers) {
    std::lock_guard lk(g_mu);
    *g_handlers = std::move(handlers);
}

ProtocolHandlers protocol_handlers() {
    std::lock_guard lk(g_mu);
    return *g_handlers;
}

}  // namespace ostrel
