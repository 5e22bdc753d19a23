// One connection of a segmented HTTP download.
//
// A worker owns one part at a time: it asks for the part's byte range, writes what arrives into
// the partial file at the part's position, and retries failed attempts (5 retries, 2 s apart).
// Every write goes through the one descriptor the job opened and locked, so a partial name
// replaced meanwhile (by a symlink or another file) never receives a byte. Without a speed limit,
// once the part is under way, what arrives is gathered into a 256 KiB buffer and written when it
// is full, when the transfer ends, and once the oldest byte in it has waited 100 ms, which is
// looked at whenever data arrives or the transfer polls while it waits (a stalled connection
// polls about once a second, so its bytes may wait that long). A part's position only ever counts
// bytes that are in the file. When its part is complete it finds more work in the same download:
// a neighbouring part that has hardly started, a part nobody owns, or the second half of the
// largest remaining part. Only 200/206 bodies are written; a 206 must carry the range that was
// asked for, and the entity tag (weakly compared) and date the download saved when it has them:
// anything else is "The file on the server has changed", so no stray bytes ever reach the file.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <optional>
#include <string_view>
#include <string>

#include "engine/shared_download.h"

namespace ostrel {

// Success, or an error text when the worker gave up and no other connection of the download
// was running at that moment, or when the work ended abnormally (an exception: "Unexpected
// failure: ...", whatever else runs). The caller counts the worker in active_connections before
// it starts it (so a worker that has not been scheduled yet still counts as running); the worker
// takes itself off when it ends, and lets its part go when it fails.
// `file_fd` is the partial file the job opened and locked, shared by all workers of the download.
std::expected<void, std::string> connection_worker(const SharedDownloadPtr& handle, std::size_t index,
                                                   std::uint64_t worker_id, int file_fd);

// More work for a worker whose part `finished` is complete, with the download locked: a
// neighbour starting at its end with fewer than 50 bytes (taken over), else for a resumable
// download a part nobody holds, else the upper half of the largest remaining part when at least
// 512 KiB remain (appended as a new part). Marks the part taken and returns its index.
std::optional<std::size_t> take_more_work(Download& d, std::size_t finished, std::uint64_t worker_id);

// The If-Range value of a ranged request: the download's entity tag when it is strong, else its
// server date, else none. A value that could not stand in a header line as it is gives none.
std::optional<std::string> if_range_validator(const Download& d);

// "Unexpected failure: " and what the exception says.
std::string unexpected_failure_text(std::exception_ptr error);

// Test hook: the pause between attempts (2 s in the program).
void set_retry_pause_for_tests(std::chrono::milliseconds pause);

// What a 206 answer's Content-Range (net/content_range.h) must say for a request from pos: a
// range that starts there, and a total that is the known size (total) or not known ("*").
// Returns an error text when it does not fit; a value that names no range at all has its own.
std::optional<std::string> check_content_range(std::string_view value, std::uint64_t pos,
                                               std::optional<std::uint64_t> total);

}  // namespace ostrel
