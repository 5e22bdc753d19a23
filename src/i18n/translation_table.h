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

// Texts passed through tr that stay as they are in the Persian interface: symbols, protocol
// names, samples of what to type. No row of the table has them.
std::span<const std::string_view> untranslated_texts();

}  // namespace ostrel
