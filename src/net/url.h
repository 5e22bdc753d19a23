// Text rules for addresses and file names shared by the engine and the windows.
//
// All are pure functions of their text. resolve_link turns a link found in a page, playlist or
// manifest into an absolute address; file_name_from_url proposes a file name from an address;
// sanitize_file_name makes any proposed name safe to use as one path component.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

// Every character that may not stand in a file name (\ / : * ? " < > | and control characters)
// becomes "_".
std::string replace_invalid_file_chars(std::string_view text);

// A usable single file name: invalid characters replaced, invisible format characters (bidi
// controls and kin, model/text_checks.h) removed, white space and dots trimmed from the
// ends, shortened to kMaxFileNameBytes keeping the extension (room is left for the partial
// file's ".part" and a " (n)" number within the file system's 255 bytes); "download" when
// nothing is left.
inline constexpr std::size_t kMaxFileNameBytes = 200;
std::string sanitize_file_name(std::string_view text);

// Shortens a name longer than max_bytes by cutting its stem (at a UTF-8 character boundary),
// keeping the extension. Names that fit are returned unchanged.
std::string shorten_file_name(std::string_view name, std::size_t max_bytes = 255);

}  // namespace ostrel
