// The program's test hooks behind one guard. A fixture (or a test without one) holds a TestHooks
// and sets every hook through it; when the guard ends, each hook it set goes back to the
// program's own setting, in the reverse order of setting, so a test that fails half-way leaves
// nothing behind for the next one. Tests reach the program's process-wide *_for_tests setters only
// through this guard.
//
// The methods are defined here so that a test binary links only the modules whose hooks it sets.
#pragma once

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/move_rename.h"
#include "engine/connection_worker.h"
#include "engine/download_job.h"
#include "engine/finish.h"
#include "engine/partial_file.h"
#include "engine/shared_download.h"
#include "media/media_fetch.h"
#include "media/side_file.h"
#include "net/proxy.h"
#include "net/transfer.h"
#include "platform/shell.h"
#include "platform/spawn.h"
#include "util/thread_start.h"

namespace ostrel {

class TestHooks {
public:
    // The program's own settings of the hooks whose setting is a value.
    static constexpr std::chrono::milliseconds kRetryPause{2000};
    static constexpr long kPacCacheSeconds = 300;
    static constexpr std::chrono::milliseconds kFetchFirstWait{500};
    static constexpr std::chrono::milliseconds kFetchSecondWait{1000};
    static FileCalls program_file_calls() {
        return FileCalls{&::renameat2, &::link, &::rename, &::fdatasync, &::fsync, &::linkat};
    }

    TestHooks() = default;
    TestHooks(const TestHooks&) = delete;
    TestHooks& operator=(const TestHooks&) = delete;
    ~TestHooks() { reset(); }

    // Puts every hook set through this guard back to the program's own setting now.
    void reset() {
        while (!resets_.empty()) {
            auto undo = std::move(resets_.back());
            resets_.pop_back();
            undo();
        }
    }

    // util
    // Every thread start asks `hook` first (no_thread fails each as the system does when it has
    // no thread to give).
    void thread_starts(int (*hook)()) {
        then([] { set_thread_start_hook_for_tests(nullptr); });
        set_thread_start_hook_for_tests(hook);
    }
    static int no_thread() { return EAGAIN; }

    // net
    void transfer_timeouts(TransferTimeouts t) {
        then([] { set_transfer_timeouts_for_tests({}); });
        set_transfer_timeouts_for_tests(t);
    }
    void transfer_clock(TransferClockForTests clock) {
        then([] { set_transfer_clock_for_tests(nullptr); });
        set_transfer_clock_for_tests(clock);
    }
    void pac_cache_seconds(long seconds) {
        then([] { set_pac_cache_seconds_for_tests(kPacCacheSeconds); });
        set_pac_cache_seconds_for_tests(seconds);
    }

    // platform
    void player_end(void (*hook)(bool beeped)) {
        then([] { platform::set_player_end_hook_for_tests(nullptr); });
        platform::set_player_end_hook_for_tests(hook);
    }
    void spawn(void (*hook)(const std::vector<std::string>& argv)) {
        then([] { platform::set_spawn_hook_for_tests(nullptr); });
        platform::set_spawn_hook_for_tests(hook);
    }

    // engine
    void retry_pause(std::chrono::milliseconds pause) {
        then([] { set_retry_pause_for_tests(kRetryPause); });
        set_retry_pause_for_tests(pause);
    }
    void job_end(void (*hook)()) {
        then([] { set_job_end_hook(nullptr); });
        set_job_end_hook(hook);
    }
    void record_change(void (*hook)()) {
        then([] { set_record_change_hook_for_tests(nullptr); });
        set_record_change_hook_for_tests(hook);
    }
    void no_owner_marks(bool none) {
        then([] { set_no_owner_marks_for_tests(false); });
        set_no_owner_marks_for_tests(none);
    }
    // Only the files open at descriptors `none` says true of are on a file system without marks.
    void no_owner_marks_where(bool (*none)(int fd)) {
        then([] { set_no_owner_marks_where_for_tests(nullptr); });
        set_no_owner_marks_where_for_tests(none);
    }
    // What the file system says of an open file (its device or inode number), changed.
    void file_status(void (*adjust)(int fd, struct stat& st)) {
        then([] { set_file_status_for_tests(nullptr); });
        set_file_status_for_tests(adjust);
    }
    void file_calls(const FileCalls& calls) {
        then([] { set_file_calls_for_tests(program_file_calls()); });
        set_file_calls_for_tests(calls);
    }
    void finish_point(void (*hook)(FinishPoint point)) {
        then([] { set_finish_point_hook(nullptr); });
        set_finish_point_hook(hook);
    }
    // The record the finish steps write their renames to (the program sets it at start-up).
    void finish_record(std::shared_ptr<FinishRecord> record) {
        then([] { set_finish_record(nullptr); });
        set_finish_record(std::move(record));
    }
    // A test that plays the program's exit (close_commits) opens the gate again when it ends.
    void reopen_commits_at_end() {
        then([] { reopen_commits_for_tests(); });
    }

    // media
    void fetch_retry_waits(std::chrono::milliseconds first, std::chrono::milliseconds second) {
        then([] { set_fetch_retry_waits_for_tests(kFetchFirstWait, kFetchSecondWait); });
        set_fetch_retry_waits_for_tests(first, second);
    }
    void no_unnamed_files(bool none) {
        then([] { set_no_unnamed_files_for_tests(false); });
        set_no_unnamed_files_for_tests(none);
    }

    // app/core
    void move_point(std::function<void(MovePoint)> hook) {
        then([] { set_move_point_hook(nullptr); });
        set_move_point_hook(std::move(hook));
    }
    void move_folder_sync(std::function<int(const std::filesystem::path&)> sync) {
        then([] { set_move_folder_sync_for_tests(nullptr); });
        set_move_folder_sync_for_tests(std::move(sync));
    }

private:
    void then(std::function<void()> undo) { resets_.push_back(std::move(undo)); }

    std::vector<std::function<void()>> resets_;
};

}  // namespace ostrel
