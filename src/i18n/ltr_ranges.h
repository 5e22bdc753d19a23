// Code point ranges of the letters and numbers that read left to right unless a script table
// says otherwise. The table itself is generated (ltr_ranges.py) from the Unicode character
// database, so no Unicode library is needed at run time.
#pragma once

#include <cstddef>

namespace ostrel {

struct CodeRange {
    char32_t first;
    char32_t last;  // inclusive
};

extern const CodeRange kLtrRanges[];
extern const std::size_t kLtrRangeCount;

// True when the code point is a letter (Unicode Alphabetic) or a number (Nd, Nl, No).
bool is_letter_or_number(char32_t cp);

}  // namespace ostrel
