// HLS playlists: attribute lists, master playlists and media playlists.
//
// A master playlist lists variants; the one with the highest BANDWIDTH is followed (the later
// one on a tie), at most three documents deep. A media playlist lists the segments in play
// order with the AES-128 key and IV in force for each, the media sequence numbers, an
// optional initialisation section (EXT-X-MAP) and the end marker. Only complete (ENDLIST)
// playlists of whole-file segments are downloadable: byte-range playlists are refused, since
// fetching the whole file once per segment would write a wrong file.
//
// Memory stays near the size of the playlist text whatever it holds: the media playlist is
// checked in one pass without building its segments, and HlsSegmentReader then builds them
// one at a time as the job reaches them; all segments under one key line share one key
// record. Only the attributes a tag is read for are kept, and no address may be longer than
// kMaxStreamAddress.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

using HlsAttributes = std::map<std::string, std::string>;

// Attribute list of a tag (the text after its colon): NAME=VALUE pairs separated by commas,
// values optionally in double quotes. Names are trimmed and upper-cased; values kept as is.
HlsAttributes parse_attribute_list(std::string_view text);
// The same, keeping only the attributes named in wanted (upper case).
HlsAttributes parse_attribute_list(std::string_view text, std::initializer_list<std::string_view> wanted);
void insert_attribute(std::string& name, std::string& value, HlsAttributes& map);

struct HlsVariant {
    std::string uri;
    std::uint64_t bandwidth = 0;
};

using HlsIv = std::array<std::uint8_t, 16>;

// An AES-128 key line: the key's address and its explicit IV.
struct HlsKey {
    std::string url;
    std::optional<HlsIv> iv;
};

struct HlsSegment {
    std::string url;
    std::shared_ptr<const HlsKey> key;  // the key line in force; null for an unencrypted segment
    std::uint64_t sequence = 0;         // media sequence number
};

struct HlsMediaPlaylist {
    std::string url;   // the media playlist's own address
    std::string text;  // the playlist itself; segments are read from it
    std::size_t segment_count = 0;
    std::optional<std::string> init_url;  // initialisation section (EXT-X-MAP)
};

// Reads an unsigned 64-bit decimal number with an optional leading "+".
std::optional<std::uint64_t> parse_hls_u64(std::string_view text);
// An IV attribute: optional 0x/0X and 1 to 32 hex digits, padded on the left.
std::optional<HlsIv> parse_hls_iv(std::string_view text);

// The variant a master playlist leads to (highest bandwidth, the later one on a tie).
std::optional<HlsVariant> choose_hls_variant(std::string_view text, const std::string& base);
// Checks a media playlist and counts its segments; the text is kept for HlsSegmentReader.
std::expected<HlsMediaPlaylist, std::string> parse_media_playlist(std::string text, const std::string& base);

// The segments of a checked media playlist, in playlist order, built one at a time.
class HlsSegmentReader {
public:
    explicit HlsSegmentReader(const HlsMediaPlaylist& playlist);
    ~HlsSegmentReader();
    HlsSegmentReader(const HlsSegmentReader&) = delete;
    HlsSegmentReader& operator=(const HlsSegmentReader&) = delete;
    // The next segment; nullopt after the last one.
    std::optional<HlsSegment> next();
    // Passes over up to n segments without building them.
    void skip(std::size_t n);

    struct Scan;

private:
    std::unique_ptr<Scan> scan_;
};

// Fetches one document: address and size cap in, body or error text out.
using HlsFetch = std::function<std::expected<std::string, std::string>(const std::string&, std::size_t)>;

inline constexpr std::size_t kPlaylistCap = 8u << 20;

// The playlist stage: from the download's address to the media playlist, following master
// playlists (at most three documents in all).
std::expected<HlsMediaPlaylist, std::string> load_hls_playlist(const std::string& url, const HlsFetch& fetch);

}  // namespace ostrel
