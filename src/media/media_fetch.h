// Fetching one whole resource of a stream download: a playlist, a manifest, a key, an
// initialisation section or a media segment.
//
// Up to three attempts (the second after 0.5 s, the third after 1 s more), each a GET built by
// build_request, so proxies, site logins and the browser's headers apply. A body longer than
// its cap is an error and is not fetched again. Each fetched body is charged once to the
// global speed limiter; the download's own limit does not apply to stream fetches.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>

namespace ostrel {

inline constexpr std::size_t kDocumentCap = 8u << 20;   // playlists and manifests
inline constexpr std::size_t kKeyCap = 4096;            // HLS encryption keys
inline constexpr std::size_t kSegmentCap = 512u << 20;  // initialisation sections and segments

std::expected<std::string, std::string> fetch_with_retries(const std::string& url, std::size_t cap);

// The text of a body over its cap.
std::string body_too_large_text(std::size_t cap);

// Test hook: the two waits between attempts (0.5 s and 1 s in the program).
void set_fetch_retry_waits_for_tests(std::chrono::milliseconds first, std::chrono::milliseconds second);

}  // namespace ostrel
