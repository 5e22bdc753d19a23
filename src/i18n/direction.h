// Writing direction of code points in three classes, a simpler model than the bidirectional
// layout that draws the texts (bidi.h). Each code point is right-to-left (the Arabic blocks, Persian digits
// included), left-to-right (other letters and numbers) or neutral (spaces, punctuation,
// symbols). A right-to-left run is written backwards with its brackets mirrored; numbers
// inside it keep their own order so that "۰٫۱" still reads 0.1.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ostrel {

enum class Direction : std::uint8_t { rtl = 0, ltr = 1, neutral = 2 };

// One class per code point, neutrals left unresolved.
std::vector<Direction> char_direction_classes(std::span<const char32_t> text);

// Appends a right-to-left run to `out` as UTF-8 in drawing order: code points last to first,
// each bracket ( ) < > [ ] { } and guillemet replaced by its mirror, and each number (digits with
// decimal or thousands separators between them) kept in reading order.
void reverse_for_rtl(std::span<const char32_t> run, std::string& out);

}  // namespace ostrel
