// Unicode white space, for the texts the user and the clipboard hand us.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// Both ends trimmed of Unicode white space (UTF-8 text).
std::string_view trim_unicode(std::string_view s);

// The clipboard's text cut at every Unicode white-space character and at every double quote,
// "<" and ">", each piece trimmed of ";" and "," at both ends; empty pieces dropped.
std::vector<std::string> split_clipboard_pieces(std::string_view text);

}  // namespace ostrel
