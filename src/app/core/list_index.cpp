/*
 * Keeps the window's view of the download list current while locking as few downloads as possible.
 * rebuild locks each download once and records the rows, the queue places, every id and the
 * figures of the downloads not running; the running ones go into the watched set with their facts.
 * update_list_index re-reads only the watched set, unless out_of_date reports a change in the
 * list, the filter, the start count or user input, or a watched download stopped or joined or left
 * the rows. list_figures and queue_members add the watched facts to the totals kept from the last
 * rebuild.
 */
#include "app/core/list_index.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "app/core/app_state.h"
#include "app/core/list_views.h"
#include "engine/download_job.h"

namespace ostrel {

namespace {

// Sums that would overflow stop at the largest value instead of wrapping round.
void add_capped(std::uint64_t& sum, std::uint64_t n) {
    // The addition is clamped to the room left: with sum = max - 5 and n = 10, only 5 is added and
    // sum ends at max.
    sum += std::min(n, std::numeric_limits<std::uint64_t>::max() - sum);
}

RecordFacts read_facts(const Download& d, const ListFilter& f) {
    return {d.status, d.in_queue, d.queue_id, passes_filter(d, f), d.size, d.speed, downloaded_bytes(d)};
}

void add_facts(ListFigures& fig, const RecordFacts& r) {
    ++fig.downloads;
    if (is_running(r.status)) ++fig.running;
    if (r.status == DownloadStatus::Complete) ++fig.finished;
    fig.speed += r.speed;
    add_capped(fig.downloaded, r.downloaded);
    // The count, speed and downloaded bytes cover every download; only those passing the filter
    // add to shown_size, or to shown_unknown when their size is not known.
    if (!r.shown) return;
    if (r.size)
        add_capped(fig.shown_size, *r.size);
    else
        ++fig.shown_unknown;
}

bool member_of(const RecordFacts& r, std::uint32_t queue_id) { return r.in_queue && r.queue_id == queue_id; }

bool out_of_date(const AppState& app) {
    const ListIndex& ix = app.list_index;
    // A mismatch in any one of these makes the caller read the whole list again.
    return !ix.built || ix.view_stale || ix.generation != app.list_generation || ix.list_size != app.downloads.size() ||
           ix.filter != app.list_filter || ix.starts != download_starts();
}

// One read of every download, each locked once.
void rebuild(AppState& app, const RecordVisit* visit) {
    ListIndex& ix = app.list_index;
    // Read before the downloads: a start counted after this is seen by the next check.
    ix.starts = download_starts();
    ix.generation = app.list_generation;
    ix.list_size = app.downloads.size();
    ix.filter = app.list_filter;
    ix.places.clear();
    ix.ids.clear();
    ix.queued.clear();
    ix.all_ids.clear();
    ix.idle = {};
    ix.idle_queue_members.clear();
    ix.watched.clear();
    // The loop index is the place in app.downloads, and all_ids is filled in the same order, so a
    // position in all_ids is a place in the list.
    for (std::size_t i = 0; i < app.downloads.size(); ++i) {
        const SharedDownloadPtr& h = app.downloads[i];
        std::lock_guard lk(h->download_mutex);
        Download& d = h->download;
        if (visit) (*visit)(d, h->marks);
        const RecordFacts r = read_facts(d, ix.filter);
        if (r.shown) {
            ix.places.push_back(i);
            ix.ids.push_back(d.id);
        }
        if (r.in_queue) ix.queued.push_back(i);
        ix.all_ids.push_back(d.id);
        // Running downloads are left out of idle and idle_queue_members; their facts are added in
        // at each read instead, so none is counted twice.
        if (is_running(r.status)) {
            ix.watched.push_back({h, r.shown, r});
            continue;
        }
        add_facts(ix.idle, r);
        if (r.in_queue) ++ix.idle_queue_members[r.queue_id];
    }
    ix.built = true;
    ix.view_stale = false;
    // A build without the visit makes the next update_list_index rebuild, so the frame's visit
    // still reaches every download.
    ix.built_without_visit = visit == nullptr;
}

}  // namespace

void update_list_index(AppState& app, const RecordVisit& visit) {
    ListIndex& ix = app.list_index;
    if (ix.built_without_visit || out_of_date(app)) {
        rebuild(app, &visit);
        return;
    }
    bool moved = false;
    for (WatchedDownload& w : ix.watched) {
        std::lock_guard lk(w.handle->download_mutex);
        visit(w.handle->download, w.handle->marks);
        // Re-read on every frame, so list_figures sees current speed and byte counts of the
        // running downloads.
        w.facts = read_facts(w.handle->download, ix.filter);
        // Stopped running (its status change has just been handled), or joined or left the rows.
        if (!is_running(w.facts.status) || w.facts.shown != w.listed) moved = true;
    }
    // The visit is made once more for the watched downloads: it changes nothing the second time.
    if (moved) rebuild(app, &visit);
}

const ListIndex& current_list_index(AppState& app) {
    if (out_of_date(app)) rebuild(app, nullptr);
    return app.list_index;
}

void note_records_touched(AppState& app) { app.list_index.view_stale = true; }

std::optional<SharedDownloadPtr> indexed_download(const AppState& app, std::uint64_t id) {
    const ListIndex& ix = app.list_index;
    if (!ix.built || ix.generation != app.list_generation || ix.list_size != app.downloads.size()) return std::nullopt;
    const auto it = std::find(ix.all_ids.begin(), ix.all_ids.end(), id);
    // A default-constructed handle means the index matches the list and holds no such id; nullopt
    // means the index cannot tell.
    if (it == ix.all_ids.end()) return SharedDownloadPtr();
    const SharedDownloadPtr& h = app.downloads[static_cast<std::size_t>(it - ix.all_ids.begin())];
    std::lock_guard lk(h->download_mutex);
    // The download at that place now has another id, so the index no longer describes the list.
    if (h->download.id != id) return std::nullopt;
    return h;
}

ListFigures list_figures(const ListIndex& ix) {
    ListFigures f = ix.idle;
    // With 10 downloads in idle and 2 watched, downloads comes to 12.
    for (const WatchedDownload& w : ix.watched) add_facts(f, w.facts);
    return f;
}

std::size_t queue_members(const ListIndex& ix, std::uint32_t queue_id) {
    const auto it = ix.idle_queue_members.find(queue_id);
    std::size_t n = it == ix.idle_queue_members.end() ? 0 : it->second;
    // With 3 idle members of queue 7 and one running member, the count is 4.
    for (const WatchedDownload& w : ix.watched)
        if (member_of(w.facts, queue_id)) ++n;
    return n;
}

}  // namespace ostrel
