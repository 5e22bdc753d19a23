// Is this address an HLS playlist? The address up to its first "?" or "#", with ASCII letters
// lower-cased, ends with ".m3u8" or ".m3u". Header-only so the engine's protocol choice can
// use it.
#pragma once

#include <string_view>

namespace ostrel {

namespace detail {
inline bool ends_with_ascii_nocase(std::string_view s, std::string_view lower_suffix) {
    if (s.size() < lower_suffix.size()) return false;
    s = s.substr(s.size() - lower_suffix.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_suffix[i]) return false;
    }
    return true;
}
}  // namespace detail

inline bool is_hls_url(std::string_view url) {
    auto cut = url.find_first_of("?#");
    if (cut != std::string_view::npos) url = url.substr(0, cut);
    return detail::ends_with_ascii_nocase(url, ".m3u8") || detail::ends_with_ascii_nocase(url, ".m3u");
}

}  // namespace ostrel
