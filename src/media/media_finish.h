// src/media: segment fetching, MP4 boxes and the track merge of stream downloads.
// May include engine, net, files, model and util.
//
// The finish step of HLS and DASH downloads.
//
// A stream download is complete when its job succeeded and every segment is written (done
// equals a non-zero total). Its partial file then gets the file name's stem with "mp4"
// (fragmented MP4) or "ts", at the first free name; otherwise the download ends as Error with
// the job's text, or Stopped when a stop was asked for or the transfer is incomplete.
#pragma once

#include <expected>
#include <string>

#include "engine/shared_download.h"

namespace ostrel {

// `locked_fd` is the partial file the job wrote and still holds locked (or -1): a partial name
// that no longer leads to that file is never given the final name ("The partial file was
// replaced by another file.").
void finish_media_download(const SharedDownloadPtr& handle, std::expected<void, std::string> outcome,
                           int locked_fd = -1);

// "clip.m3u8" -> "clip.ts" (or "clip.mp4"); a name without a dot keeps all of it as stem.
std::string media_final_name(const std::string& file_name, bool fragmented);

}  // namespace ostrel
