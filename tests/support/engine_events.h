// Waiting for a download's state without looking at it again and again.
//
// While an EngineEvents lives, the engine's job-end hook and its record-change hook wake the
// waiters, which look at the download each time they are woken. A job counts as ended once its
// end hook has been called (its final status is written, its workers are joined and its partial
// file is let go), so a wait for the end of a download also waits for every other job started
// since the EngineEvents was made. Its destructor waits for those jobs too (bounded), so no job
// outlives the test that started it. One EngineEvents at a time.
//
//   EngineEvents events;
//   start_download(h);
//   ASSERT_TRUE(events.wait_until(*h, [](const Download& d) { return downloaded_bytes(d) >= 1000; }));
//   h->stop_requested = true;
//   EXPECT_EQ(events.wait_end(*h), DownloadStatus::Stopped);
//
// The bounds only keep a broken engine from hanging the run; no outcome depends on them. The
// hooks notify with the mutex held: a job thread is detached, and its last touch of the
// condition variable must come before the waiter's next look (and the process's exit).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "engine/download_job.h"
#include "engine/shared_download.h"
#include "support/test_hooks.h"

namespace ostrel::test {

class EngineEvents {
public:
    static constexpr std::chrono::seconds kLimit{30};

    EngineEvents() {
        std::lock_guard lk(mutex_);
        starts_before_ = download_starts();
        ends_before_ = ends_;
        hooks_.job_end(&job_ended);
        hooks_.record_change(&changed);
    }
    ~EngineEvents() {
        if (!wait_jobs_ended(kLimit)) ADD_FAILURE() << "a download job did not end";
        hooks_.reset();
        std::lock_guard lk(mutex_);
        observer_ = nullptr;
    }
    EngineEvents(const EngineEvents&) = delete;
    EngineEvents& operator=(const EngineEvents&) = delete;

    // Waits until pred(record) holds, or until nothing can change it any more: the download has
    // an end state and every job has ended. Returns whether pred held.
    template <class Pred> bool wait_until(const SharedDownload& h, Pred pred, std::chrono::seconds limit = kLimit) {
        std::unique_lock lk(mutex_);
        bool held = false;
        cv_.wait_for(lk, limit, [&] {
            const Download d = h.snapshot();
            held = pred(d);
            return held || (is_end(d.status) && jobs_ended());
        });
        return held;
    }

    // Waits until the download has an end state and every job has ended; its status.
    DownloadStatus wait_end(const SharedDownload& h, std::chrono::seconds limit = kLimit) {
        if (!wait_until(
                h, [this](const Download& d) { return is_end(d.status) && jobs_ended(); }, limit))
            ADD_FAILURE() << "download did not end in time";
        return h.snapshot().status;
    }

    // Waits until every job started since this object was made has ended.
    bool wait_jobs_ended(std::chrono::seconds limit = kLimit) {
        std::unique_lock lk(mutex_);
        return cv_.wait_for(lk, limit, [&] { return jobs_ended(); });
    }

    // A function called on the engine's thread after each change of a record, before the waiters
    // look (it sees every change, where a waiter may see only the last of several).
    void on_change(std::function<void()> observer) {
        std::lock_guard lk(mutex_);
        observer_ = std::move(observer);
    }

    // Wakes the waiters, for a change the engine does not announce (a transfer run on the test's
    // own thread has returned).
    static void wake() {
        std::lock_guard lk(mutex_);
        cv_.notify_all();
    }

    // The job-end hook; a test that installs a hook of its own calls it from there.
    static void job_ended() {
        std::lock_guard lk(mutex_);
        ++ends_;
        cv_.notify_all();
    }

    static bool is_end(DownloadStatus s) {
        return s == DownloadStatus::Complete || s == DownloadStatus::Error || s == DownloadStatus::Stopped;
    }

private:
    static void changed() {
        std::lock_guard lk(mutex_);
        if (observer_) observer_();
        cv_.notify_all();
    }
    // With mutex_ held.
    bool jobs_ended() const { return ends_ - ends_before_ >= download_starts() - starts_before_; }

    TestHooks hooks_;
    static inline std::mutex mutex_;
    static inline std::condition_variable cv_;
    static inline std::uint64_t ends_ = 0;
    static inline std::function<void()> observer_;
    std::uint64_t starts_before_ = 0;
    std::uint64_t ends_before_ = 0;
};

}  // namespace ostrel::test
