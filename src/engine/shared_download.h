// The run-time handle of one download.
//
// The window thread, the download's job thread and each of its connection workers hold the same
// SharedDownload. The Download record sits behind download_mutex and is locked for short copies
// and updates, never across a network transfer, a write of downloaded data or a sleep. A few
// small file calls do run under it: the job creates the folders and the partial file (and gives
// it its length), and the finish step removes the finished file's owner mark and sets its date;
// the stream downloads' finish step moves their file under it. The download's own speed limiter
// sits behind limiter_mutex; no thread holds both mutexes at once. Setting stop_requested asks
// every thread of the download to stop at its next check.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "model/model.h"

namespace ostrel {

// A token bucket: budget in bytes (negative is a debt), refilled by the elapsed time.
struct TokenBucket {
    double budget = 0.0;
    std::optional<std::chrono::steady_clock::time_point> last_refill;
};

// What the window remembers of a download between two of its looks at it (the frame's
// download_pass): the status it last saw, for telling a status change, and the downloaded bytes
// of the last speed sample. Only the window thread reads or writes it, so it needs no lock; the
// engine never touches it. It lives in the handle rather than in a table of the window's own so
// that each frame's pass over a list of 100,000 downloads finds it beside the record it has just
// read (no lookup per download, and it goes when the download goes).
struct WindowMarks {
    std::chrono::steady_clock::time_point sample_time{};
    std::uint64_t sample_bytes = 0;
    // None until the window has seen the download (or added it itself).
    std::optional<DownloadStatus> last_status;
    bool sampled = false;  // sample_time and sample_bytes hold a sample
};

// The partial file a running job writes, as the saves see it (engine/saved_progress.h): the
// job's descriptor while it runs, and the progress whose bytes are known to be on the disk.
struct WrittenFile {
    std::mutex mutex;                    // guards everything below; never taken before download_mutex is let go
    int fd = -1;                         // the job's locked descriptor; -1 once the job has let it go
    std::uint64_t synced_bytes = 0;      // the downloaded bytes as of the last sync
    std::vector<Part> synced_parts;      // the parts as of the last sync
    std::optional<HlsState> synced_hls;  // a stream's progress as of the last sync
    // What the file was right after the last sync, as the record keeps it
    // (Download::partial_identity), and as its length and modification time tell it (to see
    // whether it was written since).
    std::optional<FileIdentity> synced_identity;
    std::optional<FileIdentity> synced_stat;
};

struct SharedDownload;
using SharedDownloadPtr = std::shared_ptr<SharedDownload>;

struct SharedDownload {
    Download download;
    mutable std::mutex download_mutex;
    // The window thread's own bookkeeping (see WindowMarks): no lock. It sits beside the mutex and
    // the record's last fields, which the window's look at the download reads anyway.
    WindowMarks marks;
    TokenBucket limiter;
    std::mutex limiter_mutex;
    // The partial file the finish step left as a second name of the final one (see finish.h);
    // behind download_mutex. Rarely set, so it takes one pointer.
    std::unique_ptr<std::filesystem::path> partial_left;
    // What a committed move leaves for after a save of the list that names the new place (the
    // old name's removal), and a finish for after a save of the list that says Complete (the drop
    // of its recorded rename); behind download_mutex. The state saver takes it out after such a save
    // and runs it, unlocked.
    std::unique_ptr<std::function<void()>> after_saved;
    // The three flags stand together, so that no padding sits between them and the pointers (a
    // list holds a hundred thousand handles).
    std::atomic<bool> stop_requested{false};
    // Set while the finish step moves a complete download's file to its final name (outside the
    // lock, as a copy across file systems can take long): no window action may touch the
    // download's files or start it meanwhile.
    std::atomic<bool> finishing{false};
    // Set while "Move / Rename" copies the download's file to another file system (never saved):
    // the row shows "Moving...", and nothing starts, moves or deletes the download meanwhile.
    std::atomic<bool> moving{false};
    // The partial file of a running job, registered for the saves; behind
    // download_mutex, null while no job writes one.
    std::shared_ptr<WrittenFile> written_file;

    explicit SharedDownload(Download d) : download(std::move(d)) {}

    // A new handle holding `d` (handles of the list share blocks of memory of their own, see
    // handle_pool.h).
    static SharedDownloadPtr make(Download d);

    // The handle of a download read from the state file: Connecting and Downloading become
    // Stopped, everything else keeps its value.
    static SharedDownloadPtr from_saved(Download d);

    // A copy of the record taken under the lock.
    Download snapshot() const {
        std::lock_guard lk(download_mutex);
        return download;
    }
};

// Adds `work` to what waits in `h` for the next save (after_saved), after the work already there.
// With h.download_mutex held.
void add_after_saved(SharedDownload& h, std::function<void()> work);

// Test hook: a function called, unlocked, each time a transfer has changed a download's record
// (a part's position or status text, the number of connections), so that a test waits for the
// state it wants instead of looking again and again. It must be quick and safe from any thread;
// nullptr (the program's setting) removes it.
void set_record_change_hook_for_tests(void (*hook)());
// Called by the transfers after such a change, with the download's mutex released.
void record_changed();

}  // namespace ostrel
