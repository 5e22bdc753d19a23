#include "app/core/window_place.h"

#include <algorithm>
#include <array>

namespace ostrel {

namespace {

long long overlap(const ScreenRect& a, const ScreenRect& b) {
    const long long w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const long long h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

// Moved into the area (at its top-left corner where it is larger).
ScreenRect within(ScreenRect r, const ScreenRect& area) {
    r.x = std::max(std::min(r.x, area.x + area.width - r.width), area.x);
    r.y = std::max(std::min(r.y, area.y + area.height - r.height), area.y);
    return r;
}

}  // namespace

ScreenRect keep_in_sight(const ScreenRect& placed, const std::optional<ScreenRect>& keep, const ScreenRect& area) {
    if (!keep || overlap(placed, *keep) == 0) return placed;
    const ScreenRect& k = *keep;
    const auto at = [&](int x, int y) { return within(ScreenRect{x, y, placed.width, placed.height}, area); };
    const std::array<ScreenRect, 4> sides = {
        at(placed.x, k.y + k.height + kClearOfGap),       // below
        at(placed.x, k.y - kClearOfGap - placed.height),  // above
        at(k.x + k.width + kClearOfGap, placed.y),        // right
        at(k.x - kClearOfGap - placed.width, placed.y),   // left
    };
    ScreenRect best = sides[0];
    for (const ScreenRect& s : sides)
        if (overlap(s, k) < overlap(best, k)) best = s;
    return best;
}

}  // namespace ostrel
