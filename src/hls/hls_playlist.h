// HLS playlists: attribute lists, master playlists and media playlists.
//
// A master playlist lists variants; the one with the highest BANDWIDTH is followed (the later
// one on a tie), at most three documents deep. A media playlist lists the segments in play
// order with the AES-128 key and IV in force for each, the media sequence numbers, an
// optional initialisation section (EXT-X-MAP) and the end marker. Only complete (ENDLIST)
// playlists of whole-file segments are downloadable: byte-range playlists are refused, since
// fetching the whole file once per segment would write a wrong file.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

using HlsAttributes = std::map<std::string, std::string>;

// Attribute list of a tag (the text after its colon): NAME=VALUE pairs separated by commas,
// values optionally in double quotes. Names are trimmed and upper-cased; values kept as is.
HlsAttributes parse_attribute_list(std::string_view text);
void insert_attribute(std::string& name, std::string& value, HlsAttributes& map);

struct HlsVariant {
    std::string uri;
    std::uint64_t bandwidth = 0;
};

using HlsIv = std::array<std::uint8_t, 16>;

struct HlsSegment {
    std::string url;
    std::optional<std::string> key_url;  // AES-128 key address, when encrypted
    std::optional<HlsIv> iv;             // explicit IV of that key
    std::uint64_t sequence = 0;          // media sequence number
};

struct HlsMediaPlaylist {
    std::string url;                     // the media playlist's own address
    std::vector<HlsSegment> segments;
    std::optional<std::string> init_url; // initialisation section (EXT-X-MAP)
};

// Reads an unsigned 64-bit decimal number with an optional leading "+".
std::optional<std::uint64_t> parse_hls_u64(std::string_view text);
// An IV attribute: optional 0x/0X and 1 to 32 hex digits, padded on the left.
std::optional<HlsIv> parse_hls_iv(std::string_view text);

std::vector<HlsVariant> parse_master_playlist(std::string_view text, const std::string& base);
std::expected<HlsMediaPlaylist, std::string> parse_media_playlist(std::string_view text,
                                                                 const std::string& base);

// Fetches one document: address and size cap in, body or error text out.
using HlsFetch = std::function<std::expected<std::string, std::string>(const std::string&, std::size_t)>;

inline constexpr std::size_t kPlaylistCap = 8u << 20;

// The playlist stage: from the download's address to the media playlist, following master
// playlists (at most three documents in all).
std::expected<HlsMediaPlaylist, std::string> load_hls_playlist(const std::string& url,
                                                              const HlsFetch& fetch);

}  // namespace ostrel
