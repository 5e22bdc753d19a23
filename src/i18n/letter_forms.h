// Contextual letter forms of the Arabic script as Persian uses it. Each letter the shaper knows
// has up to four presentation forms (isolated, final, initial, medial); a letter takes its
// form from whether the letter before joins towards it and whether it can join the next one.
// Lam followed by alef becomes one ligature. The zero-width non-joiner breaks a join and is
// dropped. Code points outside the table pass through and break joins.
#pragma once

#include <span>
#include <string>

namespace ostrel {

struct LetterForms {
    char32_t letter;
    char32_t isolated;
    char32_t final_form;  // 0 when the letter has no such form
    char32_t initial;
    char32_t medial;
};

inline constexpr char32_t kZeroWidthNonJoiner = 0x200C;
inline constexpr char32_t kLamAlefIsolated = 0xFEFB;
inline constexpr char32_t kLamAlefFinal = 0xFEFC;

// The 41 rows of the table, ordered by letter.
std::span<const LetterForms> letter_form_table();

// The row of a letter, or nullptr when the shaper does not know it.
const LetterForms* find_letter_forms(char32_t cp);

// Replaces each known letter by its contextual form, in logical order.
std::u32string apply_contextual_forms(std::u32string_view text);

}  // namespace ostrel
