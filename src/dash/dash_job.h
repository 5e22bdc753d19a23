// src/dash: DASH streams (manifests, tracks).
// May include media, engine, net, model and util.
//
// The DASH download job.
//
// Fetches and reads the manifest, picks the video track and the audio track with the highest
// bandwidth (the later one on a tie), downloads each into a temporary track file beside the
// partial file ("<partial>.v", "<partial>.a"), then merges two segmented tracks into the
// partial file as one fragmented MP4, or renames them: the video (or the only track) becomes
// the partial file and a second, unmergeable audio track is placed in the download folder as
// "<stem> (audio).m4a". DASH downloads never resume: every start begins again, and the
// temporary track files are deleted whatever the outcome. The job ends the download itself.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dash/mpd_parser.h"
#include "engine/shared_download.h"
#include "media/segment_batch.h"

namespace ostrel {

void dash_job(const SharedDownloadPtr& handle);

struct DashChoice {
    std::optional<DashTrack> video;
    std::optional<DashTrack> audio;
};
// Highest bandwidth per kind, later track on a tie.
DashChoice choose_dash_tracks(std::vector<DashTrack> tracks);

std::filesystem::path temp_track_path(const std::filesystem::path& partial, char letter);
// The segments of one batch, each on a thread of its own; large bodies go to temporary files
// beside the track file.
std::vector<SegmentResult> run_dash_batch(const std::vector<std::string>& urls, const std::string& track_file,
                                          const std::atomic<bool>* stop = nullptr);

}  // namespace ostrel
