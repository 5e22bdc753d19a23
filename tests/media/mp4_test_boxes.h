// Small builders for MP4 test data: boxes, full-box headers and fragmented tracks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "media/mp4_box.h"

namespace ostrel::test {

inline std::string be32(std::uint32_t v) {
    std::string s(4, '\0');
    write_be32(s, 0, v);
    return s;
}

inline std::string be64(std::uint64_t v) {
    std::string s(8, '\0');
    write_be64(s, 0, v);
    return s;
}

inline std::string box(std::string_view type, std::string_view payload) { return make_mp4_box(type, payload); }

// version byte + 3 flag bytes
inline std::string full(std::uint8_t version, std::uint32_t flags) {
    return std::string(1, static_cast<char>(version)) + be32(flags).substr(1);
}

// tkhd payload with the given version and track id (the rest zero, sizes as the format has them).
inline std::string tkhd(std::uint8_t version, std::uint32_t id) {
    std::string p = full(version, 7);
    p += version == 1 ? std::string(16, '\0') : std::string(8, '\0');  // times
    p += be32(id);
    p += std::string(60, '\0');  // the rest of the header
    return p;
}

inline std::string mvhd(std::uint32_t next_id) { return full(0, 0) + std::string(92, '\0') + be32(next_id); }
inline std::string trex(std::uint32_t id) { return full(0, 0) + be32(id) + be32(1) + be32(0) + be32(0) + be32(0); }
inline std::string mfhd(std::uint32_t seq) { return full(0, 0) + be32(seq); }
inline std::string tfhd(std::uint32_t id, std::uint32_t flags = 0x020000, std::uint64_t base = 0) {
    std::string p = full(0, flags) + be32(id);
    if (flags & 1) p += be64(base);
    return p;
}

inline std::string trak(std::uint8_t tkhd_version, std::uint32_t id, std::string_view extra = "mdia-data") {
    return box("trak", box("tkhd", tkhd(tkhd_version, id)) + box("mdia", extra));
}

// A track header: ftyp, moov(mvhd, trak..., mvex(trex)).
inline std::string track_header(std::uint8_t tkhd_version, std::uint32_t id, bool with_mvex = true, int traks = 1) {
    std::string moov = box("mvhd", mvhd(id + 1));
    for (int i = 0; i < traks; ++i) moov += trak(tkhd_version, id + i);
    if (with_mvex) moov += box("mvex", box("trex", trex(id)));
    return box("ftyp", "isom\0\0\0\1") + box("moov", moov);
}

// One fragment: moof(mfhd(seq), traf(tfhd(id), tfdt, trun)) + mdat(data).
inline std::string fragment(std::uint32_t id, std::uint32_t seq, std::string_view data) {
    std::string traf = box("tfhd", tfhd(id)) + box("tfdt", full(0, 0) + be32(seq * 1000)) +
                       box("trun", full(0, 0) + be32(1));
    return box("moof", box("mfhd", mfhd(seq)) + box("traf", traf)) + box("mdat", data);
}

}  // namespace ostrel::test
