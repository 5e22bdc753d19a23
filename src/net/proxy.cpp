// Proxy modes: the shared agent, PAC answers cached per scheme, host and port, per-proxy agents.
#include "net/proxy.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "model/rules.h"
#include "net/pac.h"
#include "platform/system_proxy.h"
#include "util/ascii_case.h"
#include "util/never_destroyed.h"
#include "util/utf8.h"

namespace ostrel {

void replace_shared_agent(AgentPtr agent);  // agent.cpp

namespace {

struct PacCacheEntry {
    std::chrono::steady_clock::time_point looked_up;
    // The proxy the script chose (nothing: no proxy); failures are never cached.
    std::expected<std::optional<std::string>, std::string> answer;
};

// Never destroyed: requests on threads of their own may read them while the process ends.
std::shared_mutex g_pac_url_mu;
NeverDestroyed<std::optional<std::string>> g_pac_script_url;

std::mutex g_pac_cache_mu;
NeverDestroyed<std::map<std::string, PacCacheEntry>> g_pac_cache;

std::mutex g_agent_cache_mu;
NeverDestroyed<std::map<std::string, AgentPtr>> g_proxy_agents;

std::atomic<long> g_pac_cache_seconds{300};

// "scheme://host:port" of an address, the unit that PAC answers are cached for.
std::string pac_cache_key(std::string_view url) {
    std::string scheme = "https";
    std::string_view rest = url;
    if (auto p = url.find("://"); p != std::string_view::npos) {
        scheme = to_lower_ascii(url.substr(0, p));
        rest = url.substr(p + 3);
    }
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    std::string port = scheme == "http" ? "80" : scheme == "https" ? "443" : scheme == "ftp" ? "21" : "";
    std::size_t colon = authority.rfind(':');
    std::size_t bracket = authority.rfind(']');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket))
        port = std::string(authority.substr(colon + 1));
    return scheme + "://" + host_of(url) + ":" + port;
}

}  // namespace

void set_pac_cache_seconds_for_tests(long seconds) { g_pac_cache_seconds = seconds; }

std::optional<std::pair<std::string, std::string>> read_system_proxy() {
    auto p = platform::system_proxy();
    if (!p) return std::nullopt;
    return std::pair{p->host, p->port};
}

void apply_proxy_config(const ProxyConfig& config) {
    std::optional<ProxySpec> proxy;
    switch (config.mode) {
        case ProxyMode::None:
        case ProxyMode::Pac: break;
        case ProxyMode::System:
            if (auto sp = read_system_proxy()) proxy = ProxySpec{sp->first + ":" + sp->second, {}, {}};
            break;
        case ProxyMode::Manual: {
            std::string host(trim_unicode(config.host));
            if (host.empty()) break;
            std::string port(trim_unicode(config.port));
            if (port.empty()) port = "8080";
            std::string scheme = config.kind == ProxyKind::Socks5 ? "socks5://" : "";
            proxy = ProxySpec{scheme + host + ":" + port, {}, {}};
            if (!config.user.empty()) {
                proxy->user = config.user;
                proxy->password = config.password;
            }
            break;
        }
    }
    replace_shared_agent(build_agent(proxy));
    {
        std::unique_lock lk(g_pac_url_mu);
        std::string url(trim_unicode(config.pac_url));
        if (config.mode == ProxyMode::Pac && !url.empty())
            *g_pac_script_url = url;
        else
            g_pac_script_url->reset();
    }
    {
        std::lock_guard lk(g_agent_cache_mu);
        g_proxy_agents->clear();
    }
    {
        std::lock_guard lk(g_pac_cache_mu);
        g_pac_cache->clear();
    }
}

AgentPtr agent_for_url(std::string_view url) {
    std::optional<std::string> script;
    {
        std::shared_lock lk(g_pac_url_mu);
        script = *g_pac_script_url;
    }
    if (!script) return global_agent();

    const std::string key = pac_cache_key(url);
    std::optional<std::expected<std::optional<std::string>, std::string>> answer;
    {
        std::lock_guard lk(g_pac_cache_mu);
        auto it = g_pac_cache->find(key);
        if (it != g_pac_cache->end()) {
            auto age = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                        it->second.looked_up);
            if (age.count() < g_pac_cache_seconds.load()) answer = it->second.answer;
        }
    }
    if (!answer) {
        answer = pac_lookup(*script, url);
        // Only answers are kept: a failure (the script server down for a moment) is tried again
        // on the next request instead of blocking the host for the whole cache time.
        if (answer->has_value()) {
            std::lock_guard lk(g_pac_cache_mu);
            (*g_pac_cache)[key] = PacCacheEntry{std::chrono::steady_clock::now(), *answer};
        }
    }
    if (!answer->has_value()) {
        // The user chose a script: a script that fails never means "go direct".
        auto agent = std::make_shared<Agent>(*build_agent(std::nullopt));
        agent->proxy_error = "The proxy script could not be used: " + answer->error();
        return agent;
    }
    const std::optional<std::string>& proxy = answer->value();
    if (!proxy) return build_agent(std::nullopt);
    std::lock_guard lk(g_agent_cache_mu);
    auto it = g_proxy_agents->find(*proxy);
    if (it != g_proxy_agents->end()) return it->second;
    AgentPtr agent = build_agent(ProxySpec{*proxy, {}, {}});
    g_proxy_agents->emplace(*proxy, agent);
    return agent;
}

}  // namespace ostrel
