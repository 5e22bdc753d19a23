// MP4 box layer: reading from files and buffers, writing back, field patches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "media/mp4_box.h"
#include "mp4_test_boxes.h"
#include "support/temp_dir.h"

namespace ostrel {
namespace {

using namespace ostrel::test;
namespace fs = std::filesystem;

// Writes `bytes` to a file named `name` in `dir`; its path.
std::string file_in(const TempDir& dir, const std::string& name, std::string_view bytes) {
    // The ofstream is a temporary, so it is flushed and closed before this statement ends, and a
    // reader opened afterwards sees every byte.
    const std::string p = (dir / name).string();
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
}

// Each case feeds raw bytes to read_mp4_box. A case with an error text expects a failed result
// carrying exactly that text. A case without one expects success, where an empty optional means a
// clean end of data. Stopping within the 8-byte header, as with 5 bytes or none, counts as the
// end. A box that declares 16 bytes but supplies only 12 is an error.
TEST(Mp4Box, ReadFromStreamTable) {
    struct Case {
        const char* what;
        std::string data;
        std::string error;  // empty: a box or the end
        bool end = false;
    };
    const Case cases[] = {
        {"size 1 (64-bit form)", be32(1) + "mdat" + be64(24) + "12345678", "Unsupported MP4 box size"},
        {"size 0 (to the end)", be32(0) + "mdat", "Unsupported MP4 box size"},
        {"ends 5 bytes into the header", std::string("\0\0\0\x10m", 5), "", true},
        {"empty", "", "", true},
        {"ends inside the payload", be32(16) + "free" + "1234", "Unexpected end of file"},
        {"huge size, little data", be32(0xFFFFFFF0u) + "mdat" + "abc", "Unexpected end of file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto reader = BufferedReader::from_bytes(c.data);
        auto r = read_mp4_box(reader);
        if (!c.error.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        } else {
            ASSERT_TRUE(r);
            // The result wraps an optional box; it holds no box only when the data ended before a
            // whole header.
            EXPECT_EQ(r->has_value(), !c.end);
        }
    }
}

// An 8-byte box is a bare header with an empty payload, and rebuilding it with make_mp4_box gives
// back the same 8 bytes.
TEST(Mp4Box, EightByteBoxRoundTrips) {
    auto reader = BufferedReader::from_bytes(box("free", ""));
    auto r = read_mp4_box(reader);
    ASSERT_TRUE(r && *r);
    EXPECT_TRUE((*r)->is("free"));
    EXPECT_TRUE((*r)->payload.empty());
    EXPECT_EQ(make_mp4_box((*r)->box_type, (*r)->payload), box("free", ""));
}

// mp4_box_views ignores a tail shorter than a header, such as the 3 stray bytes or a 7-byte buffer
// that gives zero boxes. A box with size 1, a size below 8, or a size past the buffer fails the
// whole parse with "Damaged MP4 data".
TEST(Mp4Box, ParseBufferTable) {
    struct Case {
        const char* what;
        std::string data;
        bool ok;
        std::size_t boxes;
    };
    const Case cases[] = {
        {"one 16-byte box and 3 stray bytes", box("free", "12345678") + "xyz", true, 1},
        {"shorter than a header", "1234567", true, 0},
        {"size 1 inside a buffer", box("free", "") + be32(1) + "mdat" + be64(16), false, 0},
        {"box runs past the end", box("free", "") + be32(100) + "mdat" + "1234", false, 0},
        {"size below 8", be32(7) + "free", false, 0},
        {"two boxes", box("a   ", "1") + box("b   ", "22"), true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = mp4_box_views(c.data);
        ASSERT_EQ(r.has_value(), c.ok);
        if (c.ok)
            EXPECT_EQ(r->size(), c.boxes);
        else
            EXPECT_EQ(r.error(), "Damaged MP4 data");
    }
}

// A list of boxes is bounded by count before it grows: a buffer of tiny boxes cannot become a
// list of records many times its size. Views see the payloads in place.
TEST(Mp4Box, BoxListsHaveACountLimit) {
    std::string full_list;
    // kMaxMp4Boxes header-only boxes of 8 bytes each, which the stray "xyz" after them does not
    // change.
    for (std::size_t i = 0; i < kMaxMp4Boxes; ++i) full_list += box("free", "");
    auto at_limit = mp4_box_views(full_list + "xyz");
    ASSERT_TRUE(at_limit) << at_limit.error();
    EXPECT_EQ(at_limit->size(), kMaxMp4Boxes);
    // A single box past the limit turns the whole result into kTooManyMp4Boxes, not a truncated
    // list.
    const std::string one_more = full_list + box("free", "");
    auto too_many_views = mp4_box_views(one_more);
    ASSERT_FALSE(too_many_views);
    EXPECT_EQ(too_many_views.error(), kTooManyMp4Boxes);

    const std::string data = box("ftyp", "isom") + box("moov", box("mvhd", "12"));
    auto views = mp4_box_views(data);
    ASSERT_TRUE(views);
    ASSERT_EQ(views->size(), 2u);
    EXPECT_TRUE((*views)[1].is("moov"));
    EXPECT_EQ((*views)[1].payload, box("mvhd", "12"));
    // The ftyp box takes 8 + 4 = 12 bytes and the moov header 8 more, so moov's payload begins at
    // byte 20 of `data`.
    EXPECT_EQ((*views)[1].payload.data(), data.data() + 20) << "seen in place, not copied";
}

TEST(Mp4Box, TkhdTrackIdByVersion) {
    // After 4 bytes of version and flags, version 0 has 8 bytes of times and version 1 has 16. The
    // id therefore sits at 12 or 20 in the tkhd payload.
    for (std::uint8_t version : {0, 1}) {
        SCOPED_TRACE(int(version));
        std::string trak_payload = box("tkhd", tkhd(version, 9)) + box("mdia", "x");
        auto r = set_tkhd_track_id(trak_payload, 2);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->size(), trak_payload.size());
        // box offset: 8-byte header + 20 (version 1) or 12 (version 0)
        std::size_t at = 8 + (version == 1 ? 20 : 12);
        // For version 1 the track id is read at 8 + 20 = 28 within the trak payload.
        EXPECT_EQ(read_be32(*r, at), 2u);
        std::string expected = trak_payload;
        write_be32(expected, at, 2);
        // Comparing the whole buffer checks that the patch touched only those 4 bytes and kept the
        // size.
        EXPECT_EQ(*r, expected);
    }
    // A version-1 tkhd too short for its field.
    auto r = set_tkhd_track_id(box("tkhd", full(1, 0) + std::string(18, '\0')), 2);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Damaged MP4 data");
}

TEST(Mp4Box, SmallFieldPatches) {
    std::string t = trex(1);
    // In a trex payload the track id follows the 4 bytes of version and flags. A 7-byte payload is
    // one byte short of those 8.
    ASSERT_TRUE(set_track_id_at_4(t, 2));
    EXPECT_EQ(read_be32(t, 4), 2u);
    std::string short_payload(7, '\0');
    EXPECT_EQ(set_track_id_at_4(short_payload, 2).error(), "Damaged MP4 data");

    std::string m = mvhd(7);
    ASSERT_TRUE(set_next_track_id(m, m.size() - 4));
    EXPECT_EQ(read_be32(m, m.size() - 4), 3u);
    std::string tiny(3, '\0');
    EXPECT_EQ(set_next_track_id(tiny, 0).error(), "Damaged MP4 data");
}

// The next n bytes of a reader.
std::string read_payload(BufferedReader& reader, std::uint64_t n) {
    // A short read records a non-fatal failure and still returns the zero-padded buffer, so the
    // caller's comparison reports the difference.
    std::string out(static_cast<std::size_t>(n), '\0');
    auto got = reader.read(out.data(), out.size());
    EXPECT_TRUE(got && *got == n);
    return out;
}

// From these cases, read_next_fragment skips to a moof and keeps only the last moof before an
// mdat. It also passes over boxes such as sidx and an mdat that comes before any moof. A moof with
// no mdat after it yields no fragment rather than an error.
TEST(Mp4Box, NextFragmentPairsMoofWithFollowingMdat) {
    struct Case {
        const char* what;
        std::string data;
        std::string moof, mdat;  // empty moof: the end of data
    };
    const Case cases[] = {
        {"moof, moof, mdat", box("moof", "A") + box("moof", "B") + box("mdat", "D"), "B", "D"},
        {"mdat, moof, mdat", box("mdat", "X") + box("moof", "A") + box("mdat", "D"), "A", "D"},
        {"moof without mdat at the end", box("free", "") + box("moof", "A"), "", ""},
        {"other boxes between", box("moof", "A") + box("sidx", "s") + box("mdat", "D"), "A", "D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto reader = BufferedReader::from_bytes(c.data);
        auto r = read_next_fragment(reader);
        ASSERT_TRUE(r);
        if (c.moof.empty()) {
            EXPECT_FALSE(r->has_value());
        } else {
            ASSERT_TRUE(r->has_value());
            EXPECT_EQ((*r)->moof, c.moof);
            // mdat_size is the payload length, and the reader is left just past the mdat header.
            EXPECT_EQ(read_payload(reader, (*r)->mdat_size), c.mdat) << "the reader stands at the sample data";
        }
    }
}

TEST(Mp4Box, TrackHeaderFromFile) {
    TempDir dir;
    std::string head = box("ftyp", "isom") + box("free", "pad") + box("moov", box("mvhd", mvhd(2)));
    std::string path = file_in(dir, "track.v", head + fragment(1, 1, "data"));
    // read_track_header returns everything from the start through the moov box, here ftyp, free
    // and moov, and stops before the first moof.
    auto r = read_track_header(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, head);

    auto reader = BufferedReader::open(path);
    ASSERT_TRUE(reader);
    auto from_reader = read_track_header(*reader);
    ASSERT_TRUE(from_reader);
    EXPECT_EQ(*from_reader, head);
    // The reader variant consumes exactly the header, so the next fragment can be read straight
    // from it and its moof_offset equals the header length.
    EXPECT_EQ(reader->position(), head.size());
    auto frag = read_next_fragment(*reader);
    ASSERT_TRUE(frag && *frag);
    EXPECT_EQ(read_payload(*reader, (*frag)->mdat_size), "data");
    EXPECT_EQ((*frag)->moof_offset, head.size());

    std::string no_moov = file_in(dir, "track.a", box("ftyp", "isom") + box("free", ""));
    EXPECT_EQ(read_track_header(no_moov).error(), "The track has no header");
    auto r2 = BufferedReader::open(no_moov);
    ASSERT_TRUE(r2);
    EXPECT_EQ(read_track_header(*r2).error(), "The track has no header");

    // The 64-bit size form on moov is refused, just as read_mp4_box refuses it.
    std::string bad = file_in(dir, "bad", box("ftyp", "isom") + be32(1) + "moov" + be64(16));
    EXPECT_EQ(read_track_header(bad).error(), "Unsupported MP4 box size");
    // For an empty file only failure is checked; its error text is not.
    EXPECT_FALSE(read_track_header(file_in(dir, "x", "")).has_value());
    auto missing = read_track_header((fs::temp_directory_path() / "ostrel-no-such-dir/none").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
}

// Chunks are sized both below and above 8192 bytes. Each is filled with the letter 'a' + n % 26 (3
// gives 'd', 8000 gives 's'), so a chunk written out of order shows up as wrong letters.
TEST(BufferedFile, LargeAndSmallWritesKeepOrder) {
    TempDir dir;
    std::string path = file_in(dir, "out", "");
    auto w = BufferedWriter::create(path);
    ASSERT_TRUE(w);
    std::string expected;
    for (std::size_t n : {3u, 8000u, 300u, 20000u, 1u, 8192u}) {
        std::string chunk(n, static_cast<char>('a' + n % 26));
        ASSERT_TRUE(w->write(chunk));
        expected += chunk;
    }
    ASSERT_TRUE(w->close());
    auto r = BufferedReader::open(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->remaining(), expected.size());
    // The total is 3 + 8000 + 300 + 20000 + 1 + 8192 = 36496 bytes, and the buffer holds 10 more.
    // After reads of 5 and 9000 bytes, the third read asks for 27501 bytes and must return only
    // the 27491 left.
    std::string back(expected.size() + 10, '\0');
    std::size_t got = 0;
    for (std::size_t step : {5u, 9000u, 100000u}) {
        auto n = r->read(back.data() + got, std::min(step, back.size() - got));
        ASSERT_TRUE(n);
        got += *n;
    }
    back.resize(got);
    EXPECT_EQ(back, expected);
    // A write after close must fail.
    EXPECT_FALSE(w->write("late"));
}

}  // namespace
}  // namespace ostrel
