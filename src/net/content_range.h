// Reading a Content-Range header value (RFC 9110 section 14.4).
//
// The one reader of the value for the probe, the connections and the stream fetches: the unit
// "bytes" in any letter case (range units are case-insensitive), a space or a tab, then either
// FIRST-LAST/TOTAL or the form of a 416 answer, */TOTAL. TOTAL is a number or "*" (not known).
// Blanks (space, tab) may stand around each piece; numbers are plain decimal digits, at most 64
// bits. A LAST below FIRST, another unit, or anything else is no Content-Range at all. What an
// answer must say is its caller's rule: this only reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel {

struct ContentRange {
    struct Span {
        std::uint64_t first = 0;
        std::uint64_t last = 0;  // the last byte sent, not one past it
        bool operator==(const Span&) const = default;
    };
    std::optional<Span> span;            // none: "*/TOTAL", a range that cannot be served
    std::optional<std::uint64_t> total;  // none: "/*", the length is not known
    bool operator==(const ContentRange&) const = default;
};

std::optional<ContentRange> read_content_range(std::string_view value);

}  // namespace ostrel
