// Segmented HTTP download.
//
// The job learns the size and range support (probing when the download has no parts yet),
// divides the file into parts of at least 256 KiB, prepares the folders and the partial file
// (given its full length, locked against any other download), starts one connection worker per
// unfinished part and hands their outcome to finish_download.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "engine/shared_download.h"

namespace ostrel {

// Process-wide worker ids; 0 is never handed out (an owner of 0 means "free").
extern std::atomic<std::uint64_t> next_worker_id;

void run_http_download(const SharedDownloadPtr& handle);

std::vector<Part> split_into_parts(std::optional<std::uint64_t> size, bool resumable, std::uint32_t connections);
std::vector<Part> build_equal_parts(std::uint64_t n, std::uint64_t part_len, std::uint64_t size);
std::vector<std::size_t> unfinished_parts(const std::vector<Part>& parts);

std::expected<void, std::string> connection_thread(const SharedDownloadPtr& handle, std::size_t index,
                                                   std::uint64_t worker_id, int file_fd);

}  // namespace ostrel
