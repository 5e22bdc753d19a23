// Fuzzes the manifest reader: XML, the element walk, templates and durations.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dash/mpd_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto r = ostrel::parse_mpd(text, "http://127.0.0.1/m/movie.mpd");
    if (r) {
        std::size_t total = 0;
        for (const auto& t : *r) total += t.segments.size();
        if (total > ostrel::kMaxDashSegments || r->empty()) __builtin_trap();
    }
    (void)ostrel::parse_iso_duration(text);
    (void)ostrel::expand_segment_template(text, "id", 1, 2, 3);
    return 0;
}
