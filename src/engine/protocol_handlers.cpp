// The installed transfer routines of FTP and the streams.
#include "engine/protocol_handlers.h"

#include <mutex>

namespace ostrel {

namespace {
std::mutex g_mu;
ProtocolHandlers g_handlers;
}  // namespace

void install_protocol_handlers(ProtocolHandlers handlers) {
    std::lock_guard lk(g_mu);
    g_handlers = std::move(handlers);
}

ProtocolHandlers protocol_handlers() {
    std::lock_guard lk(g_mu);
    return g_handlers;
}

}  // namespace ostrel
