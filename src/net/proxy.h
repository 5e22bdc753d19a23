// Agents and proxies.
//
// The proxy settings choose which agent serves a request: none, the system's proxy (read once
// when the settings are applied), a PAC script (consulted per host, answers cached 300 s), or a
// manual HTTP or SOCKS5 proxy whose credentials go to curl separately, never inside the address.
// A proxy the user chose but that cannot be used (an invalid address, a failing PAC script) gives
// an agent whose requests fail with the reason: traffic never silently goes direct.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "model/model.h"
#include "net/transfer.h"

namespace ostrel {

inline constexpr std::string_view kDefaultUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) OstrelDownloadManager/0.1";

struct ProxySpec {
    std::string address;  // "host:port" or "socks5://host:port"
    std::string user;
    std::string password;
};

// A new agent with the current user agent and the proxy, if any. A proxy address that curl
// would not understand gives an agent whose requests fail with the reason.
AgentPtr build_agent(const std::optional<ProxySpec>& proxy);

// The shared agent of the modes None, System and Manual.
AgentPtr global_agent();

// The agent for a request to this address under the current proxy mode.
AgentPtr agent_for_url(std::string_view url);

// Makes the configuration current: rebuilds the shared agent, records the PAC address, empties
// the PAC answer and per-proxy agent caches.
void apply_proxy_config(const ProxyConfig& config);

// The system proxy as (host, port), or nothing.
std::optional<std::pair<std::string, std::string>> read_system_proxy();

// Test hook: the PAC answer cache lifetime in seconds (300 in the program).
void set_pac_cache_seconds_for_tests(long seconds);

}  // namespace ostrel
