// Bidirectional layout on GNU FriBidi (the Unicode Bidirectional Algorithm with paired
// brackets): a line of text in reading order becomes the string the toolkit draws from left to
// right. Letters of the Arabic script take their contextual forms first (letter_forms.h); the
// embedding levels are then resolved once for the whole line, and the line, or each piece cut
// from it, is reordered on its own (rules L1 and L2) with its brackets mirrored where they read
// right to left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// Where a line's direction comes from.
enum class LineBase : std::uint8_t {
    from_text,  // its first strong letter (rules P2 and P3), else the interface's direction
    ltr,
    rtl,
};

// One line resolved once: contextual forms in reading order, and a bidirectional class and an
// embedding level per code point.
struct BidiLine {
    std::u32string text;
    std::vector<std::uint32_t> types;
    std::vector<std::int8_t> levels;
    bool rtl = false;  // the line's resolved direction
};

// `line` holds no line break.
BidiLine resolve_line(std::u32string_view line, LineBase base);

// The code points [begin, end) of a resolved line in drawing order, as UTF-8: reordered,
// mirrored, with the invisible format characters (joiners, direction marks) left out.
std::string visual_slice(const BidiLine& line, std::size_t begin, std::size_t end);

// The code points [begin, end) in reading order, as UTF-8 and without format characters: what a
// piece measures once drawn (the font has no kerning, so order does not change the width).
std::string measured_slice(const BidiLine& line, std::size_t begin, std::size_t end);

// Whether a code point is an invisible format character the fonts do not draw.
bool is_format_char(char32_t cp);

// Whether the text starts with an address scheme ("https://", "ftp://").
bool starts_with_scheme(std::string_view text);

}  // namespace ostrel
