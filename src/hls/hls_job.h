// src/hls: HLS streams (playlists, AES-128 segments).
// May include media, engine, net, files, model and util.
//
// The HLS download job.
//
// Reads the playlist, then writes the media segments in playlist order into the download's
// partial file: the initialisation section first when there is one, then the segments,
// fetched four at a time and decrypted on their threads. Progress lives in the download's
// `hls` record; together with the partial file's length it is the resume point, so a stopped
// download continues with the first segment not yet written. A stop takes effect between
// batches and ends the job with success; the finish step tells it apart by done < total.
#pragma once

#include <atomic>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "engine/shared_download.h"
#include "hls/hls_playlist.h"
#include "hls/segment_cipher.h"
#include "media/segment_batch.h"

namespace ostrel {

// The whole HLS download: the job, then its finish step (finish_media_download) with the partial
// file still locked. The job's outcome is returned as well.
std::expected<void, std::string> run_hls_download(const SharedDownloadPtr& handle);

using HlsKeyCache = std::map<std::string, AesKey>;

// One segment's bytes, decrypted when it has a key (the key is in the cache). A large body
// is kept in the file at spill_path.
SegmentResult hls_segment_worker(const HlsSegment& segment, const HlsKeyCache& keys, const std::string& spill_path,
                                 const std::atomic<bool>* stop = nullptr);
// The segments of one batch, each on a thread of its own; large bodies go to temporary
// files beside the partial file.
std::vector<SegmentResult> run_hls_batch(const std::vector<HlsSegment>& segments, const HlsKeyCache& keys,
                                         const std::string& partial, const std::atomic<bool>* stop = nullptr);

}  // namespace ostrel
