// The clipboard's text cut into the addresses it may hold (white space: util/utf8.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/utf8.h"

namespace ostrel {

// The clipboard's text cut at every Unicode white-space character and at every double quote,
// "<" and ">", each piece trimmed of ";" and "," at both ends; empty pieces dropped.
std::vector<std::string> split_clipboard_pieces(std::string_view text);

}  // namespace ostrel
