// The name under which a stream download is saved: an HLS address gives "<stem>.ts", a DASH
// address "<stem>.mp4" (a last extension ts, m3u, m3u8, mpd or mp4 is dropped first); any
// other address keeps the name as it is.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

std::string media_file_name(std::string_view url, std::string_view name);

}  // namespace ostrel
