/*
 * Gives stream downloads their saved extension: HLS addresses end in .ts, DASH in .mp4, and every
 * other address keeps its name.
 */
#include "app/core/media_name.h"

#include "dash/mpd_url.h"
#include "hls/hls_url.h"
#include "util/ascii_case.h"

namespace ostrel {

std::string media_file_name(std::string_view url, std::string_view name) {
    std::string_view ext;
    if (is_hls_url(url))
        ext = "ts";
    else if (is_mpd_url(url))
        ext = "mp4";
    else
        return std::string(name);
    std::string_view stem = name;
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos) {
        const std::string last = to_lower_ascii(name.substr(dot + 1));
        // Matching is case-insensitive on the last extension only: "Clip.M3U8" gives "Clip.ts",
        // while "a.mkv" gives "a.mkv.ts".
        if (last == "ts" || last == "m3u" || last == "m3u8" || last == "mpd" || last == "mp4")
            stem = name.substr(0, dot);
    }
    return std::string(stem) + "." + std::string(ext);
}

}  // namespace ostrel
