// The user-agent setting, building agents and the shared agent.
#include <cctype>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "model/rules.h"
#include "net/proxy.h"
#include "net/request.h"
#include "util/never_destroyed.h"
#include "util/utf8.h"

namespace ostrel {

namespace {

// Never destroyed: probes and downloads on threads of their own may read them while the process ends.
std::shared_mutex g_ua_mu;
// The stored setting, guarded by g_ua_mu; empty means the default agent string.
NeverDestroyed<std::string> g_user_agent_setting;

std::shared_mutex g_shared_mu;
// Null until global_agent first builds one; guarded by g_shared_mu.
NeverDestroyed<AgentPtr> g_shared_agent;

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Why curl could not use the proxy address, or nothing when it can.
std::optional<std::string> proxy_address_problem(std::string_view address) {
    std::string_view a = address;
    if (auto p = a.find("://"); p != std::string_view::npos) {
        std::string_view scheme = a.substr(0, p);
        if (scheme != "socks5" && scheme != "socks5h" && scheme != "socks4" && scheme != "http" && scheme != "https")
            return "unsupported proxy type";
        a = a.substr(p + 3);
    }
    std::string_view host, port;
    // A bracketed IPv6 host keeps its brackets and the port must follow "]:": "[::1]:1080" gives
    // host "[::1]" and port "1080".
    if (!a.empty() && a.front() == '[') {
        auto close = a.find(']');
        if (close == std::string_view::npos || close + 1 >= a.size() || a[close + 1] != ':')
            return "the port is missing";
        host = a.substr(0, close + 1);
        port = a.substr(close + 2);
    } else {
        // Otherwise the last colon parts host from port, as in "proxy:8080".
        auto colon = a.rfind(':');
        if (colon == std::string_view::npos) return "the port is missing";
        host = a.substr(0, colon);
        port = a.substr(colon + 1);
    }
    if (host.empty()) return "the host is missing";
    for (char c : host)
        if (std::isspace(static_cast<unsigned char>(c)) || c == '/' || c == '@' || c == '?' || c == '#')
            return "the host is not valid";
    // The length test runs before stoul, so stoul never sees more than five digits: "99999" passes
    // it and is refused as above 65535, "0" as zero.
    if (!all_digits(port) || port.size() > 5 || std::stoul(std::string(port)) == 0 ||
        std::stoul(std::string(port)) > 65535)
        return "the port is not a number from 1 to 65535";
    return std::nullopt;
}

}  // namespace

void set_user_agent(std::string_view text) {
    // Agents built after this call take the new text; those already built keep the copy they took.
    std::unique_lock lk(g_ua_mu);
    *g_user_agent_setting = std::string(trim_unicode(text));
}

AgentPtr build_agent(const std::optional<ProxySpec>& proxy) {
    auto agent = std::make_shared<Agent>();
    {
        std::shared_lock lk(g_ua_mu);
        // Copied under the shared lock, so a concurrent set_user_agent is seen whole or not at
        // all.
        agent->user_agent = *g_user_agent_setting;
    }
    if (agent->user_agent.empty()) agent->user_agent = std::string(kDefaultUserAgent);
    if (proxy) {
        // A proxy that fails the check sets only proxy_error; this call then fills none of the
        // proxy fields.
        if (auto problem = proxy_address_problem(proxy->address)) {
            agent->proxy_error = "The proxy setting is not valid: " + *problem;
        } else {
            agent->proxy = proxy->address;
            agent->proxy_user = proxy->user;
            agent->proxy_password = proxy->password;
        }
    }
    return agent;
}

AgentPtr global_agent() {
    {
        std::shared_lock lk(g_shared_mu);
        // The usual case takes only the shared lock; otherwise the agent is built, without a
        // proxy, outside any lock.
        if (*g_shared_agent) return *g_shared_agent;
    }
    AgentPtr a = build_agent(std::nullopt);
    std::unique_lock lk(g_shared_mu);
    *g_shared_agent = a;
    return a;
}

// Used by apply_proxy_config.
void replace_shared_agent(AgentPtr agent) {
    // Later calls to global_agent return this agent.
    std::unique_lock lk(g_shared_mu);
    *g_shared_agent = std::move(agent);
}

}  // namespace ostrel
