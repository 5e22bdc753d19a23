// The browser bridge's protocol, apart from the socket.
//
// A request is screened first (sender and Host), then routed by method and the target exactly
// as received: OPTIONS anything, POST "/add", GET "/config"; everything else is 404. Only an
// accepted POST "/add" needs its body, so screening answers every other request on its own and
// the server reads a body only for that one route. Side effects go through BridgeHooks so the
// rules can be tested without a socket.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/add_request.h"

namespace ostrel {

inline constexpr std::uint16_t kBridgePort = 6800;

// Seconds since 1970 at which the extension last talked to us; 0 = not since start.
extern std::atomic<std::uint64_t> extension_last_seen;

struct BridgeRequest {
    std::string method;
    std::string target;                 // as received, query included
    std::optional<std::string> origin;  // first "Origin" header, any letter case
    std::optional<std::string> host;    // the Host header
    std::string body;
};

struct BridgeResponse {
    int status = 200;
    std::string body;
    std::string content_type;                                  // empty = no Content-Type
    std::vector<std::pair<std::string, std::string>> headers;  // CORS headers, in order
};

struct BridgeHooks {
    std::uint16_t port = kBridgePort;
    // Hands the record to the window thread; false when nobody receives any more (the program
    // is exiting), and the sender then hears {"ok":false}. The record carries the browser's
    // referrer, cookies and user agent; the window thread remembers them for the download it
    // makes of it.
    std::function<bool(const AddRequest&)> deliver;
    // Current time in whole seconds since 1970 (0 before that).
    std::function<std::uint64_t()> now_seconds;
    // Asks the window thread for a frame now.
    std::function<void()> request_repaint;
};

// True for no origin, or one of the extension's own pages.
bool bridge_origin_allowed(const std::optional<std::string>& origin);
// True for no Host header, or exactly our loopback address with our port.
bool bridge_host_allowed(const std::optional<std::string>& host, std::uint16_t port);

// Screens and routes a request. nullopt means: an accepted POST "/add", read its body and
// call bridge_add.
std::optional<BridgeResponse> bridge_screen(const BridgeRequest& req, const BridgeHooks& hooks);
// The add procedure for an accepted POST "/add" whose body has been read.
BridgeResponse bridge_add(const BridgeRequest& req, const BridgeHooks& hooks);

}  // namespace ostrel
