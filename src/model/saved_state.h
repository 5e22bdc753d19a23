// The two files' top records and their text form.
//
// `SavedState` is the whole persistent state (the state file): the settings, the download list
// in list order and the id of the next new download. `Export` is the content of an export file:
// the download list only; the file as written also holds "version": 1, which reading skips like
// any unknown key. The state file is written in declaration order, the export file with every
// object's keys sorted. Reading repairs what must never be trusted in a file: text that is not
// UTF-8, file names that are not one path component and parts that break start <= pos <= end.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/download.h"
#include "model/settings.h"

namespace ostrel {

struct SavedState {
    Settings settings;
    std::vector<Download> downloads;
    std::uint64_t next_id = 0;

    bool operator==(const SavedState&) const = default;
};

struct Export {
    std::vector<Download> downloads;

    bool operator==(const Export&) const = default;
};

// The state file's text (pretty form, keys in declaration order). Saving never fails on text:
// invalid UTF-8 is repaired and a speed that is not finite is written as 0.0; the error branch
// stays for callers that check.
std::expected<std::string, std::string> serialize_saved_state(const SavedState& state);
// The state file's text in pieces, for a list too long to copy or to hold as one text: `downloads`
// calls its argument once per download, in list order (a caller may lock each record around the
// call); `put` receives the text in pieces of about 1 MiB and returns false when it cannot take
// more (then nothing more is made and the result is false). Exactly serialize_saved_state's text
// for the same values.
using DownloadVisitor = std::function<void(const Download&)>;
using DownloadSource = std::function<void(const DownloadVisitor&)>;
bool write_saved_state_text(const Settings& settings, const DownloadSource& downloads, std::uint64_t next_id,
                            const std::function<bool(std::string_view)>& put);
// The export file's text: {"downloads": [...], "version": 1}, keys sorted.
std::expected<std::string, std::string> serialize_export(const std::vector<Download>& downloads);

// Whole-file readers: the record, or the first error "{sentence} at line {l} column {c}".
// Loaded downloads pass through `repair_loaded_download`.
// `repaired`, when given, tells whether anything had to be mended (text that was not UTF-8, or
// a download `repair_loaded_download` changed).
// With `each`, every download is handed to it as soon as it is read and repaired, in list order,
// and the state's own list stays empty: a long list is then never held twice. After an error the
// downloads handed over so far are not the file's content and must be dropped.
using DownloadSink = std::function<void(Download&&)>;
std::expected<SavedState, std::string> deserialize_saved_state(std::string_view text, bool* repaired = nullptr,
                                                               const DownloadSink& each = {});
std::expected<Export, std::string> deserialize_export(std::string_view text);

// Mends a download read from a file: file_name becomes one path component (no "/" or NUL, not
// empty, "." or ".."), parts get start <= pos <= end (a part with end < start empties the list,
// so the transfer starts again), an unfinished download's parts that do not cover the file
// exactly once are dropped too, connections is clamped to 1..32, hls.done is at most
// hls.total, last_speed is finite, and a referer or user agent that could break a request
// header (a line break, a control character) is dropped. True when any of these changed the
// record.
bool repair_loaded_download(Download& d);
// One path component made from any text: "/" and NUL become "_"; "", "." and ".." become "download".
std::string clean_file_name_component(std::string_view name);

}  // namespace ostrel
