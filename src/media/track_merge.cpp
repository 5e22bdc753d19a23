// Track merge (see track_merge.h).
#include "media/track_merge.h"

#include <limits>
#include <optional>
#include <vector>

#include "media/mp4_box.h"

namespace ostrel {

namespace {

using Err = std::unexpected<std::string>;

constexpr std::uint32_t kVideoTrack = 1;
constexpr std::uint32_t kAudioTrack = 2;
// tfhd flag: an explicit base data offset, counted from the start of the file.
constexpr std::uint32_t kBaseDataOffsetPresent = 0x000001;

Err damaged() { return Err(std::string(kDamagedMp4)); }

// Payload length a box may carry and still have a 32-bit size.
bool fits_box(std::size_t payload) {
    return payload <= std::numeric_limits<std::uint32_t>::max() - 8u;
}

std::expected<std::string, std::string> build_header(std::string_view video_header,
                                                     std::string_view audio_header) {
    auto vboxes = parse_mp4_boxes(video_header);
    if (!vboxes) return Err(vboxes.error());
    auto aboxes = parse_mp4_boxes(audio_header);
    if (!aboxes) return Err(aboxes.error());

    const Mp4Box* ftyp = nullptr;
    const Mp4Box* vmoov = nullptr;
    for (const auto& b : *vboxes) {
        if (!ftyp && b.is("ftyp")) ftyp = &b;
        if (!vmoov && b.is("moov")) vmoov = &b;
    }
    if (!ftyp || !vmoov) return Err(std::string("The video track has no header"));
    auto vchildren = parse_mp4_boxes(vmoov->payload);
    if (!vchildren) return Err(vchildren.error());

    const Mp4Box* amoov = nullptr;
    for (const auto& b : *aboxes)
        if (b.is("moov")) { amoov = &b; break; }
    if (!amoov) return Err(std::string("The audio track has no header"));
    auto achildren = parse_mp4_boxes(amoov->payload);
    if (!achildren) return Err(achildren.error());
    const Mp4Box* atrak = nullptr;
    const Mp4Box* amvex = nullptr;
    for (const auto& b : *achildren) {
        if (!atrak && b.is("trak")) atrak = &b;
        if (!amvex && b.is("mvex")) amvex = &b;
    }
    if (!atrak) return Err(std::string("The audio track has no header"));
    if (!amvex) return Err(std::string("The audio track has no fragment header"));
    auto amvex_children = parse_mp4_boxes(amvex->payload);
    if (!amvex_children) return Err(amvex_children.error());
    auto atrex = find_trex(std::move(*amvex_children));
    if (!atrex) return Err(std::string("The audio track has no fragment header"));

    // The merged header describes exactly one video track and one audio track, both
    // fragmented; anything else would come out as a file players misread.
    int traks = 0;
    bool has_mvex = false;
    for (const auto& c : *vchildren) {
        traks += c.is("trak");
        has_mvex = has_mvex || c.is("mvex");
    }
    if (traks > 1) return Err(std::string("The video track holds more than one track"));
    if (!has_mvex) return Err(std::string("The video track has no fragment header"));

    auto audio_trak = set_tkhd_track_id(atrak->payload, kAudioTrack);
    if (!audio_trak) return Err(audio_trak.error());
    if (auto r = set_track_id_at_4(atrex->payload, kAudioTrack); !r) return Err(r.error());

    std::vector<Mp4Box> moov;
    for (auto& c : *vchildren) {
        if (c.is("trak")) {
            auto v = set_tkhd_track_id(c.payload, kVideoTrack);
            if (!v) return Err(v.error());
            moov.push_back(mp4_box("trak", std::move(*v)));
            moov.push_back(mp4_box("trak", *audio_trak));
        } else if (c.is("mvex")) {
            auto kids = parse_mp4_boxes(c.payload);
            if (!kids) return Err(kids.error());
            for (auto& k : *kids)
                if (k.is("trex"))
                    if (auto r = set_track_id_at_4(k.payload, kVideoTrack); !r) return Err(r.error());
            kids->push_back(*atrex);
            moov.push_back(mp4_box("mvex", write_mp4_boxes(std::move(*kids))));
        } else if (c.is("mvhd")) {
            if (c.payload.size() < 4) return damaged();
            if (auto r = set_next_track_id(c.payload, c.payload.size() - 4); !r) return Err(r.error());
            moov.push_back(std::move(c));
        } else {
            moov.push_back(std::move(c));
        }
    }
    std::string moov_payload = write_mp4_boxes(std::move(moov));
    if (!fits_box(moov_payload.size())) return damaged();
    return make_mp4_box("ftyp", ftyp->payload) + make_mp4_box("moov", moov_payload);
}

// Rewrites one fragment for the output and writes it, its sample data copied straight from
// the track's reader. out_offset is where its "moof" lands.
std::expected<std::uint64_t, std::string> write_fragment(Mp4Fragment& frag, BufferedReader& in, std::uint32_t track,
                                                         std::uint32_t sequence,
                                                         std::uint64_t out_offset,
                                                         BufferedWriter& out) {
    auto children = parse_mp4_boxes(frag.moof);
    if (!children) return Err(children.error());
    const std::uint64_t moof_size = frag.moof.size() + 8u;
    const std::uint64_t frag_size = moof_size + frag.mdat_size + 8u;
    for (auto& c : *children) {
        if (c.is("mfhd")) {
            if (c.payload.size() < 8) return damaged();
            write_be32(c.payload, 4, sequence);
        } else if (c.is("traf")) {
            auto kids = parse_mp4_boxes(c.payload);
            if (!kids) return Err(kids.error());
            for (auto& k : *kids) {
                if (!k.is("tfhd")) continue;
                if (k.payload.size() < 8) return damaged();
                write_be32(k.payload, 4, track);
                std::uint32_t flags = read_be32(k.payload, 0) & 0x00FFFFFFu;
                if (flags & kBaseDataOffsetPresent) {
                    // The offset counts from the start of the track file; the fragment moves,
                    // so the offset moves with it. Data outside the fragment is not carried
                    // over, so an offset pointing there cannot be kept.
                    if (k.payload.size() < 16) return damaged();
                    std::uint64_t old = read_be64(k.payload, 8);
                    if (old < frag.moof_offset || old - frag.moof_offset >= frag_size) return damaged();
                    write_be64(k.payload, 8, out_offset + (old - frag.moof_offset));
                }
            }
            c.payload = write_mp4_boxes(std::move(*kids));
        }
    }
    std::string moof = make_mp4_box("moof", write_mp4_boxes(std::move(*children)));
    if (auto r = out.write(moof); !r) return Err(r.error());
    std::string mdat_header = make_mp4_box("mdat", "");
    write_be32(mdat_header, 0, static_cast<std::uint32_t>(frag.mdat_size + 8u));
    if (auto r = out.write(mdat_header); !r) return Err(r.error());
    if (auto r = copy_mp4_bytes(in, frag.mdat_size, out); !r) return Err(r.error());
    return moof.size() + frag.mdat_size + 8u;
}

}  // namespace

std::expected<std::uint64_t, std::string> merge_fragmented_tracks(std::string_view video_header,
                                                                  std::string_view audio_header,
                                                                  BufferedReader& video,
                                                                  BufferedReader& audio,
                                                                  BufferedWriter& out) {
    auto header = build_header(video_header, audio_header);
    if (!header) return Err(header.error());
    if (auto r = out.write(*header); !r) return Err(r.error());
    std::uint64_t written = header->size();
    std::uint32_t sequence = 1;
    // One fragment of each track in turn; each fragment's sample data is copied through
    // before the next fragment is read, so only the two "moof" boxes are ever in memory.
    for (;;) {
        auto v = read_next_fragment(video);
        if (!v) return Err(v.error());
        if (*v) {
            auto n = write_fragment(**v, video, kVideoTrack, sequence++, written, out);
            if (!n) return Err(n.error());
            written += *n;
        }
        auto a = read_next_fragment(audio);
        if (!a) return Err(a.error());
        if (*a) {
            auto n = write_fragment(**a, audio, kAudioTrack, sequence++, written, out);
            if (!n) return Err(n.error());
            written += *n;
        }
        if (!*v && !*a) return written;
    }
}

}  // namespace ostrel
