// Segment batches: up to four segments fetched at the same time, one thread each.
//
// The threads are started in segment order and joined in segment order, all of them, even
// after one has failed, so no segment thread outlives its batch. A thread whose work ends by
// an unexpected internal failure yields "A download thread failed" in its place; one that the
// system cannot start yields the system's text. The caller writes the results in order and
// stops at the first error.
#pragma once

#include <cstddef>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "media/media_fetch.h"
#include "util/thread_start.h"

namespace ostrel {

inline constexpr std::size_t kSegmentBatchSize = 4;
inline constexpr const char* kThreadFailed = "A download thread failed";
inline constexpr const char* kThreadNotStarted = "Cannot start a download thread: ";

using SegmentResult = std::expected<SegmentBody, std::string>;

// The name a large body of the i-th segment of a batch is kept beside (only where the file
// system cannot make unnamed files, and then only for an instant; see SideFile).
inline std::string segment_spill_path(const std::string& partial, std::size_t i) {
    return partial + ".s" + std::to_string(i);
}

// Joins the threads in order and collects their results; a slot left empty is a failure.
inline std::vector<SegmentResult> join_fragment_threads(std::vector<std::thread>& threads,
                                                        std::vector<std::optional<SegmentResult>>& slots) {
    std::vector<SegmentResult> out;
    out.reserve(slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (i < threads.size() && threads[i].joinable()) threads[i].join();
        if (slots[i])
            out.push_back(std::move(*slots[i]));
        else
            out.push_back(std::unexpected(std::string(kThreadFailed)));
    }
    return out;
}

// Runs work(i) for i in [0, count) on one thread each; results in index order.
template <typename Work> std::vector<SegmentResult> run_segment_batch(std::size_t count, const Work& work) {
    std::vector<std::optional<SegmentResult>> slots(count);
    std::vector<std::thread> threads;
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto started = start_joinable_thread([&slots, &work, i] {
            try {
                slots[i] = work(i);
            } catch (...) {
                slots[i].reset();
            }
        });
        if (started) {
            threads.push_back(std::move(*started));
        } else {
            threads.emplace_back();  // not started: its slot says why
            slots[i] = std::unexpected(kThreadNotStarted + started.error());
        }
    }
    return join_fragment_threads(threads, slots);
}

}  // namespace ostrel
