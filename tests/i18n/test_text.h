// Helpers shared by the i18n tests: code point lists from UTF-8 and back, readable in failures.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "util/utf8.h"

namespace ostrel::test {

inline std::u32string cps(std::string_view utf8) { return decode_utf8(utf8); }

inline std::string utf8(std::u32string_view text) {
    std::string out;
    for (const char32_t cp : text) append_utf8(out, cp);
    return out;
}

// "U+FE8F U+0020 ..." for assertion messages.
inline std::string hex(std::u32string_view text) {
    std::string out;
    char buf[16];
    for (const char32_t cp : text) {
        std::snprintf(buf, sizeof buf, "U+%04X ", static_cast<unsigned>(cp));
        out += buf;
    }
    return out;
}

}  // namespace ostrel::test
