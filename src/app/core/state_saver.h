// The writer of the state file, on a thread of its own.
//
// A save reads each download under its own lock, one at a time (through durable_copy, so that
// the progress it records is on the disk: engine/saved_progress.h), and writes the text in
// pieces, so that a long list is never copied or held as one text. The window thread hands over
// only the list's handles (shared, so that a download deleted meanwhile stays readable until
// the save is done), a copy of the settings and next_id; a save can run on the calling thread
// (`save_now`) or on the saver's thread (`save_later`), never two at once.
//
// A save is skipped when the fingerprint of what it would write equals the last save's and the
// file is still the one that save left (same inode, size and time), so an idle program writes
// nothing. After a save, or a skip, the partial names of the downloads the file holds as
// Complete are removed (engine/finish.h): the list on disk says Complete for each of them; and
// the work a committed move left for after a save (its old name, app/core/move_rename.h) runs:
// the list on disk names the new place; so does the drop of a finish's recorded rename
// (app/core/finish_recovery.h): the list on disk says Complete.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/shared_download.h"
#include "model/settings.h"

namespace ostrel {

// What a save would write, as four numbers: the settings as saved (passwords' protected forms as
// they are in memory), the passwords themselves (which the text never shows), the downloads in
// list order, and next_id.
struct StateFingerprint {
    std::uint64_t settings = 0;
    std::uint64_t passwords = 0;
    std::uint64_t downloads = 0;
    std::uint64_t next_id = 0;
    std::uint64_t combined() const;
    bool operator==(const StateFingerprint&) const = default;
};

// The settings' part and the passwords' part of the fingerprint.
std::uint64_t settings_fingerprint(const Settings& settings);
std::uint64_t passwords_fingerprint(const Settings& settings);

// Adds one download after another to the downloads' part of a fingerprint.
class DownloadsFingerprint {
public:
    explicit DownloadsFingerprint(std::size_t count);
    void add(const Download& d);
    std::uint64_t value() const { return value_; }

private:
    std::uint64_t value_;
};

// The state file as the last save left it: the fingerprint of what it holds and the file's
// identity, size and time, so that a file removed or replaced behind our back is written again.
struct SavedFileMark {
    std::uint64_t fingerprint = 0;
    std::uint64_t inode = 0;
    std::int64_t size = -1;
    std::int64_t mtime_ns = 0;
    bool operator==(const SavedFileMark&) const = default;
};

struct SaveOrder {
    std::filesystem::path path;
    std::shared_ptr<const std::vector<SharedDownloadPtr>> downloads;
    Settings settings;  // as the window holds them: passwords in the clear, protected when written
    std::uint64_t next_id = 1;
    bool always = false;  // write even when nothing changed (the exit)
};

// A save's end: the system's error text, or nothing when the list is on disk.
using SaveOutcome = std::optional<std::string>;

class StateSaver {
public:
    StateSaver() = default;
    StateSaver(const StateSaver&) = delete;
    StateSaver& operator=(const StateSaver&) = delete;
    // Finishes an order still waiting, then ends the thread.
    ~StateSaver();

    // Saves on the calling thread, after the save in flight if there is one. An order still
    // waiting is dropped, and so is the outcome of a background save not yet taken: this one is
    // newer.
    SaveOutcome save_now(const SaveOrder& order);
    // Hands the save to the saver's thread and returns at once; it replaces an order that has
    // not begun yet. Where no thread can be made, it saves on the calling thread instead.
    void save_later(SaveOrder order);
    // The outcome of the last background save ended since the previous call, if any ended.
    std::optional<SaveOutcome> take_outcome();
    // Returns once no order waits and no background save runs.
    void wait_idle();
    // The file at `path` holds exactly what `fingerprint` describes (a list loaded as saved).
    void mark_saved(const std::filesystem::path& path, const StateFingerprint& fingerprint);

private:
    SaveOutcome run(const SaveOrder& order);  // with run_mutex_ held
    void loop();

    std::mutex run_mutex_;  // held while a save runs; guards mark_
    std::optional<SavedFileMark> mark_;

    std::mutex queue_mutex_;  // guards everything below
    std::condition_variable changed_;
    std::optional<SaveOrder> waiting_;
    bool running_ = false;  // the thread is saving an order
    bool quit_ = false;
    std::optional<SaveOutcome> outcome_;
    std::thread thread_;  // started by the first save_later
};

}  // namespace ostrel
