// src/server: the browser bridge on 127.0.0.1:6800.
// May include net, model and util.
//
// The bridge server: a small HTTP/1.1 server on the IPv4 loopback address.
//
// One thread serves every connection at once without blocking on any of them: it polls the
// listening socket and the open connections, feeds each connection's bytes to its request
// reader until the request is whole, and answers it. Requests are handled one at a time in the
// order they became whole, so accepted hand-overs reach the channel in that order. Every request
// passes the screening (sender and Host header) and every route but an accepted POST "/add" is
// answered from the head alone; only that one has its body read (at most 64 KiB, else 413). A
// connection carries one request, and the bytes it may send for it are capped (head cap, body
// cap and a small allowance for chunk lines and trailers; 431 or 413 past it), so what one
// connection makes us hold is bounded. Its whole request must arrive within a short deadline,
// and at most a bounded number of connections stay open: a new one closes the one that has sent
// the least of its request (else one already answered), never one whose answer is on its way. So
// no local process can stall or bloat the bridge by connecting and sending nothing, a byte now
// and then, or endless trailers.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "server/bridge_routes.h"
#include "util/channel.h"

namespace ostrel {

inline constexpr std::size_t kBridgeMaxBody = 64 * 1024;

struct BridgeLimits {
    // From accepting a connection to having its whole request (head and body).
    std::chrono::milliseconds request_deadline{5000};
    // For sending an answer once it is ready.
    std::chrono::milliseconds answer_deadline{5000};
    // Connections open at once; accepting one more closes one (see above).
    std::size_t max_connections = 64;
};

class BridgeServer {
public:
    explicit BridgeServer(BridgeHooks hooks, BridgeLimits limits = {});
    ~BridgeServer();
    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    // Binds 127.0.0.1 on hooks.port (0 = any free port); on failure (also when the server's
    // wake pipe could not be made) the error holds the system's text.
    std::expected<void, std::string> bind();
    // The bound port (after a successful bind).
    std::uint16_t port() const;
    // Serves until stop(); blocks.
    void run();
    // Any thread: makes run() return soon.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The bridge thread's whole work in the program: binds 127.0.0.1:port, calls `listening` (when
// given) and serves forever. When the port cannot be bound (or the server cannot be set up) it
// writes "[server] failed to bind 127.0.0.1:<port>: <error>" to standard error and returns
// without calling `listening`, dropping the sending end.
void bridge_server_thread(Sender<AddRequest> tx, std::function<void()> request_repaint,
                          std::uint16_t port = kBridgePort, std::function<void()> listening = {});

// The hooks the program uses: deliver into the channel, remember the browser's headers,
// the system clock, the given repaint request.
BridgeHooks program_bridge_hooks(Sender<AddRequest> tx, std::function<void()> request_repaint, std::uint16_t port);

}  // namespace ostrel
