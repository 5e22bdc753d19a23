// Persian text for a toolkit that draws left to right and never joins letters: shape_persian
// turns a text in reading order into contextual letter forms laid out in drawing order
// (right-to-left runs reversed, Latin words and numbers kept readable). Each line of a
// multi-line text is laid out on its own.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/direction.h"
#include "i18n/letter_forms.h"

namespace ostrel {

std::string shape_persian(std::string_view text);

// Whether the text holds a letter of the Arabic script (Persian digits and punctuation alone do
// not count).
bool has_arabic_letters(std::string_view text);

// A name, queue name, address or description as the toolkit must draw it: when it holds
// Arabic-script letters, joined and in visual order like the interface texts (shape_persian),
// except that a line opening with a left-to-right letter or number (an address) keeps its runs
// in reading order from the left; otherwise as it is. For drawing only: what is stored, edited
// in fields and handed on is the text as given.
std::string drawn_text(std::string_view text);

// The text cut into lines no wider than `width` as `measure` finds a drawn line, each line ready
// to draw (drawn_text). The lines are cut in reading order before each is laid out, so a
// right-to-left text reads on from one line to the next; lines break after blanks, and a word
// wider than the width is cut between characters. A text's own line breaks are kept.
std::vector<std::string> drawn_lines(std::string_view text, float width,
                                     const std::function<float(std::string_view)>& measure);

}  // namespace ostrel
