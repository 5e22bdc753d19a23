// The desktop's proxy setting from gsettings or the environment.
#include "platform/system_proxy.h"

#include <cstdlib>

#include "platform/spawn.h"
#include "util/ascii_case.h"
#include "util/utf8.h"

namespace ostrel::platform {

namespace {

// gsettings prints strings in single quotes.
std::string unquote(std::string_view s) {
    // gsettings ends its output with a newline, so trimming first turns "'manual'\n" into manual;
    // only a quote at both ends is removed, so "'x" stays as it is.
    s = trim_ascii_blanks(s);
    if (s.size() >= 2 && s.front() == '\'' && s.back() == '\'') s = s.substr(1, s.size() - 2);
    return std::string(s);
}

std::optional<std::string> gsettings_get(const char* schema, const char* key) {
    // Five seconds and 4096 bytes at most; a missing schema or key exits nonzero and gives
    // nullopt.
    auto r = run_capture({"gsettings", "get", schema, key}, std::chrono::seconds(5), 4096);
    if (!r || r->exit_code != 0) return std::nullopt;
    return r->output;
}

}  // namespace

std::optional<SystemProxy> parse_proxy_variable(std::string_view value) {
    std::string_view v = trim_ascii_blanks(value);
    if (v.empty()) return std::nullopt;
    std::string default_port = "80";
    if (auto p = v.find("://"); p != std::string_view::npos) {
        const std::string scheme = to_lower_ascii(v.substr(0, p));
        if (scheme == "https")
            default_port = "443";
        else if (scheme != "http")
            return std::nullopt;  // only HTTP proxies are named this way
        v = v.substr(p + 3);
    }
    // Path, query and fragment are cut first; the last '@' ends the credentials, so an '@' inside
    // them does not survive.
    v = v.substr(0, v.find_first_of("/?#"));
    if (auto at = v.rfind('@'); at != std::string_view::npos) v = v.substr(at + 1);
    if (v.empty()) return std::nullopt;
    SystemProxy out;
    // A bracketed IPv6 host keeps its brackets: "[::1]:8080" gives "[::1]" and 8080, while
    // "[::1]:" falls back to the default port.
    if (v.front() == '[') {
        auto close = v.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        out.host = std::string(v.substr(0, close + 1));
        auto rest = v.substr(close + 1);
        out.port = rest.size() > 1 && rest.front() == ':' ? std::string(rest.substr(1)) : default_port;
    } else if (auto colon = v.rfind(':'); colon != std::string_view::npos) {
        out.host = std::string(v.substr(0, colon));
        // "proxy:" has nothing after the colon and takes the default port.
        out.port = colon + 1 < v.size() ? std::string(v.substr(colon + 1)) : default_port;
    } else {
        out.host = std::string(v);
        out.port = default_port;
    }
    // ":8080" leaves an empty host and gives nothing.
    if (out.host.empty()) return std::nullopt;
    return out;
}

std::optional<SystemProxy> proxy_from_environment(const std::function<const char*(const char*)>& getenv_fn) {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"}) {
        const char* v = getenv_fn(name);
        // The first set, non-empty variable decides; when its value does not parse, later
        // variables are not tried.
        if (!v || !*v) continue;
        return parse_proxy_variable(v);
    }
    return std::nullopt;
}

std::optional<SystemProxy> proxy_from_gsettings(std::string_view mode, std::string_view https_host,
                                                std::string_view https_port, std::string_view http_host,
                                                std::string_view http_port) {
    if (unquote(mode) != "manual") return std::nullopt;
    std::string hh = unquote(https_host);
    // Ports are trimmed but not unquoted, since gsettings prints them as bare numbers.
    if (!hh.empty()) return SystemProxy{hh, std::string(trim_ascii_blanks(https_port))};
    std::string h = unquote(http_host);
    if (!h.empty()) return SystemProxy{h, std::string(trim_ascii_blanks(http_port))};
    return std::nullopt;
}

std::optional<SystemProxy> system_proxy() {
    if (program_exists("gsettings")) {
        if (auto mode = gsettings_get("org.gnome.system.proxy", "mode")) {
            // Checked here as well so a mode other than manual returns without four more gsettings
            // runs; once the mode is read the environment is not consulted.
            if (unquote(*mode) != "manual") return std::nullopt;
            return proxy_from_gsettings(*mode, gsettings_get("org.gnome.system.proxy.https", "host").value_or(""),
                                        gsettings_get("org.gnome.system.proxy.https", "port").value_or(""),
                                        gsettings_get("org.gnome.system.proxy.http", "host").value_or(""),
                                        gsettings_get("org.gnome.system.proxy.http", "port").value_or(""));
        }
    }
    // Reached when gsettings is not found or its mode could not be read.
    return proxy_from_environment([](const char* n) { return std::getenv(n); });
}

}  // namespace ostrel::platform
