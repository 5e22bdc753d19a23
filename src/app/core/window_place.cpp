/*
 * Moves a window that opens by itself away from the program's keyboard windows, and optionally the
 * countdown, while keeping it inside a screen area. windows_to_keep_clear_of picks which of our
 * windows count. keep_in_sight tries spots beside each of them and beside their joint bounding
 * box, and picks the spot with the least total overlap.
 */
#include "app/core/window_place.h"

#include <algorithm>
#include <array>

namespace ostrel {

namespace {

long long overlap(const ScreenRect& a, const ScreenRect& b) {
    const long long w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const long long h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    // Zero for rectangles that only touch or do not meet; (0,0,10,10) and (5,5,10,10) overlap 5 by
    // 5, which is 25.
    return w > 0 && h > 0 ? w * h : 0;
}

// Moved into the area (at its top-left corner where it is larger).
ScreenRect within(ScreenRect r, const ScreenRect& area) {
    // min pulls it back inside the right edge; max then wins when it is wider than the area,
    // pinning it at area.x.
    r.x = std::max(std::min(r.x, area.x + area.width - r.width), area.x);
    r.y = std::max(std::min(r.y, area.y + area.height - r.height), area.y);
    return r;
}

}  // namespace

ScreenRect keep_in_sight(const ScreenRect& placed, const std::optional<ScreenRect>& keep, const ScreenRect& area) {
    return keep ? keep_in_sight(placed, std::vector<ScreenRect>{*keep}, area) : placed;
}

ScreenRect keep_in_sight(const ScreenRect& placed, const std::vector<ScreenRect>& keep, const ScreenRect& area) {
    const auto covered = [&](const ScreenRect& r) {
        long long sum = 0;
        for (const ScreenRect& k : keep) sum += overlap(r, k);
        return sum;
    };
    // A window already clear stays where it was. An empty keep list also returns here, before
    // keep.front() is read.
    if (covered(placed) == 0) return placed;
    const auto at = [&](int x, int y) { return within(ScreenRect{x, y, placed.width, placed.height}, area); };
    const auto sides = [&](const ScreenRect& k) {
        return std::array<ScreenRect, 4>{
            at(placed.x, k.y + k.height + kClearOfGap),       // below
            at(placed.x, k.y - kClearOfGap - placed.height),  // above
            at(k.x + k.width + kClearOfGap, placed.y),        // right
            at(k.x - kClearOfGap - placed.width, placed.y),   // left
        };
    };
    // Beside each window in turn, then beside all of them together.
    std::vector<ScreenRect> candidates;
    ScreenRect all = keep.front();
    for (const ScreenRect& k : keep) {
        for (const ScreenRect& s : sides(k)) candidates.push_back(s);
        const int right = std::max(all.x + all.width, k.x + k.width),
                  bottom = std::max(all.y + all.height, k.y + k.height);
        all.x = std::min(all.x, k.x), all.y = std::min(all.y, k.y);
        all.width = right - all.x, all.height = bottom - all.y;
    }
    if (keep.size() > 1)
        for (const ScreenRect& s : sides(all)) candidates.push_back(s);
    // Ties keep the earlier candidate, so the spot below the first window wins among equally clear
    // spots.
    ScreenRect best = candidates.front();
    long long least = covered(best);
    for (const ScreenRect& s : candidates)
        if (const long long c = covered(s); c < least) best = s, least = c;
    return best;
}

std::vector<ScreenRect> windows_to_keep_clear_of(const std::vector<OurWindow>& ours, bool clear_of_countdown) {
    std::vector<ScreenRect> out;
    for (const OurWindow& w : ours)
        if (w.keyboard && !w.closed_this_frame) out.push_back(w.rect);
    if (clear_of_countdown)
        for (const OurWindow& w : ours)
            if (w.countdown && !w.keyboard && !w.closed_this_frame) out.push_back(w.rect);
    return out;
}

}  // namespace ostrel
