// Decoding of %XX escapes in the parts of an ftp:// address. Unlike web addresses, "+" is an
// ordinary character in FTP user names, passwords and paths, so it stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

// Decodes every "%" followed by two hexadecimal digits; any other "%" stays, and so does "+".
// The result is read as UTF-8 with invalid sequences replaced by U+FFFD.
std::string ftp_percent_decode(std::string_view text);

}  // namespace ostrel
