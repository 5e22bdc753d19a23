// MP4 box reading, writing and field patches (see mp4_box.h).
#include "media/mp4_box.h"

#include <cstring>

namespace ostrel {

namespace {
constexpr std::string_view kUnexpectedEnd = "Unexpected end of file";
constexpr std::string_view kNoHeader = "The track has no header";
constexpr std::string_view kUnsupportedSize = "Unsupported MP4 box size";
// The largest buffer copy_mp4_bytes allocates; a smaller count allocates only that many bytes, and
// a count of zero allocates nothing and runs no loop.
constexpr std::size_t kCopyPiece = 256u << 10;
}  // namespace

// Each byte is cast through unsigned char first so a byte above 0x7F does not sign-extend into the
// high bits; bytes 00 00 01 00 give 256. There is no bounds check: callers make sure four bytes
// exist at `at`.
std::uint32_t read_be32(std::string_view d, std::size_t at) {
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + i])); };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

// The high word is read first, as big-endian order requires; callers must have eight bytes at
// `at`.
std::uint64_t read_be64(std::string_view d, std::size_t at) {
    return (static_cast<std::uint64_t>(read_be32(d, at)) << 32) | read_be32(d, at + 4);
}

// Each cast to char keeps only the low eight bits of the shifted value, so 0x01020304 is stored as
// 01 02 03 04; `d` must already hold four bytes at `at`.
void write_be32(std::string& d, std::size_t at, std::uint32_t v) {
    d[at] = static_cast<char>(v >> 24);
    d[at + 1] = static_cast<char>(v >> 16);
    d[at + 2] = static_cast<char>(v >> 8);
    d[at + 3] = static_cast<char>(v);
}

void write_be64(std::string& d, std::size_t at, std::uint64_t v) {
    write_be32(d, at, static_cast<std::uint32_t>(v >> 32));
    write_be32(d, at + 4, static_cast<std::uint32_t>(v));
}

// A short read of the 8-byte header, including zero bytes at a clean end, means the end of the
// data and gives nullopt rather than an error; for example, a size field of 8 gives a payload of
// 0.
std::expected<std::optional<Mp4BoxHeader>, std::string> read_mp4_box_header(BufferedReader& reader) {
    char header[8];
    auto got = reader.read(header, sizeof header);
    if (!got) return std::unexpected(got.error());
    if (*got < sizeof header) return std::optional<Mp4BoxHeader>{};
    std::string_view h(header, sizeof header);
    std::uint32_t size = read_be32(h, 0);
    // This also rejects the size values 0 (box runs to the end) and 1 (64-bit size follows), which
    // are the unsupported forms.
    if (size < 8) return std::unexpected(std::string(kUnsupportedSize));
    Mp4BoxHeader head;
    std::memcpy(head.box_type.data(), header + 4, 4);
    head.payload_size = size - 8u;
    // Never go on for more than the data really holds.
    if (head.payload_size > reader.remaining()) return std::unexpected(std::string(kUnexpectedEnd));
    return head;
}

std::expected<void, std::string> skip_mp4_bytes(BufferedReader& reader, std::uint64_t n) {
    char scratch[kMediaBufferSize];
    while (n > 0) {
        auto got = reader.read(scratch, static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof scratch)));
        if (!got) return std::unexpected(got.error());
        // Zero bytes means the data ended before n was reached; without this check the loop would
        // never end.
        if (*got == 0) return std::unexpected(std::string(kUnexpectedEnd));
        n -= *got;
    }
    return {};
}

std::expected<void, std::string> copy_mp4_bytes(BufferedReader& reader, std::uint64_t n, BufferedWriter& out) {
    std::string piece(static_cast<std::size_t>(std::min<std::uint64_t>(n, kCopyPiece)), '\0');
    while (n > 0) {
        auto got = reader.read(piece.data(), static_cast<std::size_t>(std::min<std::uint64_t>(n, piece.size())));
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return std::unexpected(std::string(kUnexpectedEnd));
        // A write failure is passed back as the writer's own error, and whatever was already
        // copied stays written.
        if (auto w = out.write(std::string_view(piece.data(), *got)); !w) return w;
        n -= *got;
    }
    return {};
}

Mp4BoxRead read_mp4_box(BufferedReader& reader) {
    auto head = read_mp4_box_header(reader);
    if (!head) return std::unexpected(head.error());
    if (!*head) return std::optional<Mp4Box>{};
    const std::uint64_t payload_len = (*head)->payload_size;
    // Checked before resize, so a huge declared size never leads to a large allocation.
    if (payload_len > kMaxHeldMp4Box) return std::unexpected(std::string(kUnsupportedSize));
    Mp4Box box;
    box.box_type = (*head)->box_type;
    box.payload.resize(static_cast<std::size_t>(payload_len));
    auto body = reader.read(box.payload.data(), box.payload.size());
    if (!body) return std::unexpected(body.error());
    // Unlike a cut-short header, a cut-short body is an error, because its header promised more
    // bytes.
    if (*body < box.payload.size()) return std::unexpected(std::string(kUnexpectedEnd));
    return std::optional<Mp4Box>(std::move(box));
}

std::expected<std::vector<Mp4BoxView>, std::string> mp4_box_views(std::string_view buf) {
    std::vector<Mp4BoxView> boxes;
    std::size_t pos = 0;
    // Fewer than 8 trailing bytes end the loop quietly: in a 20-byte buffer holding one 16-byte
    // box, pos becomes 16, 4 bytes remain, and the loop stops.
    while (buf.size() - pos >= 8) {
        std::uint32_t size = read_be32(buf, pos);
        // The check compares against the bytes left rather than computing pos + size, so a large
        // size cannot overflow, and pos never passes the end.
        if (size < 8 || size > buf.size() - pos) return std::unexpected(std::string(kDamagedMp4));
        if (boxes.size() >= kMaxMp4Boxes) return std::unexpected(std::string(kTooManyMp4Boxes));
        Mp4BoxView box;
        std::memcpy(box.box_type.data(), buf.data() + pos + 4, 4);
        box.payload = buf.substr(pos + 8, size - 8);
        boxes.push_back(box);
        pos += size;
    }
    return boxes;
}

std::string make_mp4_box(const std::array<char, 4>& type, std::string_view payload) {
    std::string out(8, '\0');
    // Payloads come from boxes that had a 32-bit size, or from children of such a box.
    write_be32(out, 0, static_cast<std::uint32_t>(payload.size() + 8));
    std::memcpy(out.data() + 4, type.data(), 4);
    out.append(payload);
    return out;
}

std::string make_mp4_box(std::string_view type, std::string_view payload) {
    std::array<char, 4> t{};
    // A type shorter than four characters is padded with zero bytes, and a longer one keeps only
    // its first four.
    std::memcpy(t.data(), type.data(), std::min<std::size_t>(4, type.size()));
    return make_mp4_box(t, payload);
}

std::expected<std::string, std::string> read_track_header(const std::string& path) {
    auto reader = BufferedReader::open(path);
    if (!reader) return std::unexpected(reader.error());
    return read_track_header(*reader);
}

std::expected<std::string, std::string> read_track_header(BufferedReader& reader) {
    std::string out;
    for (;;) {
        auto box = read_mp4_box(reader);
        if (!box) return std::unexpected(box.error());
        if (!*box) return std::unexpected(std::string(kNoHeader));
        // The whole header, counting each box's 8-byte header, stays within kMaxHeldMp4Box, not
        // just each box on its own.
        if (out.size() + (*box)->payload.size() + 8 > kMaxHeldMp4Box)
            return std::unexpected(std::string(kUnsupportedSize));
        // Each box is rebuilt from its type and payload, which gives back the same bytes, since
        // only 32-bit sizes are read.
        out += make_mp4_box((*box)->box_type, (*box)->payload);
        if ((*box)->is("moov")) return out;
    }
}

std::expected<std::optional<Mp4Fragment>, std::string> read_next_fragment(BufferedReader& reader) {
    // Holds the latest moof. A second moof without an mdat in between replaces the first, and an
    // mdat that comes before any moof is skipped.
    std::optional<Mp4Fragment> pending;
    for (;;) {
        // The position is taken before the header is read, so moof_offset marks the start of the
        // box; the merge uses it to move base data offsets.
        std::uint64_t at = reader.position();
        auto head = read_mp4_box_header(reader);
        if (!head) return std::unexpected(head.error());
        // When the data ends, the result is nullopt even if a moof is pending.
        if (!*head) return std::optional<Mp4Fragment>{};
        const Mp4BoxHeader& h = **head;
        if (h.is("moof")) {
            if (h.payload_size > kMaxHeldMp4Box) return std::unexpected(std::string(kUnsupportedSize));
            Mp4Fragment frag;
            frag.moof.resize(static_cast<std::size_t>(h.payload_size));
            auto got = reader.read(frag.moof.data(), frag.moof.size());
            if (!got) return std::unexpected(got.error());
            if (*got < frag.moof.size()) return std::unexpected(std::string(kUnexpectedEnd));
            frag.moof_offset = at;
            pending = std::move(frag);
        } else if (h.is("mdat") && pending) {
            pending->mdat_size = h.payload_size;
            return pending;
        } else if (auto s = skip_mp4_bytes(reader, h.payload_size); !s) {
            return std::unexpected(s.error());
        }
    }
}

std::expected<std::string, std::string> set_tkhd_track_id(std::string_view trak_payload, std::uint32_t track_id) {
    auto children = mp4_box_views(trak_payload);
    if (!children) return std::unexpected(children.error());
    // Every box keeps its size: the new payload is the old one's boxes with the fields patched
    // (bytes after the last whole box are dropped, as writing the boxes back would drop them).
    const std::size_t end = children->empty()
                                ? 0
                                : static_cast<std::size_t>(children->back().payload.data() +
                                                           children->back().payload.size() - trak_payload.data());
    std::string out(trak_payload.substr(0, end));
    for (const auto& c : *children) {
        if (!c.is("tkhd")) continue;
        // A version-1 tkhd stores two 8-byte times after its 4 bytes of version and flags, which
        // puts the track ID at 20; version 0 uses 4-byte times, which puts it at 12.
        std::size_t offset = (!c.payload.empty() && c.payload[0] == 1) ? 20 : 12;
        if (c.payload.size() < offset + 4) return std::unexpected(std::string(kDamagedMp4));
        // `out` is a byte-for-byte copy of the prefix, so an offset measured in trak_payload
        // points to the same field in `out`.
        write_be32(out, static_cast<std::size_t>(c.payload.data() - trak_payload.data()) + offset, track_id);
    }
    return out;
}

std::expected<void, std::string> set_track_id_at_4(std::string& payload, std::uint32_t track_id) {
    // The first 4 bytes are version and flags, and the track ID follows at offset 4, so 8 bytes
    // are needed.
    if (payload.size() < 8) return std::unexpected(std::string(kDamagedMp4));
    write_be32(payload, 4, track_id);
    return {};
}

std::expected<void, std::string> set_next_track_id(std::string& payload, std::size_t offset) {
    // The size < 4 test comes first so that size - 4 cannot wrap around. The value 3 is the number
    // after the merge's track numbers 1 and 2.
    if (payload.size() < 4 || offset > payload.size() - 4) return std::unexpected(std::string(kDamagedMp4));
    write_be32(payload, offset, 3);
    return {};
}

}  // namespace ostrel
