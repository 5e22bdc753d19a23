/*
 * Cuts clipboard text into address-like pieces and fills placeholders in one left-to-right pass.
 * Each function reads its input once and keeps nothing between calls.
 */
#include "app/core/text_util.h"

namespace ostrel {

std::vector<std::string> split_clipboard_pieces(std::string_view text) {
    std::vector<std::string> out;
    std::string cur;
    auto flush = [&] {
        // Only the ends are trimmed: "a;b," becomes "a;b", and a piece made only of ";" and "," is
        // dropped.
        size_t b = 0, e = cur.size();
        while (b < e && (cur[b] == ';' || cur[b] == ',')) ++b;
        while (e > b && (cur[e - 1] == ';' || cur[e - 1] == ',')) --e;
        if (e > b) out.push_back(cur.substr(b, e - b));
        cur.clear();
    };
    size_t i = 0;
    while (i < text.size()) {
        // Ill-formed bytes are kept in the piece; they are never white space or a delimiter.
        const Utf8Char c = utf8_char_at(text, i);
        const char32_t cp = c.code_point;
        // Each delimiter ends the current piece and is itself dropped, so "<a> b" gives "a" and
        // "b".
        if (c.valid && (is_unicode_white_space(cp) || cp == '"' || cp == '<' || cp == '>'))
            flush();
        else
            cur.append(text.substr(i, c.length));
        i += c.length;
    }
    flush();
    return out;
}

std::string fill_placeholders(std::string_view text,
                              const std::vector<std::pair<std::string_view, std::string_view>>& values) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        bool filled = false;
        // The first matching key in the order of `values` wins, so a key that is a prefix of
        // another must come after it.
        for (const auto& [key, value] : values)
            if (!key.empty() && text.substr(i).starts_with(key)) {
                out += value;
                i += key.size();
                filled = true;
                break;
            }
        if (!filled) out += text[i++];
    }
    return out;
}

}  // namespace ostrel
