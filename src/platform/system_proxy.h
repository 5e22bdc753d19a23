// The desktop's proxy setting.
//
// GNOME's org.gnome.system.proxy settings when that schema exists (read with gsettings; only the
// "manual" mode names a proxy, HTTPS before HTTP), otherwise the https_proxy / http_proxy
// environment variables (either case). The answer is a host and a port, or nothing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::platform {

struct SystemProxy {
    std::string host;
    std::string port;
};

// Reads the desktop's proxy now; blocks while gsettings runs.
std::optional<SystemProxy> system_proxy();

// The proxy named by a proxy variable's value ("http://user:pw@host:port/"), without credentials;
// a missing port is the scheme's default (80, or 443 for https://).
std::optional<SystemProxy> parse_proxy_variable(std::string_view value);

// The environment's proxy, looked up through getenv (https_proxy, HTTPS_PROXY, http_proxy,
// HTTP_PROXY, in that order; empty values are skipped).
std::optional<SystemProxy> proxy_from_environment(const std::function<const char*(const char*)>& getenv_fn);

// GNOME's proxy from its values: mode 'manual' with a non-empty https host, else http host.
// Values are as gsettings prints them ("'manual'", "'proxy.example'", "8080").
std::optional<SystemProxy> proxy_from_gsettings(std::string_view mode, std::string_view https_host,
                                                std::string_view https_port, std::string_view http_host,
                                                std::string_view http_port);

}  // namespace ostrel::platform
