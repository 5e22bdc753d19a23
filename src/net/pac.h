// Proxy auto-configuration scripts.
//
// The script is fetched directly (never through a proxy) with a size cap and run in a fresh
// Duktape heap with the standard PAC helper functions, a memory cap and a time bound. The answer
// of FindProxyForURL is read like a proxy list: the first PROXY entry wins, DIRECT means no proxy.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

struct PacLimits {
    std::size_t max_script_bytes = 1024 * 1024;
    std::size_t max_heap_bytes = 32 * 1024 * 1024;
    long max_run_ms = 2000;
};

// Runs FindProxyForURL(url, host) of the script and returns its answer text.
std::expected<std::string, std::string> run_pac_script(std::string_view script, std::string_view url,
                                                       std::string_view host, const PacLimits& limits = {});

// Reads a PAC answer ("PROXY h:p; SOCKS h:p; DIRECT"): the first usable entry as "host:port" for
// an HTTP proxy, "socks5://host:port" for SOCKS, nothing for DIRECT. An answer with no usable
// entry is an error.
std::expected<std::optional<std::string>, std::string> parse_pac_answer(std::string_view answer);

// Fetches the script and runs it for the address: the proxy address text, nothing for DIRECT,
// or an error text when the script cannot be fetched or run.
std::expected<std::optional<std::string>, std::string> pac_lookup(std::string_view script_url, std::string_view url,
                                                                  const PacLimits& limits = {});

}  // namespace ostrel
