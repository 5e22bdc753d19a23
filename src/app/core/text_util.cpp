#include "app/core/text_util.h"

#include <cstdint>

namespace ostrel {

namespace {

bool is_unicode_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one character at i; returns its length (1 for a byte that does not start a valid
// sequence, which then counts as not white space).
size_t decode(std::string_view s, size_t i, std::uint32_t& cp) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        cp = 0xFFFD;
        return 1;
    }
    cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) {
            cp = 0xFFFD;
            return 1;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    return len;
}

}  // namespace

std::string_view trim_unicode(std::string_view s) {
    size_t begin = 0;
    while (begin < s.size()) {
        std::uint32_t cp;
        const size_t n = decode(s, begin, cp);
        if (!is_unicode_space(cp)) break;
        begin += n;
    }
    size_t end = begin;
    size_t i = begin;
    while (i < s.size()) {
        std::uint32_t cp;
        const size_t n = decode(s, i, cp);
        i += n;
        if (!is_unicode_space(cp)) end = i;
    }
    return s.substr(begin, end - begin);
}

std::vector<std::string> split_clipboard_pieces(std::string_view text) {
    std::vector<std::string> out;
    std::string cur;
    auto flush = [&] {
        size_t b = 0, e = cur.size();
        while (b < e && (cur[b] == ';' || cur[b] == ',')) ++b;
        while (e > b && (cur[e - 1] == ';' || cur[e - 1] == ',')) --e;
        if (e > b) out.push_back(cur.substr(b, e - b));
        cur.clear();
    };
    size_t i = 0;
    while (i < text.size()) {
        std::uint32_t cp;
        const size_t n = decode(text, i, cp);
        if (is_unicode_space(cp) || cp == '"' || cp == '<' || cp == '>')
            flush();
        else
            cur.append(text.substr(i, n));
        i += n;
    }
    flush();
    return out;
}

}  // namespace ostrel
