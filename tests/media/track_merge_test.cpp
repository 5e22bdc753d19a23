// The merge of two fragmented tracks, on synthetic tracks whose every field is known.
#include <gtest/gtest.h>

#include "media/mp4_box.h"
#include "media/track_merge.h"
#include "mp4_test_boxes.h"

namespace ostrel {
namespace {

using namespace ostrel::test;

// The merge's return value is kept next to every byte the writer received, so a test can look at
// the output even when the merge fails.
struct Merged {
    std::expected<std::uint64_t, std::string> result;
    std::string bytes;
};

// The readers hold only fragment bytes with no header in front, and the two headers are passed as
// separate strings.
Merged merge(const std::string& vhead, const std::string& ahead, const std::string& vfrags, const std::string& afrags) {
    auto v = BufferedReader::from_bytes(vfrags);
    auto a = BufferedReader::from_bytes(afrags);
    auto out = BufferedWriter::to_memory();
    auto r = merge_fragmented_tracks(vhead, ahead, v, a, out);
    return {r, out.bytes()};
}

// The boxes of the data, seen in place (the data must outlive them).
std::vector<Mp4BoxView> boxes(std::string_view data) {
    // A parse failure is recorded as a test failure, and an empty list is returned so that later
    // size checks fail instead of reading past the end.
    auto r = mp4_box_views(data);
    EXPECT_TRUE(r);
    return r ? *r : std::vector<Mp4BoxView>{};
}

// Returns the first box of that type in list order, or null when there is none; the pointer lives
// only as long as the list.
const Mp4BoxView* first(const std::vector<Mp4BoxView>& list, std::string_view type) {
    for (const auto& b : list)
        if (b.is(type)) return &b;
    return nullptr;
}

// Video track 7 has three fragments and audio track 9 has five, and each mdat payload names its
// fragment. The output should alternate video and audio while both have fragments, then finish
// with the remaining audio. Track ids become 1 and 2, and the moof sequence numbers become 1
// through 8.
TEST(TrackMerge, InterleavesAndRenumbers) {
    std::string vfrags, afrags;
    // The decode-time check at the end expects each fragment's tfdt to hold 1000 times this second
    // argument, e.g. 101000 for video1.
    for (std::uint32_t i = 1; i <= 3; ++i) vfrags += fragment(7, 100 + i, "video" + std::to_string(i));
    for (std::uint32_t i = 1; i <= 5; ++i) afrags += fragment(9, 200 + i, "audio" + std::to_string(i));
    std::string vhead = track_header(0, 7);
    std::string ahead = track_header(1, 9);
    auto m = merge(vhead, ahead, vfrags, afrags);
    ASSERT_TRUE(m.result) << m.result.error();
    // On success the merge returns the number of bytes it wrote.
    EXPECT_EQ(*m.result, m.bytes.size());

    auto top = boxes(m.bytes);
    // That is 18 boxes: ftyp, moov, then one moof and mdat pair for each of the 3 + 5 fragments.
    ASSERT_EQ(top.size(), 2u + 2u * 8u);
    EXPECT_TRUE(top[0].is("ftyp"));
    ASSERT_TRUE(top[1].is("moov"));

    // Header: video trak id 1 then audio trak id 2 (version-1 tkhd: offset 20), trex 1 and 2,
    // next_track_ID 3.
    auto moov = boxes(top[1].payload);
    std::vector<std::uint32_t> trak_ids, trex_ids;
    for (const auto& c : moov) {
        if (c.is("trak")) {
            auto kids = boxes(c.payload);
            const Mp4BoxView* t = first(kids, "tkhd");
            ASSERT_NE(t, nullptr);
            // In a version-0 tkhd the track_ID follows the 4-byte version/flags word and two
            // 4-byte times, so it sits at offset 12. Version 1 widens both times to 8 bytes, which
            // moves the track_ID to 20.
            trak_ids.push_back(read_be32(t->payload, t->payload[0] == 1 ? 20 : 12));
        }
        if (c.is("mvex"))
            for (const auto& k : boxes(c.payload))
                if (k.is("trex")) trex_ids.push_back(read_be32(k.payload, 4));
        if (c.is("mvhd")) {
            // next_track_ID is the last four bytes of the mvhd payload; 3 is one past the two
            // renumbered tracks.
            EXPECT_EQ(read_be32(c.payload, c.payload.size() - 4), 3u);
        }
    }
    EXPECT_EQ(trak_ids, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(trex_ids, (std::vector<std::uint32_t>{1, 2}));

    // Fragments: v1 a1 v2 a2 v3 a3 a4 a5 with sequence numbers 1..8.
    const char* expected[] = {"video1", "audio1", "video2", "audio2", "video3", "audio3", "audio4", "audio5"};
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        // Pair i sits at indexes 2 + 2i and 3 + 2i, e.g. audio2 (i = 3) at 8 and 9.
        const Mp4BoxView& moof = top[2 + 2 * i];
        const Mp4BoxView& mdat = top[3 + 2 * i];
        ASSERT_TRUE(moof.is("moof"));
        ASSERT_TRUE(mdat.is("mdat"));
        EXPECT_EQ(mdat.payload, expected[i]);
        auto kids = boxes(moof.payload);
        // The mfhd sequence number follows its version/flags word. Renumbering makes it i + 1
        // whatever the source fragment held.
        EXPECT_EQ(read_be32(first(kids, "mfhd")->payload, 4), i + 1);
        auto traf = boxes(first(kids, "traf")->payload);
        // The first letter of the expected payload tells which source track the fragment came
        // from.
        std::uint32_t want_track = expected[i][0] == 'v' ? 1 : 2;
        EXPECT_EQ(read_be32(first(traf, "tfhd")->payload, 4), want_track);
        // the decode time passes through unchanged
        std::uint32_t original_seq = (want_track == 1 ? 100u : 200u) + std::uint32_t(expected[i][5] - '0');
        EXPECT_EQ(first(traf, "tfdt")->payload, full(0, 0) + be32(original_seq * 1000));
    }
}

// The output keeps the ftyp of the video header and drops its free box. The moov keeps one mvhd,
// both traks and the udta. A moof with no mdat after it yields no fragment.
TEST(TrackMerge, HeaderOnlyAndDroppedBoxes) {
    std::string vhead =
        box("ftyp", "isomVID") + box("free", "x") +
        box("moov", box("mvhd", mvhd(2)) + trak(0, 1) + box("udta", "keep") + box("mvex", box("trex", trex(1))));
    std::string ahead = box("ftyp", "isomAUD") +
                        box("moov", box("mvhd", mvhd(2)) + trak(0, 1) + box("mvex", box("trex", trex(1))));
    // Video has no fragments at all, and audio has a single moof with nothing after it.
    auto m = merge(vhead, ahead, "", box("moof", "orphan"));
    ASSERT_TRUE(m.result) << m.result.error();
    auto top = boxes(m.bytes);
    ASSERT_EQ(top.size(), 2u);  // no free box, no fragment: the orphan moof is not written
    EXPECT_EQ(top[0].payload, "isomVID");
    auto moov = boxes(top[1].payload);
    int mvhds = 0, traks = 0, udtas = 0;
    for (const auto& c : moov) {
        mvhds += c.is("mvhd");
        traks += c.is("trak");
        udtas += c.is("udta");
    }
    EXPECT_EQ(mvhds, 1);  // the audio header's mvhd does not reach the result
    EXPECT_EQ(traks, 2);
    EXPECT_EQ(udtas, 1);
}

// Each case must fail with exactly the given sentence.
TEST(TrackMerge, RefusedInputs) {
    const std::string v = track_header(0, 1), a = track_header(0, 1);
    struct Case {
        const char* what;
        std::string vhead, ahead, vfrags;
        std::string error;
    };
    // In "damaged header" the last three header bytes are replaced, then a moov header claims 200
    // bytes that never follow. In "64-bit box" the size field 1 announces a 64-bit size, here 16,
    // and the merge refuses that form.
    const Case cases[] = {
        {"video without ftyp", box("moov", ""), a, "", "The video track has no header"},
        {"audio without moov", v, box("ftyp", "x"), "", "The audio track has no header"},
        {"audio moov without trak", v, box("moov", box("mvex", box("trex", trex(1)))), "",
         "The audio track has no header"},
        {"audio without mvex", v, track_header(0, 1, false), "", "The audio track has no fragment header"},
        {"audio mvex without trex", v, box("moov", trak(0, 1) + box("mvex", box("free", ""))), "",
         "The audio track has no fragment header"},
        {"video with two tracks", track_header(0, 1, true, 2), a, "", "The video track holds more than one track"},
        {"video without mvex", track_header(0, 1, false), a, "", "The video track has no fragment header"},
        {"video with two mvex",
         box("ftyp", "") +
             box("moov", box("mvhd", mvhd(2)) + trak(0, 1) + box("mvex", box("trex", trex(1))) + box("mvex", "")),
         a, "", "The video track has more than one fragment header"},
        {"short mvhd",
         box("ftyp", "") + box("moov", box("mvhd", "ab") + trak(0, 1) + box("mvex", box("trex", trex(1)))), a, "",
         "Damaged MP4 data"},
        {"damaged header", v.substr(0, v.size() - 3) + "xyz" + be32(200) + "moov", a, "", "Damaged MP4 data"},
        {"short mfhd", v, a, box("moof", box("mfhd", "1234")) + box("mdat", ""), "Damaged MP4 data"},
        {"short tfhd", v, a, box("moof", box("traf", box("tfhd", "1234"))) + box("mdat", ""), "Damaged MP4 data"},
        {"64-bit box in a track", v, a, be32(1) + "mdat" + be64(16), "Unsupported MP4 box size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The audio fragments are empty in every case, so each failure comes from a header or from
        // the video fragments.
        auto m = merge(c.vhead, c.ahead, c.vfrags, "");
        ASSERT_FALSE(m.result);
        EXPECT_EQ(m.result.error(), c.error);
    }
}

// A fragment whose tfhd carries a base data offset counted from the start of its track file.
std::string absolute_fragment(std::uint64_t at, std::uint32_t id, std::string_view data, std::uint64_t offset_into) {
    // moof = 8 + mfhd(8+8) + traf(8 + tfhd(8+16)) = 56 bytes; mdat payload starts 8 later.
    std::string traf = box("tfhd", tfhd(id, 0x000001, at + offset_into));
    // Flag 0x000001 marks a base data offset in the tfhd, which is stored as 64 bits after the
    // track id. With a header of H bytes and offset_into 64, the base is H + 64: the first mdat
    // payload byte in the track file.
    std::string moof = box("moof", box("mfhd", mfhd(1)) + box("traf", traf));
    return moof + box("mdat", data);
}

// Fragments land at new positions in the merged file, so an absolute base data offset must be
// shifted to keep pointing at its own mdat payload. An offset outside its fragment is refused.
TEST(TrackMerge, AbsoluteBaseOffsetsMoveWithTheirFragment) {
    std::string vhead = track_header(0, 1);
    std::string ahead = track_header(0, 1);
    const std::uint64_t moof_size = 56;
    // In the track files the fragments start right after the header.
    std::string vfrag = absolute_fragment(vhead.size(), 1, "VIDEO-SAMPLES", moof_size + 8);
    std::string afrag = absolute_fragment(ahead.size(), 1, "AUDIO-SAMPLES", moof_size + 8);
    auto vr = BufferedReader::from_bytes(vhead + vfrag);
    auto ar = BufferedReader::from_bytes(ahead + afrag);
    // These readers hold header and fragments together, so each header is read from its reader
    // before the merge.
    ASSERT_TRUE(read_track_header(vr));
    ASSERT_TRUE(read_track_header(ar));
    auto out = BufferedWriter::to_memory();
    auto r = merge_fragmented_tracks(vhead, ahead, vr, ar, out);
    ASSERT_TRUE(r) << r.error();
    const std::string& bytes = out.bytes();
    std::size_t pos = 0;
    int checked = 0;
    for (const auto& b : boxes(bytes)) {
        if (b.is("moof")) {
            auto traf = boxes(first(boxes(b.payload), "traf")->payload);
            // The tfhd payload holds the version/flags word, then the track id, then the 64-bit
            // base data offset at byte 8.
            std::uint64_t base = read_be64(first(traf, "tfhd")->payload, 8);
            ASSERT_LT(base, bytes.size());
            // 13 is the length of both "VIDEO-SAMPLES" and "AUDIO-SAMPLES".
            std::string_view at(bytes.data() + base, 13);
            EXPECT_EQ(at, checked == 0 ? "VIDEO-SAMPLES" : "AUDIO-SAMPLES");
            // pos is where this moof starts in the output, so the base must be pos plus the
            // 56-byte moof plus the 8-byte mdat header.
            EXPECT_EQ(base, pos + moof_size + 8);
            ++checked;
        }
        // This step counts an 8-byte header for each box, as every box written here has.
        pos += b.payload.size() + 8;
    }
    EXPECT_EQ(checked, 2);

    // An offset that points outside its own fragment cannot be carried over.
    std::string stray = absolute_fragment(vhead.size(), 1, "X", 100000);
    auto vr2 = BufferedReader::from_bytes(vhead + stray);
    auto ar2 = BufferedReader::from_bytes(ahead);
    ASSERT_TRUE(read_track_header(vr2));
    ASSERT_TRUE(read_track_header(ar2));
    auto out2 = BufferedWriter::to_memory();
    auto r2 = merge_fragmented_tracks(vhead, ahead, vr2, ar2, out2);
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error(), "Damaged MP4 data");
}

}  // namespace
}  // namespace ostrel
