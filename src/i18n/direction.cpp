// Direction classes, neutral resolution and the backwards writing of right-to-left runs.
#include "i18n/direction.h"

#include <algorithm>

#include "i18n/ltr_ranges.h"
#include "util/utf8.h"

namespace ostrel {

namespace {

bool is_rtl(char32_t cp) {
    return (cp >= 0x0600 && cp <= 0x06FF) || (cp >= 0xFB50 && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF);
}

bool is_digit(char32_t cp) {
    return (cp >= U'0' && cp <= U'9') || (cp >= 0x0660 && cp <= 0x0669) || (cp >= 0x06F0 && cp <= 0x06F9);
}

// Separators that stay inside a number when a digit follows them: the Arabic decimal and
// thousands separators and the ASCII ones used with Persian digits (dates and times too).
bool is_number_separator(char32_t cp) {
    return cp == 0x066B || cp == 0x066C || cp == U'.' || cp == U',' || cp == U'/' || cp == U':';
}

char32_t mirrored(char32_t cp) {
    switch (cp) {
        case U'(': return U')';
        case U')': return U'(';
        case U'<': return U'>';
        case U'>': return U'<';
        case U'[': return U']';
        case U']': return U'[';
        case U'{': return U'}';
        case U'}': return U'{';
        case U'\u00AB': return U'\u00BB';  // guillemets, as Persian quotes
        case U'\u00BB': return U'\u00AB';
        case U'\u2039': return U'\u203A';
        case U'\u203A': return U'\u2039';
        default: return cp;
    }
}

}  // namespace

bool is_letter_or_number(char32_t cp) {
    const CodeRange* begin = kLtrRanges;
    const CodeRange* end = kLtrRanges + kLtrRangeCount;
    const CodeRange* it = std::upper_bound(begin, end, cp, [](char32_t c, const CodeRange& r) { return c < r.first; });
    return it != begin && cp <= (it - 1)->last;
}

std::vector<Direction> char_direction_classes(std::span<const char32_t> text) {
    std::vector<Direction> classes;
    classes.reserve(text.size());
    for (const char32_t cp : text) {
        if (is_rtl(cp)) {
            classes.push_back(Direction::rtl);
        } else if (is_letter_or_number(cp)) {
            classes.push_back(Direction::ltr);
        } else {
            classes.push_back(Direction::neutral);
        }
    }
    return classes;
}

void reverse_for_rtl(std::span<const char32_t> run, std::string& out) {
    std::size_t end = run.size();  // everything at or after `end` has been written
    while (end > 0) {
        const std::size_t last = end - 1;
        if (!is_digit(run[last])) {
            append_utf8(out, mirrored(run[last]));
            end = last;
            continue;
        }
        // A number ends here: find where it starts and write it forwards.
        std::size_t start = last;
        while (start > 0) {
            if (is_digit(run[start - 1])) {
                --start;
            } else if (start >= 2 && is_number_separator(run[start - 1]) && is_digit(run[start - 2])) {
                start -= 2;
            } else {
                break;
            }
        }
        for (std::size_t i = start; i <= last; ++i) append_utf8(out, run[i]);
        end = start;
    }
}

}  // namespace ostrel
