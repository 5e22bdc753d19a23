// src/server: the browser bridge on 127.0.0.1:6800.
// May include model, net and util.
//
// The bridge server: cpp-httplib on the IPv4 loopback address.
//
// One worker thread answers requests strictly one after the other. Every request passes the
// pre-routing handler, which screens the sender and the Host header and answers every route
// but an accepted POST "/add"; only that one has its body read (at most 64 KiB, else 413).
// Each connection carries one request, so a silent or broken client never holds the worker
// beyond the read timeout and the bridge keeps serving after any bad request.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "server/bridge_routes.h"
#include "util/channel.h"

namespace ostrel {

inline constexpr std::size_t kBridgeMaxBody = 64 * 1024;

class BridgeServer {
public:
    explicit BridgeServer(BridgeHooks hooks);
    ~BridgeServer();
    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    // Binds 127.0.0.1 on hooks.port (0 = any free port); on failure the error holds the
    // system's text.
    std::expected<void, std::string> bind();
    // The bound port (after a successful bind).
    std::uint16_t port() const;
    // Serves until stop(); blocks.
    void run();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The bridge thread's whole work in the program: binds 127.0.0.1:port and serves forever. When
// the port cannot be bound it writes "[server] failed to bind 127.0.0.1:<port>: <error>" to
// standard error and returns, dropping the sending end.
void bridge_server_thread(Sender<AddRequest> tx, std::function<void()> request_repaint,
                          std::uint16_t port = kBridgePort);

// The hooks the program uses: deliver into the channel, remember the browser's headers,
// the system clock, the given repaint request.
BridgeHooks program_bridge_hooks(Sender<AddRequest> tx, std::function<void()> request_repaint,
                                 std::uint16_t port);

}  // namespace ostrel
