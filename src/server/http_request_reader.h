// Reading one HTTP/1.1 request from the bytes a connection has delivered so far.
//
// The bridge reads every connection without blocking and calls `read_http_head` and then
// `read_http_body` on everything received, until they say the request is whole. Nothing waits on
// a peer here, so a slow or silent client never holds anyone else up; the caller bounds the time.
// The head is capped (kMaxHeadBytes); a body is read by Content-Length or chunked coding and
// capped by the caller's limit. Header names compare without regard to case.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel {

inline constexpr std::size_t kMaxHeadBytes = 16 * 1024;

struct HttpHead {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, values trimmed
    std::size_t length = 0;  // bytes of the head, its blank line included

    // The first header of that name, any letter case.
    std::optional<std::string> header(std::string_view name) const;
};

enum class ReadState { Incomplete, Complete, Failed };

struct HeadResult {
    ReadState state = ReadState::Incomplete;
    HttpHead head;   // when Complete
    int status = 0;  // when Failed: 400 (malformed) or 431 (too large)
};

// Reads the request line and headers at the start of `bytes`.
HeadResult read_http_head(std::string_view bytes);

struct BodyResult {
    ReadState state = ReadState::Incomplete;
    std::string body;  // when Complete
    int status = 0;    // when Failed: 400 (malformed), 413 (over the limit) or 501 (unknown coding)
};

// Reads the body that follows the head in `bytes` (which start with the head).
BodyResult read_http_body(const HttpHead& head, std::string_view bytes, std::size_t max_body);

// The body's announced size when it is known from the head alone (Content-Length); nullopt for
// chunked coding or a malformed length.
std::optional<std::size_t> announced_body_length(const HttpHead& head);

}  // namespace ostrel
