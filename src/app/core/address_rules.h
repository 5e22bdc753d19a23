// The address rules the windows apply to what the user types or a page lists: whether a text is
// an address to download, and the file name an address gives.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

// True for a trimmed text starting with http://, https:// or ftp://, with no white space and
// longer than 10 bytes (the OK buttons of the address windows and the grabber's Scan).
bool is_download_address(std::string_view text);

// The last path segment before any "?" or "#", percent-decoded; "index.html" when empty.
std::string file_name_in_address(std::string_view url);

}  // namespace ostrel
