// Is this address a DASH manifest? The address up to its first "?" or "#", with ASCII letters
// lower-cased, ends with ".mpd". Header-only so the engine's protocol choice can use it.
#pragma once

#include <string_view>

namespace ostrel {

inline bool is_mpd_url(std::string_view url) {
    auto cut = url.find_first_of("?#");
    if (cut != std::string_view::npos) url = url.substr(0, cut);
    if (url.size() < 4) return false;
    std::string_view tail = url.substr(url.size() - 4);
    static constexpr char kExt[] = ".mpd";
    for (std::size_t i = 0; i < 4; ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kExt[i]) return false;
    }
    return true;
}

}  // namespace ostrel
