// The clipboard's text cut into the addresses it may hold (white space: util/utf8.h), and
// placeholders filled in.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/utf8.h"

namespace ostrel {

// The clipboard's text cut at every Unicode white-space character and at every double quote,
// "<" and ">", each piece trimmed of ";" and "," at both ends; empty pieces dropped.
std::vector<std::string> split_clipboard_pieces(std::string_view text);

// `text` with each placeholder of `values` ("{path}") replaced by its value, in one pass from
// left to right: what a value brings in is never searched, so a name may hold "{path}".
std::string fill_placeholders(std::string_view text,
                              const std::vector<std::pair<std::string_view, std::string_view>>& values);

}  // namespace ostrel
