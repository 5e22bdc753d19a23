// Is this address an HLS playlist? The address up to its first "?" or "#", with ASCII letters
// lower-cased, ends with ".m3u8" or ".m3u". Header-only so the engine's protocol choice can
// use it.
#pragma once

#include <string_view>

#include "util/ascii_case.h"

namespace ostrel {

inline bool is_hls_url(std::string_view url) {
    auto cut = url.find_first_of("?#");
    if (cut != std::string_view::npos) url = url.substr(0, cut);
    return ends_with_ignore_case_ascii(url, ".m3u8") || ends_with_ignore_case_ascii(url, ".m3u");
}

}  // namespace ostrel
