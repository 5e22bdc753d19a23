// Text entering the model is UTF-8: anything else is repaired, never refused (util/utf8.h: one
// U+FFFD per broken sequence), so a save can never fail on text and a file stays readable. Here:
// the characters that are never shown, and the bytes an HTTP header value may not hold.
#pragma once

#include <string>
#include <string_view>

#include "util/utf8.h"

namespace ostrel {

// Characters that are never shown but change how text shows: control characters (C0, DEL, C1),
// the bidirectional controls (U+202A-U+202E, U+2066-U+2069, U+200E/F, U+061C) and the other
// format characters (soft hyphen, zero-width space, word joiner, BOM, tags...), and the line and
// paragraph separators. ZERO WIDTH NON-JOINER and JOINER (U+200C/D) are kept: Persian words and
// emoji sequences need them, and they cannot reorder text.
bool is_hidden_character(char32_t c);
// `s` without its hidden characters; ill-formed bytes are kept as they are.
std::string remove_hidden_characters(std::string_view s);

// True when the text holds a byte that may not stand in an HTTP header value: a control
// character other than TAB (CR and LF above all, which would start another header), or DEL.
bool has_header_breaking_bytes(std::string_view s);

}  // namespace ostrel
