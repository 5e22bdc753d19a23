// UTF-8 text helpers for fetched documents: the UTF-8 check and white space as Unicode
// defines it. Playlists and manifests are trimmed of every White_Space character, not just the
// ASCII ones: a no-break space or an ideographic space around a value is white space too.
// Invalid UTF-8 is never white space.
#pragma once

#include <cstddef>
#include <string_view>

namespace ostrel {

// Length in bytes of the white-space character that starts at pos, 0 when there is none.
inline std::size_t space_at(std::string_view s, std::size_t pos) {
    auto u = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
    std::size_t left = s.size() - pos;
    if (left == 0) return 0;
    unsigned char c = u(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c == 0xC2 && left >= 2 && (u(1) == 0x85 || u(1) == 0xA0)) return 2;  // U+0085, U+00A0
    if (c == 0xE1 && left >= 3 && u(1) == 0x9A && u(2) == 0x80) return 3;   // U+1680
    if (c == 0xE2 && left >= 3) {
        unsigned char b = u(1), d = u(2);
        if (b == 0x80 && ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF))
            return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
        if (b == 0x81 && d == 0x9F) return 3;  // U+205F
    }
    if (c == 0xE3 && left >= 3 && u(1) == 0x80 && u(2) == 0x80) return 3;  // U+3000
    return 0;
}

// Length of the white-space character that ends just before end, 0 when there is none.
inline std::size_t space_before(std::string_view s, std::size_t end) {
    for (std::size_t len = 1; len <= 3 && len <= end; ++len)
        if (space_at(s.substr(0, end), end - len) == len) return len;
    return 0;
}

inline std::string_view trim_space(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size()) {
        std::size_t w = space_at(s, b);
        if (w == 0) break;
        b += w;
    }
    std::size_t e = s.size();
    while (e > b) {
        std::size_t w = space_before(s, e);
        if (w == 0) break;
        e -= w;
    }
    return s.substr(b, e - b);
}

}  // namespace ostrel

namespace ostrel {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most
// U+10FFFF).
inline bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (n - i < len) return false;
        auto b1 = static_cast<unsigned char>(s[i + 1]);
        if (b1 < lo || b1 > hi) return false;
        for (std::size_t k = 2; k < len; ++k) {
            auto b = static_cast<unsigned char>(s[i + k]);
            if (b < 0x80 || b > 0xBF) return false;
        }
        i += len;
    }
    return true;
}

}  // namespace ostrel
