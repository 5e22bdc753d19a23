// Fuzzes the playlist reader: the input is served as every document the stage asks for, so
// master and media playlists, attribute lists and IVs are all reached.
#include <cstddef>
#include <cstdint>
#include <string>

#include "hls/hls_playlist.h"
#include "media/media_fetch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ostrel::HlsFetch fetch = [&](const std::string&, std::size_t) -> std::expected<std::string, std::string> {
        return text;
    };
    auto r = ostrel::load_hls_playlist("http://127.0.0.1/a/index.m3u8", fetch);
    if (r) {
        // Every counted segment is read back, with an address no longer than the bound.
        ostrel::HlsSegmentReader reader(*r);
        std::size_t n = 0;
        while (auto s = reader.next()) {
            if (s->url.size() > 3 * ostrel::kMaxStreamAddress) __builtin_trap();
            ++n;
        }
        if (n != r->segment_count) __builtin_trap();
    }
    (void)ostrel::parse_attribute_list(text);
    (void)ostrel::parse_media_playlist(text, "http://127.0.0.1/a/index.m3u8");
    return 0;
}
