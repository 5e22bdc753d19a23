// Where the state file lives and how the state and export files reach the disk.
//
// The state file is "downloads.json" in the folder "OstrelDownloadManager" under $APPDATA, else
// under $HOME (no state file when neither is set; in screenshot mode it is $QVR_SHOT_DATA). Every
// write goes to a temporary file that is fsync'ed and renamed over the old file, and then the
// folder is fsync'ed, so a reader sees the old or the new text, never a part. The state file is
// 0600 and a folder created for it 0700. A state file that exists but cannot be read is never
// overwritten: the caller moves it aside first (`move_aside_bad_state_file`).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "model/saved_state.h"

namespace ostrel {

// $APPDATA/OstrelDownloadManager/downloads.json, else $HOME/...; in screenshot mode
// $QVR_SHOT_DATA as given. None when the variable(s) are not set.
std::optional<std::filesystem::path> locate_state_file(bool screenshot_mode = false);
// The temporary path of a save: the extension replaced by "json.tmp" (downloads.json.tmp).
std::filesystem::path state_temp_path(const std::filesystem::path& state_path);

enum class StateLoad { Loaded, Missing, Unreadable };
struct StateFileLoad {
    StateLoad outcome = StateLoad::Missing;
    SavedState state;   // the file's content when Loaded, else the defaults (next_id 0)
    std::string error;  // why it is Unreadable
    // Loaded, but only after mending (text that was not UTF-8, a download that had to be
    // repaired): the next save would lose the original bytes, so the caller keeps the file aside
    // (`move_aside_bad_state_file`) before its first save, as for an unreadable one.
    bool repaired = false;
};
// Reads and parses the state file (invalid UTF-8 is repaired, not refused). With `each`, the
// downloads are handed to it one by one and `state.downloads` stays empty (see
// deserialize_saved_state); unless the outcome is Loaded, those handed over must be dropped.
StateFileLoad load_state_file(const std::filesystem::path& path, const DownloadSink& each = {});
// Renames an unreadable state file to "<name>.bad-<YYYYmmdd-HHMMSS>" (UTC; "-2", "-3"... when
// taken) in the same folder and returns the new path.
std::expected<std::filesystem::path, std::string> move_aside_bad_state_file(const std::filesystem::path& path);

// Serialises and writes the state atomically (file 0600, missing folders created 0700).
std::expected<void, std::string> save_state_file(const std::filesystem::path& path, const SavedState& state);
// The same for a list handed over record by record (write_saved_state_text): the text goes to
// the disk in pieces and is never held whole.
std::expected<void, std::string> save_state_file(const std::filesystem::path& path, const Settings& settings,
                                                 const DownloadSource& downloads, std::uint64_t next_id);
// Writes the export file atomically (mode 0666 less the umask).
std::expected<void, std::string> write_export_file(const std::filesystem::path& path,
                                                   const std::vector<Download>& downloads);

// The atomic write itself: `temp` (or a fresh unique name beside `path` when empty) is created
// with `mode`, written, fsync'ed and renamed over `path`; then the folder is fsync'ed. Missing
// folders are created with `dir_mode`. On failure the old file is untouched and the temporary
// file removed. Errors: "{what}: {system error text}".
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view data,
                                                   mode_t mode, mode_t dir_mode,
                                                   const std::filesystem::path& temp = {});
// The same with the text made while it is written: `produce` hands its pieces to `put` (which
// returns false once a write failed) and returns false when it could not make the whole text.
using TextProducer = std::function<bool(const std::function<bool(std::string_view)>& put)>;
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, const TextProducer& produce,
                                                   mode_t mode, mode_t dir_mode,
                                                   const std::filesystem::path& temp = {});

}  // namespace ostrel
