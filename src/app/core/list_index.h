// What the main window shows about the download list, kept between frames.
//
// A frame must not read every download: with a long list that is one lock and one cache miss
// per download for each reader. The index holds the rows of the current filter (places in the
// list and ids), the figures of the status bar, the category tree and the quota, and the
// "watched" downloads: those that were running when the index was built. Only they change on
// their own (their job threads write them); every other download changes only through the
// window thread. So a frame reads the watched downloads alone, and the whole list is read again
// (one lock per download) only when something may have changed outside the watched set:
// - the list itself changed (AppState::list_generation, or its length);
// - a download was started anywhere (download_starts());
// - the filter changed;
// - the user clicked, released a button or pressed a key in the previous frame (every window
//   action on downloads comes from such input; see note_records_touched);
// - a watched download stopped running, or moved into or out of the rows.
// The figures are those of the downloads outside the watched set, kept from that read, plus
// those of the watched downloads as the last frame read them. The queue runner and the action
// after all downloads read only the downloads in a queue, whose places the index keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "app/core/list_filter.h"
#include "engine/shared_download.h"

namespace ostrel {

struct AppState;

// The figures of the whole list.
struct ListFigures {
    std::size_t downloads = 0;      // every download, whatever the filter
    std::size_t running = 0;        // Connecting or Downloading
    std::size_t finished = 0;       // Complete
    double speed = 0.0;             // bytes per second, summed over every download
    std::uint64_t shown_size = 0;   // known sizes of the downloads that pass the filter
    std::size_t shown_unknown = 0;  // downloads that pass the filter without a known size
    std::uint64_t downloaded = 0;   // downloaded bytes of every download (the quota's total)
};

// What the index keeps of one download, as read under its lock.
struct RecordFacts {
    DownloadStatus status = DownloadStatus::Stopped;
    bool in_queue = false;
    std::uint32_t queue_id = 0;
    bool shown = false;  // passes the filter
    std::optional<std::uint64_t> size;
    double speed = 0.0;
    std::uint64_t downloaded = 0;
};

struct WatchedDownload {
    SharedDownloadPtr handle;
    bool listed = false;  // among the rows when the index was built
    RecordFacts facts;    // as the last read found them
};

struct ListIndex {
    bool built = false;
    // Set when the downloads may have changed anywhere (user input) or when the index was built
    // without the frame's own look at each download: the next download_pass reads them all.
    bool view_stale = false;
    // Set when the index was last built by current_list_index, without the frame's visit of
    // each download: the next update_list_index builds it again with the visit.
    bool built_without_visit = true;
    // What the index was built from.
    std::uint64_t generation = 0;
    std::uint64_t starts = 0;
    std::size_t list_size = 0;
    ListFilter filter;
    // The rows, in list order.
    std::vector<std::size_t> places;
    std::vector<std::uint64_t> ids;
    // The places of the downloads in a queue (in_queue set), in list order.
    std::vector<std::size_t> queued;
    // The id of the download at each place (an id never changes once the download is listed).
    std::vector<std::uint64_t> all_ids;
    // The downloads outside the watched set.
    ListFigures idle;
    std::map<std::uint32_t, std::size_t> idle_queue_members;
    std::vector<WatchedDownload> watched;
};

// Called under each download's lock by the frame's look at the downloads (download_pass), with
// the record and the window's marks on its handle.
using RecordVisit = std::function<void(Download&, WindowMarks&)>;

// The frame's look at the downloads: reads the watched ones, or every one (rebuilding the index)
// when something may have changed outside them. `visit` runs once for each download read.
void update_list_index(AppState& app, const RecordVisit& visit);

// The index for the panels: rebuilt (without the frame's visit, which the next frame then makes
// for every download) when the list, the filter or a start has changed since it was built.
const ListIndex& current_list_index(AppState& app);

// The user acted in this frame: the downloads may have changed anywhere.
void note_records_touched(AppState& app);

// The first download with that id, found through the index while it still describes the list's
// places (checked under the download's lock); none when the index cannot tell.
std::optional<SharedDownloadPtr> indexed_download(const AppState& app, std::uint64_t id);

ListFigures list_figures(const ListIndex& index);
std::size_t queue_members(const ListIndex& index, std::uint32_t queue_id);

}  // namespace ostrel
