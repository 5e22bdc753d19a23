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

// Whether the download is a member of the queue `queue_id`.
bool in_queue_of(const Download& d, std::uint32_t queue_id);

// Whether one download passes the filter.
bool passes_filter(const Download& d, const ListFilter& f);

// Copies of every download, in list order (the state file and the export file both use it).
std::vector<Download> snapshot_downloads(const std::vector<SharedDownloadPtr>& list);

}  // namespace ostrel
