// Views of the download list, taken on the window thread.
//
// Download threads change the records at any time, so every reader that needs more than one
// download works on a view: each download is locked in turn, read (or copied whole) and
// unlocked before the next, never two locks at once. The views keep the list's order; none
// sorts. A view is consistent per download, not across downloads.
#pragma once

#include <vector>

#include "app/core/list_filter.h"
#include "engine/shared_download.h"

namespace ostrel {

struct StatusPair {
    DownloadStatus status = DownloadStatus::Stopped;
    bool in_queue = false;
    bool operator==(const StatusPair&) const = default;
};

// Whether the download is a member of the queue `queue_id`.
bool in_queue_of(const Download& d, std::uint32_t queue_id);

// Whether one download passes the filter.
bool passes_filter(const Download& d, const ListFilter& f);

// Copies of the downloads that pass the filter, in list order.
std::vector<Download> visible_downloads(const std::vector<SharedDownloadPtr>& list, const ListFilter& f);

// The downloads that pass the filter, in list order, without copying them: their places in the
// list and their ids. The list copies only the rows it shows, so a long list costs a frame one
// short read per download.
struct VisibleRows {
    std::vector<std::size_t> indices;  // into the list
    std::vector<std::uint64_t> ids;
};
VisibleRows visible_rows(const std::vector<SharedDownloadPtr>& list, const ListFilter& f);

// The ids of the downloads that pass the filter (Ctrl+A), in list order.
std::vector<std::uint64_t> visible_ids(const std::vector<SharedDownloadPtr>& list, const ListFilter& f);

// Status and queue flag of every download, in list order.
std::vector<StatusPair> snapshot_status_pairs(const std::vector<SharedDownloadPtr>& list);

// Copies of every download, in list order (the state file and the export file both use it).
std::vector<Download> snapshot_downloads(const std::vector<SharedDownloadPtr>& list);

}  // namespace ostrel
