// Persian text for a toolkit that draws left to right and never joins letters: shape_persian
// turns a text in reading order into contextual letter forms laid out in drawing order
// (right-to-left runs reversed, Latin words and numbers kept readable). Each line of a
// multi-line text is laid out on its own.
#pragma once

#include <string>
#include <string_view>

#include "i18n/direction.h"
#include "i18n/letter_forms.h"

namespace ostrel {

std::string shape_persian(std::string_view text);

}  // namespace ostrel
