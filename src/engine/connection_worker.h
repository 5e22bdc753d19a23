// One connection of a segmented HTTP download.
//
// A worker owns one part at a time: it asks for the part's byte range, writes what arrives into
// the partial file at the part's position, and retries failed attempts (5 retries, 2 s apart).
// Without a speed limit, once the part is under way, what arrives is gathered into pieces of up
// to 128 KiB (written at the latest 100 ms after their first byte, and whenever the transfer
// ends); a part's position only ever counts bytes that are in the file. When its part is complete it finds more work in the same
// download: a neighbouring part that has hardly started, a part nobody owns, or the second half
// of the largest remaining part. Only 200/206 bodies are written, and a 206 must carry the range
// that was asked for, so no stray bytes ever reach the file.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <string>

#include "engine/shared_download.h"

namespace ostrel {

// Success, or an error text when the worker gave up and no other connection of the download
// was running at that moment. The caller counts the worker in active_connections before it
// starts it (so a worker that has not been scheduled yet still counts as running); the worker
// takes itself off when it ends.
std::expected<void, std::string> connection_worker(const SharedDownloadPtr& handle, std::size_t index,
                                                   std::uint64_t worker_id);

// More work for a worker whose part `finished` is complete, with the download locked: a
// neighbour starting at its end with fewer than 50 bytes (taken over), else for a resumable
// download a part nobody holds, else the upper half of the largest remaining part when at least
// 512 KiB remain (appended as a new part). Marks the part taken and returns its index.
std::optional<std::size_t> take_more_work(Download& d, std::size_t finished, std::uint64_t worker_id);

// The If-Range value of a ranged request: the download's strong entity tag, else its server
// date, else none. A value that could not stand in a header line as it is gives none.
std::optional<std::string> if_range_validator(const Download& d);

// Test hook: the pause between attempts (2 s in the program).
void set_retry_pause_for_tests(std::chrono::milliseconds pause);

// What a 206 answer's Content-Range must say for a request from pos (total: the known size).
// Returns an error text when it does not fit.
std::optional<std::string> check_content_range(std::string_view value, std::uint64_t pos,
                                               std::optional<std::uint64_t> total);

}  // namespace ostrel
