// Reading numbers and hexadecimal digits from protocol text (headers, replies, playlists).
// Strict: no sign, no blanks, no overflow; the caller trims what its format allows.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel {

// The value of a decimal digit run, or nullopt when the text is empty, holds anything but
// digits, or does not fit in 64 bits.
inline std::optional<std::uint64_t> parse_decimal_u64(std::string_view s) {
    if (s.empty() || s.size() > 20) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// 0 to 15 for a hexadecimal digit of either case, else -1.
inline int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace ostrel
