// UTF-8 checks for text that helper programs hand back.
#pragma once

#include <string>

namespace ostrel::platform {

// True when every byte sequence of `s` is valid UTF-8 (no overlong forms, no surrogates).
bool valid_utf8(const std::string& s);

// `s` with every byte that does not start a valid UTF-8 sequence replaced by U+FFFD.
std::string replace_invalid_utf8(const std::string& s);

}  // namespace ostrel::platform
