// Text rules for addresses shared by the engine and the windows.
//
// All are pure functions of their text. resolve_link turns a link found in a page, playlist or
// manifest into an absolute address; file_name_from_url proposes a file name from an address (made
// safe as one path component by sanitize_file_name, files/file_names.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "files/file_names.h"

namespace ostrel {

// Absolute address of a link relative to the base address it was found in.
std::string resolve_link(std::string_view base, std::string_view link);

// True for a trimmed text starting with http://, https:// or ftp://, with no white space and
// longer than 10 bytes.
bool looks_like_url(std::string_view text);

// True when the trimmed, lower-cased address starts with "ftp://".
bool is_ftp_url(std::string_view url);

// Last path segment before any "?" or "#", percent-decoded; "index.html" when empty. Not sanitised.
std::string file_name_from_url(std::string_view url);

// %XX escapes decoded, "+" as a space, invalid UTF-8 replaced by U+FFFD.
std::string percent_decode(std::string_view text);

}  // namespace ostrel
