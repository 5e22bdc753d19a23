// %XX decoding for FTP addresses; see ftp_text.h.
#include "ftp/ftp_text.h"

#include "model/utf8.h"
#include "util/digits.h"

namespace ostrel {

namespace {

int hex_value(char c) { return hex_digit_value(c); }

}  // namespace

std::string ftp_percent_decode(std::string_view text) {
    std::string raw;
    raw.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int h = hex_value(text[i + 1]);
            const int l = hex_value(text[i + 2]);
            if (h >= 0 && l >= 0) {
                raw.push_back(static_cast<char>(h * 16 + l));
                i += 2;
                continue;
            }
        }
        raw.push_back(text[i]);
    }
    return repair_utf8(raw);
}

std::string_view ftp_trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace ostrel
