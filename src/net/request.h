// Building the requests that fetch content.
//
// build_request gives a GET for an address on the agent that the proxy settings choose for it,
// with the Basic login of the first saved site that matches the address (same scheme, host and
// port, or a host pattern) and the Referer, Cookie and User-Agent that the browser reported for
// that address. Two process-wide stores feed it: the site logins (set_credentials) and the
// browser's headers (remember_browser_headers), each behind its own lock.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "model/hand_over.h"
#include "model/model.h"
#include "net/transfer.h"

namespace ostrel {

// A GET for the address, not yet sent. Never fails.
HttpRequest build_request(std::string_view url);

// Replaces the process-wide site logins with a copy of the list (plain passwords filled in).
void set_credentials(const std::vector<Credential>& credentials);

// The store of the browser's headers holds at most this many addresses and bytes (addresses and
// header texts counted); remembering more drops the oldest first.
inline constexpr std::size_t kBrowserHeaderEntries = 10000;
inline constexpr std::size_t kBrowserHeaderBytes = 16 * 1024 * 1024;

// Stores the browser's headers under the trimmed address, replacing an earlier entry (which
// then counts as the newest).
void remember_browser_headers(std::string_view url, BrowserHeaders headers);

// Drops what is stored under the trimmed address.
void forget_browser_headers(std::string_view url);

// The headers stored under the trimmed address, or three empty texts.
BrowserHeaders browser_headers_for(std::string_view url);

// Stores the user-agent setting (trimmed; empty means the built-in agent) for agents built later.
void set_user_agent(std::string_view text);

// The login that applies to an address: "Basic ..." or empty when no saved site matches.
std::string authorization_for(std::string_view url);

// Whether a saved site pattern applies to an address: an address prefix (same scheme, host and
// port, ending at "/", "?", "#" or the end of the address) or a host pattern (host_matches).
bool credential_pattern_matches(std::string_view pattern, std::string_view url);

}  // namespace ostrel
