// Text entering the model is UTF-8: anything else is repaired, never refused.
//
// `repair_utf8` replaces every ill-formed sequence (in the maximal-subpart manner: one U+FFFD per
// broken sequence) with U+FFFD, so a save can never fail on text and a file stays readable.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

bool is_valid_utf8(std::string_view s);
std::string repair_utf8(std::string_view s);
// Appends `s` to `out`, repaired.
void append_repaired_utf8(std::string& out, std::string_view s);

}  // namespace ostrel
