// %XX decoding for FTP addresses; see ftp_text.h.
#include "ftp/ftp_text.h"

#include "model/text_checks.h"
#include "util/digits.h"

namespace ostrel {

namespace {

int hex_value(char c) { return hex_digit_value(c); }

}  // namespace

std::string ftp_percent_decode(std::string_view text) {
    std::string raw;
    raw.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Two characters must follow the "%": in "50%" or "%4" the "%" is kept, and "%zz" is kept
        // because a digit value is negative.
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
    // Escapes can produce bytes that are not UTF-8, such as "%FF", so the raw result goes through
    // repair_utf8.
    return repair_utf8(raw);
}

}  // namespace ostrel
