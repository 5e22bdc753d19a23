/*
 * Holds the bridge's rules on plain request and response values. bridge_screen refuses a foreign
 * sender or Host with a bare 403, answers OPTIONS, GET "/config" and unknown routes itself, and
 * returns nullopt only for POST "/add". The server then reads that body and calls bridge_add,
 * which checks it and hands the record over through the hooks. A served config and an accepted add
 * each stamp extension_last_seen.
 */
#include "server/bridge_routes.h"

#include <string_view>

#include "model/text_checks.h"
#include "server/config_store.h"
#include "util/ascii_case.h"

namespace ostrel {

std::atomic<std::uint64_t> extension_last_seen{0};

namespace {

constexpr std::string_view kTextPlain = "text/plain; charset=UTF-8";
constexpr std::string_view kJson = "application/json";

// Every answer built here carries the same three CORS headers, echoing the allowed origin.
BridgeResponse answer(int status, std::string body, std::string_view type, const std::string& allowed) {
    BridgeResponse r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::string(type);
    r.headers = {{"Access-Control-Allow-Origin", allowed},
                 {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                 {"Access-Control-Allow-Headers", "Content-Type"}};
    return r;
}

std::string allowed_origin(const BridgeRequest& req) {
    return req.origin && !req.origin->empty() ? *req.origin : std::string("*");
}

// With no clock hook the stamp goes back to 0, which reads as not seen since start.
void note_seen(const BridgeHooks& hooks) { extension_last_seen.store(hooks.now_seconds ? hooks.now_seconds() : 0); }

}  // namespace

bool bridge_origin_allowed(const std::optional<std::string>& origin) {
    if (!origin || origin->empty()) return true;
    return starts_with_ignore_case_ascii(*origin, "chrome-extension://") ||
           starts_with_ignore_case_ascii(*origin, "moz-extension://");
}

bool bridge_host_allowed(const std::optional<std::string>& host, std::uint16_t port) {
    if (!host) return true;
    const std::string p = std::to_string(port);
    return equals_ignore_case_ascii(*host, std::string("127.0.0.1:").append(p)) ||
           equals_ignore_case_ascii(*host, std::string("localhost:").append(p));
}

std::optional<BridgeResponse> bridge_screen(const BridgeRequest& req, const BridgeHooks& hooks) {
    if (!bridge_origin_allowed(req.origin) || !bridge_host_allowed(req.host, hooks.port)) {
        BridgeResponse r;
        r.status = 403;
        return r;
    }
    const std::string allowed = allowed_origin(req);
    if (req.method == "OPTIONS") return answer(204, "", "", allowed);
    // The target must match exactly, so "/add?x=1" falls through to 404.
    if (req.method == "POST" && req.target == "/add") return std::nullopt;
    if (req.method == "GET" && req.target == "/config") {
        note_seen(hooks);
        std::string body = config_json_copy();
        // Before the settings text is first built the store is empty; "{}" keeps the answer valid
        // JSON.
        if (body.empty()) body = "{}";
        return answer(200, std::move(body), kJson, allowed);
    }
    return answer(404, "Not found", kTextPlain, allowed);
}

BridgeResponse bridge_add(const BridgeRequest& req, const BridgeHooks& hooks) {
    const std::string allowed = allowed_origin(req);
    // Invalid UTF-8 gets a plain-text 400 before the reader runs; a failed parse or an empty url
    // gets the JSON refusal instead.
    if (!is_valid_utf8(req.body)) return answer(400, "Bad request", kTextPlain, allowed);
    auto parsed = parse_add_request(req.body);
    if (!parsed || parsed->url.empty()) return answer(400, "{\"ok\":false}", kJson, allowed);
    // The address and the three header texts go into requests to other servers: a line break
    // there would add headers of the sender's choosing.
    for (const std::string* field : {&parsed->url, &parsed->referrer, &parsed->cookies, &parsed->user_agent})
        if (has_header_breaking_bytes(*field)) return answer(400, "{\"ok\":false}", kJson, allowed);
    note_seen(hooks);
    // "ok" tells the browser to drop its own download: say it only once the window thread has
    // the request. After the program has begun to exit nobody takes it any more.
    if (!hooks.deliver || !hooks.deliver(*parsed)) return answer(503, "{\"ok\":false}", kJson, allowed);
    if (hooks.request_repaint) hooks.request_repaint();
    return answer(200, "{\"ok\":true}", kJson, allowed);
}

}  // namespace ostrel
