// Fuzzes the manifest reader: XML, the element walk, templates and durations.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dash/mpd_parser.h"
#include "media/media_fetch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto r = ostrel::parse_mpd(text, "http://127.0.0.1/m/movie.mpd");
    if (r) {
        std::uint64_t total = 0;
        for (const auto& t : *r) {
            const std::uint64_t n = t.segment_count();
            total += n;
            // The first and the last address of every track can be built, within the bound.
            for (std::uint64_t k : {std::uint64_t{0}, n - 1}) {
                if (n == 0) break;
                const std::string url = t.segment_url(k);
                if (url.empty() || url.size() > ostrel::kMaxStreamAddress) __builtin_trap();
            }
        }
        if (total > ostrel::kMaxDashSegments || r->empty()) __builtin_trap();
    }
    (void)ostrel::parse_iso_duration(text);
    (void)ostrel::expand_segment_template(text, "id", 1, 2, 3);
    return 0;
}
