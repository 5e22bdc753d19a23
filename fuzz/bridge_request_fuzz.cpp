// Fuzzes the bridge's request handling: the first byte picks the method and target, the next
// line is the Origin, the rest is the body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/bridge_routes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const char* const kMethods[] = {"POST", "GET", "OPTIONS", "HEAD", "PUT"};
    static const char* const kTargets[] = {"/add", "/config", "/add?x=1", "/", "/ADD"};
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    ostrel::BridgeRequest req;
    req.method = kMethods[data[0] % 5];
    req.target = kTargets[(data[0] / 5) % 5];
    req.host = "127.0.0.1:6800";
    const auto nl = input.find('\n');
    if (nl != std::string::npos && (data[0] & 0x80)) {
        req.origin = input.substr(0, nl);
        req.body = input.substr(nl + 1);
    } else {
        req.body = input;
    }
    ostrel::BridgeHooks hooks;
    hooks.deliver = [](const ostrel::AddRequest& r) { return !r.url.empty(); };
    hooks.now_seconds = [] { return std::uint64_t{1}; };
    // As the server does: screened from the head alone, then added with the body.
    const auto screened =
        ostrel::bridge_screen(ostrel::BridgeRequest{req.method, req.target, req.origin, req.host, {}}, hooks);
    const auto r = screened ? *screened : ostrel::bridge_add(req, hooks);
    if (r.status == 200 && req.method == "POST" && r.body != "{\"ok\":true}") __builtin_trap();
    (void)ostrel::parse_add_request(input);
    return 0;
}
