// UTF-8 to code points and back. Malformed input never fails: each byte that does not start a
// valid sequence (stray continuation bytes, overlong forms, surrogates, values past U+10FFFF,
// cut sequences) decodes as U+FFFD, so text from anywhere can be shaped and drawn.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

std::u32string decode_utf8(std::string_view text);
void append_utf8(std::string& out, char32_t cp);

}  // namespace ostrel
