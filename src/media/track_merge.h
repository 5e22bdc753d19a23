// Merging a segmented video track and a segmented audio track into one fragmented MP4.
//
// Each input is a fragmented MP4 stream (header up to "moov", then moof/mdat pairs). The
// output has the video header with the audio track added as track 2 (video is track 1, the
// next free track number 3), then the fragments of both tracks taken alternately, video
// first, renumbered 1, 2, 3... in output order. Sample data is never touched; each "moof"
// keeps its size, so offsets counted from the "moof" stay right, and a base data offset that
// counts from the start of the file is moved along with its fragment. A video header that the
// result could not describe validly (more than one track, no fragment header or more than one)
// is refused. Boxes are read in place, never copied into lists, and no list grows past
// kMaxMp4Boxes, so stuffed headers and fragments cost about their own size.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "media/buffered_file.h"

namespace ostrel {

// video_header / audio_header: the track files' boxes up to and including "moov"
// (read_track_header); video / audio: readers standing just after "moov". Returns the number
// of bytes written to out (header included). The caller flushes out.
std::expected<std::uint64_t, std::string> merge_fragmented_tracks(std::string_view video_header,
                                                                  std::string_view audio_header, BufferedReader& video,
                                                                  BufferedReader& audio, BufferedWriter& out);

}  // namespace ostrel
