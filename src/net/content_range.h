// Reading a Content-Range header value, and the size a server writes.
//
// The one reader of the value for the probe, the connections and the stream fetches. A range,
// FIRST-LAST/TOTAL, is read whatever stands before it: the unit "bytes" in any letter case, another
// word, or nothing; the word, when there is one, is parted from FIRST by a space or a tab, or is
// the unit glued to FIRST by "=" ("bytes=0-99/100", the request's syntax, which some servers answer
// with). The form of a 416 answer, "bytes */TOTAL" (or "bytes=*/TOTAL"), names the unit "bytes" (in
// any letter case). FIRST and LAST are plain decimal digits, at most 64 bits, with blanks (space,
// tab) around them; a sign before either, or a LAST below FIRST, is no range. TOTAL is read by
// read_size_number, or is "*" (not known). A value with no range (TOTAL alone, "/TOTAL") is no
// Content-Range at all. What an answer must say is its caller's rule: this only reads.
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

// Whether the value names a part of the file at all, however badly: a "-" before its last "/"
// (anywhere, when it has none). A total alone ("T", "/T") and the 416 form ("*/T") name none.
bool names_a_range(std::string_view value);

// A size as a server writes it (a Content-Range's TOTAL, a Content-Length the probe reads): white
// space around it, at most one "+" before the digits, plain decimal, at most 64 bits. Anything
// else, "*" among it, is no size.
std::optional<std::uint64_t> read_size_number(std::string_view text);

}  // namespace ostrel
