// The downloaded-bytes rule of a download.
#include "model/download.h"

#include <algorithm>
#include <limits>
#include <ostream>

namespace ostrel {

// An empty text prints nothing, because view() is then an empty string_view.
std::ostream& operator<<(std::ostream& out, const CompactText& t) { return out << t.view(); }

std::uint64_t downloaded_bytes(const Download& d) {
    // A stream download's progress lives only in hls.bytes; any parts it holds are not counted.
    if (d.hls) return d.hls->bytes;
    std::uint64_t sum = 0;
    for (const Part& p : d.parts) {
        // A part whose pos is below its start counts 0 instead of wrapping around to a huge
        // unsigned number.
        const std::uint64_t have = p.pos > p.start ? p.pos - p.start : 0;
        // Saturates instead of overflowing: if adding have would pass the maximum, the maximum is
        // returned at once and later parts are skipped.
        if (have > std::numeric_limits<std::uint64_t>::max() - sum) return std::numeric_limits<std::uint64_t>::max();
        sum += have;
    }
    return sum;
}

bool parts_cover_file_once(const Download& d) {
    if (d.parts.empty()) return true;
    std::vector<const Part*> order;
    order.reserve(d.parts.size());
    for (const Part& p : d.parts) order.push_back(&p);
    // Sorting by start lets the ranges be walked left to right; of two parts with the same start,
    // the second fails the start check below because at has already moved past it.
    std::sort(order.begin(), order.end(), [](const Part* a, const Part* b) { return a->start < b->start; });
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Part& p = *order[i];
        if (p.start != at || p.pos < p.start) return false;
        // An open-ended part passes only when it is the sole part and the size is unknown; the
        // start check has already forced its start to 0.
        if (!p.end) return order.size() == 1 && !d.size;  // only the one open-ended part of an unknown size
        if (*p.end < p.start || p.pos > *p.end) return false;
        at = *p.end;
    }
    // With a known size the last end must equal it: size 100 with [0,60) and [60,100) ends at 100
    // and passes.
    return !d.size || at == *d.size;
}

bool reset_parts_unless_they_cover_the_file(Download& d) {
    // Stream downloads, complete downloads and parts that already cover the file are left
    // untouched, and false is returned.
    if (d.hls || d.status == DownloadStatus::Complete || parts_cover_file_once(d)) return false;
    d.parts.clear();
    return true;
}

}  // namespace ostrel
