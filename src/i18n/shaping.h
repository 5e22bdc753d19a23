// Persian text for a toolkit that draws left to right and never joins letters: shape_persian
// turns a text in reading order into contextual letter forms laid out in drawing order
// (right-to-left runs reversed, Latin words and numbers kept readable). Each line of a
// multi-line text is laid out on its own, as a right-to-left line (bidi.h): the interface texts
// take this path.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/bidi.h"
#include "i18n/letter_forms.h"

namespace ostrel {

std::string shape_persian(std::string_view text);

// Whether the text holds a letter of the Arabic script (Persian digits and punctuation alone do
// not count).
bool has_arabic_letters(std::string_view text);

// A name, queue name, address or description as the toolkit must draw it: each line laid out by
// the bidirectional algorithm (bidi.h), reading in the direction of its first strong letter, else
// in the interface's; a line that is an address (it opens with a scheme, "https://") always reads
// left to right. A text with nothing to reorder or join comes back as it is. For drawing only:
// what is stored, edited in fields and handed on is the text as given. `base` other than
// from_text sets every line's direction (an interface text in reading order).
std::string drawn_text(std::string_view text, LineBase base = LineBase::from_text);

// The text cut into lines no wider than `width` as `measure` finds a drawn line, each line ready
// to draw. Each of the text's own lines is resolved once and cut in reading order, and each
// piece is then reordered with that line's direction, so a right-to-left text reads on from one
// line to the next and no piece changes direction. Lines break after blanks, and a word wider
// than the width is cut between characters.
std::vector<std::string> drawn_lines(std::string_view text, float width,
                                     const std::function<float(std::string_view)>& measure,
                                     LineBase base = LineBase::from_text);

// The text on one line no wider than `width`, ready to draw: whole when it fits, else its
// beginning in reading order with an ellipsis "…" where the reader reaches the end (the left end
// of a right-to-left line). Line breaks read as spaces.
std::string drawn_clipped(std::string_view text, float width, const std::function<float(std::string_view)>& measure,
                          LineBase base = LineBase::from_text);

}  // namespace ostrel
