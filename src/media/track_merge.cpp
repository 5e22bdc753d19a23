// Track merge (see track_merge.h).
#include "media/track_merge.h"

#include <array>
#include <cstring>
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
bool fits_box(std::size_t payload) { return payload <= std::numeric_limits<std::uint32_t>::max() - 8u; }

// Appends one box (header and payload) to out.
void append_box(std::string& out, const std::array<char, 4>& type, std::string_view payload) {
    const std::size_t at = out.size();
    out.append(8, '\0');
    write_be32(out, at, static_cast<std::uint32_t>(payload.size() + 8));
    std::memcpy(out.data() + at + 4, type.data(), 4);
    out.append(payload);
}

constexpr std::array<char, 4> kTrak{'t', 'r', 'a', 'k'};
constexpr std::array<char, 4> kMvex{'m', 'v', 'e', 'x'};
constexpr std::array<char, 4> kTraf{'t', 'r', 'a', 'f'};
constexpr std::array<char, 4> kMoof{'m', 'o', 'o', 'f'};

// The boxes are read in place (views into the two headers) and the new header is written as it
// is built, so a header stuffed with tiny boxes costs a list of views and one copy of its bytes.
std::expected<std::string, std::string> build_header(std::string_view video_header, std::string_view audio_header) {
    auto vboxes = mp4_box_views(video_header);
    if (!vboxes) return Err(vboxes.error());
    const Mp4BoxView* ftyp = nullptr;
    const Mp4BoxView* vmoov = nullptr;
    for (const auto& b : *vboxes) {
        if (!ftyp && b.is("ftyp")) ftyp = &b;
        if (!vmoov && b.is("moov")) vmoov = &b;
    }
    if (!ftyp || !vmoov) return Err(std::string("The video track has no header"));
    const std::string_view ftyp_payload = ftyp->payload, vmoov_payload = vmoov->payload;
    vboxes->clear();
    vboxes->shrink_to_fit();

    auto aboxes = mp4_box_views(audio_header);
    if (!aboxes) return Err(aboxes.error());
    std::string_view amoov_payload;
    bool has_amoov = false;
    for (const auto& b : *aboxes)
        if (b.is("moov")) {
            amoov_payload = b.payload;
            has_amoov = true;
            break;
        }
    aboxes->clear();
    aboxes->shrink_to_fit();
    if (!has_amoov) return Err(std::string("The audio track has no header"));

    std::string audio_trak, audio_trex;
    {
        auto achildren = mp4_box_views(amoov_payload);
        if (!achildren) return Err(achildren.error());
        const Mp4BoxView* atrak = nullptr;
        const Mp4BoxView* amvex = nullptr;
        for (const auto& b : *achildren) {
            if (!atrak && b.is("trak")) atrak = &b;
            if (!amvex && b.is("mvex")) amvex = &b;
        }
        if (!atrak) return Err(std::string("The audio track has no header"));
        if (!amvex) return Err(std::string("The audio track has no fragment header"));
        auto amvex_children = mp4_box_views(amvex->payload);
        if (!amvex_children) return Err(amvex_children.error());
        const Mp4BoxView* atrex = nullptr;
        for (const auto& b : *amvex_children)
            if (b.is("trex")) {
                atrex = &b;
                break;
            }
        if (!atrex) return Err(std::string("The audio track has no fragment header"));
        auto t = set_tkhd_track_id(atrak->payload, kAudioTrack);
        if (!t) return Err(t.error());
        audio_trak = std::move(*t);
        audio_trex.assign(atrex->payload);
        if (auto r = set_track_id_at_4(audio_trex, kAudioTrack); !r) return Err(r.error());
    }

    auto vchildren = mp4_box_views(vmoov_payload);
    if (!vchildren) return Err(vchildren.error());
    // The merged header describes exactly one video track and one audio track, both
    // fragmented; anything else would come out as a file players misread. A file holds one
    // fragment header: the audio track's part is added to it, never to several.
    int traks = 0, mvexes = 0;
    for (const auto& c : *vchildren) {
        traks += c.is("trak");
        mvexes += c.is("mvex");
    }
    if (traks > 1) return Err(std::string("The video track holds more than one track"));
    if (mvexes == 0) return Err(std::string("The video track has no fragment header"));
    if (mvexes > 1) return Err(std::string("The video track has more than one fragment header"));

    std::string moov;
    moov.reserve(vmoov_payload.size() + audio_trak.size() + audio_trex.size() + 16);
    for (const auto& c : *vchildren) {
        if (c.is("trak")) {
            auto v = set_tkhd_track_id(c.payload, kVideoTrack);
            if (!v) return Err(v.error());
            append_box(moov, kTrak, *v);
            append_box(moov, kTrak, audio_trak);
        } else if (c.is("mvex")) {
            auto kids = mp4_box_views(c.payload);
            if (!kids) return Err(kids.error());
            std::string mvex;
            mvex.reserve(c.payload.size() + audio_trex.size() + 8);
            for (const auto& k : *kids) {
                if (!k.is("trex")) {
                    append_box(mvex, k.box_type, k.payload);
                    continue;
                }
                std::string trex(k.payload);
                if (auto r = set_track_id_at_4(trex, kVideoTrack); !r) return Err(r.error());
                append_box(mvex, k.box_type, trex);
            }
            append_box(mvex, {'t', 'r', 'e', 'x'}, audio_trex);
            append_box(moov, kMvex, mvex);
        } else if (c.is("mvhd")) {
            if (c.payload.size() < 4) return damaged();
            std::string mvhd(c.payload);
            if (auto r = set_next_track_id(mvhd, mvhd.size() - 4); !r) return Err(r.error());
            append_box(moov, c.box_type, mvhd);
        } else {
            append_box(moov, c.box_type, c.payload);
        }
    }
    if (!fits_box(moov.size())) return damaged();
    std::string header;
    header.reserve(ftyp_payload.size() + moov.size() + 16);
    append_box(header, {'f', 't', 'y', 'p'}, ftyp_payload);
    append_box(header, {'m', 'o', 'o', 'v'}, moov);
    return header;
}

// Rewrites one fragment for the output and writes it, its sample data copied straight from
// the track's reader. out_offset is where its "moof" lands.
std::expected<std::uint64_t, std::string> write_fragment(Mp4Fragment& frag, BufferedReader& in, std::uint32_t track,
                                                         std::uint32_t sequence, std::uint64_t out_offset,
                                                         BufferedWriter& out) {
    auto children = mp4_box_views(frag.moof);
    if (!children) return Err(children.error());
    const std::uint64_t moof_size = frag.moof.size() + 8u;
    const std::uint64_t frag_size = moof_size + frag.mdat_size + 8u;
    std::string moof;
    moof.reserve(frag.moof.size() + 8);
    moof.append(8, '\0');  // the box header, written once the payload is complete
    for (const auto& c : *children) {
        if (c.is("mfhd")) {
            if (c.payload.size() < 8) return damaged();
            std::string mfhd(c.payload);
            write_be32(mfhd, 4, sequence);
            append_box(moof, c.box_type, mfhd);
        } else if (c.is("traf")) {
            auto kids = mp4_box_views(c.payload);
            if (!kids) return Err(kids.error());
            std::string traf;
            traf.reserve(c.payload.size());
            for (const auto& k : *kids) {
                if (!k.is("tfhd")) {
                    append_box(traf, k.box_type, k.payload);
                    continue;
                }
                if (k.payload.size() < 8) return damaged();
                std::string tfhd(k.payload);
                write_be32(tfhd, 4, track);
                std::uint32_t flags = read_be32(tfhd, 0) & 0x00FFFFFFu;
                if (flags & kBaseDataOffsetPresent) {
                    // The offset counts from the start of the track file; the fragment moves,
                    // so the offset moves with it. Data outside the fragment is not carried
                    // over, so an offset pointing there cannot be kept.
                    if (tfhd.size() < 16) return damaged();
                    std::uint64_t old = read_be64(tfhd, 8);
                    if (old < frag.moof_offset || old - frag.moof_offset >= frag_size) return damaged();
                    write_be64(tfhd, 8, out_offset + (old - frag.moof_offset));
                }
                append_box(traf, k.box_type, tfhd);
            }
            append_box(moof, kTraf, traf);
        } else {
            append_box(moof, c.box_type, c.payload);
        }
    }
    write_be32(moof, 0, static_cast<std::uint32_t>(moof.size()));
    std::memcpy(moof.data() + 4, kMoof.data(), 4);
    if (auto r = out.write(moof); !r) return Err(r.error());
    std::string mdat_header = make_mp4_box("mdat", "");
    write_be32(mdat_header, 0, static_cast<std::uint32_t>(frag.mdat_size + 8u));
    if (auto r = out.write(mdat_header); !r) return Err(r.error());
    if (auto r = copy_mp4_bytes(in, frag.mdat_size, out); !r) return Err(r.error());
    return moof.size() + frag.mdat_size + 8u;
}

}  // namespace

std::expected<std::uint64_t, std::string> merge_fragmented_tracks(std::string_view video_header,
                                                                  std::string_view audio_header, BufferedReader& video,
                                                                  BufferedReader& audio, BufferedWriter& out) {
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
