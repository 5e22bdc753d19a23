// src/dash: DASH streams (manifests, tracks).
// May include media, engine, net, files, model and util.
//
// The DASH download job.
//
// Fetches and reads the manifest, picks the video track and the audio track with the highest
// bandwidth (the later one on a tie), and writes them into the locked partial file through its
// descriptor: two segmented tracks are first downloaded into track files of the job's own
// beside it (unnamed, see SideFile) and merged into it as one fragmented MP4; otherwise the
// video (or the only track) is written into it, and a second, unmergeable audio track is given
// its own file in the download folder, "<stem> (audio).m4a" or the next free name. DASH
// downloads never resume: every start begins again, and a run that does not complete leaves the
// partial file empty. The job ends the download itself, the partial file still locked.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dash/mpd_parser.h"
#include "engine/shared_download.h"
#include "media/segment_batch.h"
#include "media/side_file.h"

namespace ostrel {

void dash_job(const SharedDownloadPtr& handle);

struct DashChoice {
    std::optional<DashTrack> video;
    std::optional<DashTrack> audio;
};
// Highest bandwidth per kind, later track on a tie.
DashChoice choose_dash_tracks(std::vector<DashTrack> tracks);

// "<partial>.v" / "<partial>.a": what a track file is made beside (see SideFile::make).
std::filesystem::path temp_track_path(const std::filesystem::path& partial, char letter);
// Merges the two track files (video, audio; each a fragmented MP4 from its start) into the
// locked partial file `partial_fd`, emptied first: the merged file's length. The job's merge.
std::expected<std::uint64_t, std::string> merge_tracks(const SideFile& video, const SideFile& audio, int partial_fd);
// The segments of one batch, each on a thread of its own; large bodies go to files of their own
// beside track_file.
std::vector<SegmentResult> run_dash_batch(const std::vector<std::string>& urls, const std::string& track_file,
                                          const std::atomic<bool>* stop = nullptr);

}  // namespace ostrel
