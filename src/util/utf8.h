// UTF-8 for the whole program: decoding, validation, repair and Unicode white space.
//
// Well-formed UTF-8 is what the Unicode standard allows: no overlong forms, no surrogates
// (U+D800 to U+DFFF), nothing past U+10FFFF, no cut sequences. Anything else is ill-formed, and
// the decoder reads it in maximal subparts: the longest start of a sequence that could still have
// become well-formed counts as one broken character (a cut "\xE2\x82" is one, a stray
// continuation byte is one, "\xC0\x80" is two). Repair puts one U+FFFD in place of each broken
// character (or of each of its bytes, where asked); decode_utf8 gives one U+FFFD for each, so what
// is shown matches what is stored.
//
// White space is the Unicode White_Space property: TAB to CR, space, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000. Ill-formed bytes are never white
// space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace ostrel {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// One character read at a position: its code point and byte length when well-formed; else
// U+FFFD, `valid` false, and the length of the maximal subpart (at least 1).
struct Utf8Char {
    char32_t code_point = kReplacementCharacter;
    std::size_t length = 1;
    bool valid = false;
};

// The character that starts at s[i] (i < s.size()).
constexpr Utf8Char utf8_char_at(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) return {c, 1, true};
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    char32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2, cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;  // overlong below U+0800
        if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3, cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;  // overlong below U+10000
        if (c == 0xF4) hi = 0x8F;  // past U+10FFFF
    } else {
        return {};  // a continuation byte, C0, C1 or F5 to FF: never a start
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return {kReplacementCharacter, k, false};
        const unsigned char d = byte(i + k);
        if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF)) return {kReplacementCharacter, k, false};
        cp = cp << 6 | (d & 0x3F);
    }
    return {cp, need + 1, true};
}

// True when every byte belongs to a well-formed character.
inline bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // Eight ASCII bytes at a time: most text is ASCII.
        std::uint64_t word = 0;
        while (i + sizeof word <= s.size() &&
               (std::memcpy(&word, s.data() + i, sizeof word), (word & 0x8080808080808080u) == 0))
            i += sizeof word;
        if (i == s.size()) break;
        const Utf8Char c = utf8_char_at(s, i);
        if (!c.valid) return false;
        i += c.length;
    }
    return true;
}

// What one U+FFFD stands for in a repair: a maximal ill-formed subpart (the rule for text the
// program keeps), or each byte of it (paths handed back by a helper program, whose broken bytes
// are each replaced).
enum class Utf8Repair : std::uint8_t { EachSequence, EachByte };

// Appends `s` to `out` with U+FFFD in place of what is ill-formed.
inline void append_repaired_utf8(std::string& out, std::string_view s, Utf8Repair unit = Utf8Repair::EachSequence) {
    std::size_t i = 0, kept_from = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const Utf8Char c = utf8_char_at(s, i);
        if (!c.valid) {
            out.append(s.substr(kept_from, i - kept_from));
            for (std::size_t k = unit == Utf8Repair::EachByte ? c.length : 1; k > 0; --k) out.append("\xEF\xBF\xBD");
            kept_from = i + c.length;
        }
        i += c.length;
    }
    out.append(s.substr(kept_from));
}

// `s` with U+FFFD in place of what is ill-formed.
inline std::string repair_utf8(std::string_view s, Utf8Repair unit = Utf8Repair::EachSequence) {
    std::string out;
    out.reserve(s.size());
    append_repaired_utf8(out, s, unit);
    return out;
}

// The code points of `s`, U+FFFD for each maximal ill-formed subpart.
inline std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const Utf8Char c = utf8_char_at(s, i);
        out.push_back(c.code_point);
        i += c.length;
    }
    return out;
}

// Appends the UTF-8 form of `cp`; a surrogate or a value past U+10FFFF is written as U+FFFD.
inline void append_utf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementCharacter;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// True for a code point with the Unicode White_Space property.
constexpr bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Byte length of the white-space character that starts at s[i]; 0 when there is none (also at
// the end of `s`).
constexpr std::size_t white_space_at(std::string_view s, std::size_t i) {
    if (i >= s.size()) return 0;
    const Utf8Char c = utf8_char_at(s, i);
    return c.valid && is_unicode_white_space(c.code_point) ? c.length : 0;
}

// Byte length of the white-space character that ends just before s[end]; 0 when there is none.
constexpr std::size_t white_space_before(std::string_view s, std::size_t end) {
    for (std::size_t len = 1; len <= 3 && len <= end; ++len)
        if (white_space_at(s.substr(0, end), end - len) == len) return len;
    return 0;
}

// `s` without the white space at both ends.
constexpr std::string_view trim_unicode(std::string_view s) {
    std::size_t b = 0;
    while (std::size_t w = white_space_at(s, b)) b += w;
    std::size_t e = s.size();
    while (e > b) {
        const std::size_t w = white_space_before(s, e);
        if (w == 0) break;
        e -= w;
    }
    return s.substr(b, e - b);
}

// Sets of ASCII bytes that trim_ascii_blanks takes off.
inline constexpr std::string_view kAsciiBlanks = " \t\r\n";
inline constexpr std::string_view kSpaceAndTab = " \t";              // HTTP's optional white space
inline constexpr std::string_view kAsciiWhiteSpace = " \t\n\v\f\r";  // isspace() in the C locale

// `s` without the bytes of `blanks` at both ends (spaces, tabs, CRs and LFs unless told): for
// header lines and program output, where any other byte is part of the value.
constexpr std::string_view trim_ascii_blanks(std::string_view s, std::string_view blanks = kAsciiBlanks) {
    const std::size_t b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

}  // namespace ostrel
