/*
 * Decides whether a single download belongs to a queue or passes the list filter, and copies the
 * whole list, holding each download's lock only while cloning it.
 */
#include "app/core/list_views.h"

#include <mutex>

namespace ostrel {

bool in_queue_of(const Download& d, std::uint32_t queue_id) { return d.in_queue && d.queue_id == queue_id; }

bool passes_filter(const Download& d, const ListFilter& f) {
    const bool category_ok = f.category == kEveryCategory || f.category == static_cast<std::uint8_t>(d.category);
    switch (f.kind) {
        case ListFilter::All: return category_ok;
        case ListFilter::Unfinished: return category_ok && d.status != DownloadStatus::Complete;
        case ListFilter::Finished: return category_ok && d.status == DownloadStatus::Complete;
        // The Queue filter ignores the category entirely.
        case ListFilter::Queue: return in_queue_of(d, f.queue_id);
        // A kind outside the four known values shows nothing.
        default: return false;
    }
}

std::vector<Download> snapshot_downloads(const std::vector<SharedDownloadPtr>& list) {
    std::vector<Download> out;
    out.reserve(list.size());
    for (const auto& h : list) {
        std::lock_guard lk(h->download_mutex);
        out.push_back(h->download.clone_for_snapshots());
    }
    return out;
}

}  // namespace ostrel
