// The Persian translation of the interface texts: pairs of (exact English text, Persian text
// in reading order). Keys match byte for byte, padding and punctuation included; the Persian
// keeps the English placeholders ({path}) and Latin words as they are.
#pragma once

#include <span>
#include <string_view>

namespace ostrel {

struct Translation {
    std::string_view english;
    std::string_view persian;
};

std::span<const Translation> translation_table();

}  // namespace ostrel
