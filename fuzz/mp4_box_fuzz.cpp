// Fuzzes the MP4 box reader and the track merge. The first byte splits the rest into a video
// track and an audio track, each read the way the merge reads a track file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "media/mp4_box.h"
#include "media/track_merge.h"

namespace {

// The track's boxes up to and including "moov", and a reader standing after it.
bool split_track(std::string bytes, std::string& header, ostrel::BufferedReader& rest) {
    auto reader = ostrel::BufferedReader::from_bytes(std::move(bytes));
    for (;;) {
        auto box = ostrel::read_mp4_box(reader);
        if (!box || !*box) return false;
        header += ostrel::make_mp4_box((*box)->box_type, (*box)->payload);
        if ((*box)->is("moov")) break;
    }
    rest = std::move(reader);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string all(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (auto boxes = ostrel::mp4_box_views(all)) {
        std::size_t written = 0;
        for (const auto& b : *boxes) written += ostrel::make_mp4_box(b.box_type, b.payload).size();
        if (written > all.size()) __builtin_trap();
    }

    const std::size_t cut = all.size() * data[0] / 255;
    std::string vh, ah;
    auto vr = ostrel::BufferedReader::from_bytes("");
    auto ar = ostrel::BufferedReader::from_bytes("");
    if (!split_track(all.substr(0, cut), vh, vr) || !split_track(all.substr(cut), ah, ar)) return 0;
    auto out = ostrel::BufferedWriter::to_memory();
    auto r = ostrel::merge_fragmented_tracks(vh, ah, vr, ar, out);
    if (r && *r != out.bytes().size()) __builtin_trap();
    return 0;
}
