// MP4 boxes: the small layer under the track merge.
//
// A box is a 32-bit big-endian size (header included, at least 8), a four-character type and
// a payload. The 64-bit and to-the-end size forms are not supported. Header boxes (ftyp, moov,
// moof and their children) are held whole in memory, up to kMaxHeldMp4Box each; every size
// read from the data is checked against that bound and against the bytes that are really left
// before anything is allocated for it. Sample data (mdat) and boxes that are dropped are never
// held: they are skipped or copied through in bounded pieces. A few fields inside payloads are patched in place by
// the merge: track numbers (tkhd, trex, tfhd), the fragment sequence number (mfhd) and the
// next free track number (mvhd).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/buffered_file.h"

namespace ostrel {

struct Mp4Box {
    std::array<char, 4> box_type{};
    std::string payload;  // everything after the 8-byte header

    bool is(std::string_view type) const { return type.size() == 4 && std::string_view(box_type.data(), 4) == type; }
};

inline constexpr std::string_view kDamagedMp4 = "Damaged MP4 data";
// The most boxes one list (the children of one box, or the top level of a buffer) may hold;
// real files hold a few dozen. Checked before a list grows, so a header stuffed with tiny boxes
// costs no more than its bytes.
inline constexpr std::size_t kMaxMp4Boxes = 65'536;
inline constexpr std::string_view kTooManyMp4Boxes = "The MP4 data holds too many boxes";
// The largest box read whole into memory; also the bound of a track's header as a whole.
inline constexpr std::uint64_t kMaxHeldMp4Box = 4u << 20;

// Result of a read that may find the end of the data: a box, or nullopt at the end.
using Mp4BoxRead = std::expected<std::optional<Mp4Box>, std::string>;

// The next box of a stream. The end of the data, also inside the 8-byte header, is nullopt.
// A size below 8, or a payload over kMaxHeldMp4Box, is "Unsupported MP4 box size"; a payload
// cut short is an error.
Mp4BoxRead read_mp4_box(BufferedReader& reader);

// The header of the next box; the reader then stands at the start of its payload.
struct Mp4BoxHeader {
    std::array<char, 4> box_type{};
    std::uint64_t payload_size = 0;
    bool is(std::string_view type) const { return type.size() == 4 && std::string_view(box_type.data(), 4) == type; }
};
std::expected<std::optional<Mp4BoxHeader>, std::string> read_mp4_box_header(BufferedReader& reader);
// Passes over n bytes of the reader; an error when the data ends first.
std::expected<void, std::string> skip_mp4_bytes(BufferedReader& reader, std::uint64_t n);
// Copies n bytes from the reader to out in bounded pieces; an error when the data ends first.
std::expected<void, std::string> copy_mp4_bytes(BufferedReader& reader, std::uint64_t n, BufferedWriter& out);

// A box inside a buffer, its payload seen in place (nothing copied).
struct Mp4BoxView {
    std::array<char, 4> box_type{};
    std::string_view payload;

    bool is(std::string_view type) const { return type.size() == 4 && std::string_view(box_type.data(), 4) == type; }
};

// Every box of a buffer, as views into the buffer, which must outlive them; "Damaged MP4 data"
// when a size is below 8 or a box runs past the end, kTooManyMp4Boxes past kMaxMp4Boxes. Fewer
// than 8 bytes at the end are ignored.
std::expected<std::vector<Mp4BoxView>, std::string> mp4_box_views(std::string_view buffer);

std::string make_mp4_box(const std::array<char, 4>& type, std::string_view payload);
std::string make_mp4_box(std::string_view type, std::string_view payload);

// The boxes of a track file from its start up to and including "moov", as bytes.
std::expected<std::string, std::string> read_track_header(const std::string& path);
// The same from a reader standing at the track's start; it is left just after "moov".
std::expected<std::string, std::string> read_track_header(BufferedReader& reader);

struct Mp4Fragment {
    std::string moof;               // payload of the "moof" box
    std::uint64_t mdat_size = 0;    // payload size of the "mdat" box that follows it
    std::uint64_t moof_offset = 0;  // where the "moof" box started in its stream
};
// The next "moof" and the header of the "mdat" after it; nullopt when the data ends first.
// The reader is left at the start of the mdat payload, which the caller reads (or copies)
// before it asks for the next fragment.
std::expected<std::optional<Mp4Fragment>, std::string> read_next_fragment(BufferedReader& reader);

// Field patches. Numbers are written as 4-byte big-endian values.
std::expected<std::string, std::string> set_tkhd_track_id(std::string_view trak_payload, std::uint32_t track_id);
std::expected<void, std::string> set_track_id_at_4(std::string& payload, std::uint32_t track_id);
std::expected<void, std::string> set_next_track_id(std::string& mvhd_payload, std::size_t offset);

// Big-endian helpers shared with the merge.
std::uint32_t read_be32(std::string_view data, std::size_t at);
std::uint64_t read_be64(std::string_view data, std::size_t at);
void write_be32(std::string& data, std::size_t at, std::uint32_t value);
void write_be64(std::string& data, std::size_t at, std::uint64_t value);

}  // namespace ostrel
