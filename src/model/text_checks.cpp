// The characters that are never shown, and header-breaking bytes.
#include "model/text_checks.h"

namespace ostrel {

bool is_hidden_character(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    // U+200C and U+200D lie inside the U+200B-U+200F range below, so they are let through before
    // it is tested.
    if (c == 0x200C || c == 0x200D) return false;
    return c == 0xAD || c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF ||
           (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0x1D173 && c <= 0x1D17A) || c == 0xE0001 ||
           (c >= 0xE0020 && c <= 0xE007F);
}

std::string remove_hidden_characters(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        // utf8_char_at gives each character's length, so the loop steps over a whole sequence at a
        // time and copies it unchanged when kept.
        const Utf8Char c = utf8_char_at(s, i);
        // Ill-formed bytes are kept as they are.
        if (!c.valid || !is_hidden_character(c.code_point)) out.append(s.substr(i, c.length));
        i += c.length;
    }
    return out;
}

bool has_header_breaking_bytes(std::string_view s) {
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        // TAB is the one control byte allowed; bytes of 0x80 and above pass, so UTF-8 text is
        // accepted.
        if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
    }
    return false;
}

}  // namespace ostrel
