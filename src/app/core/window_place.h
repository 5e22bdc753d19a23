// Where a window that opens by itself stands, so that the window the user is typing in stays in
// sight.
//
// Such a window (Download complete, File Info for a browser, the quota window, a message) opens
// centred on the main window, where the windows the user types in (the address window, File
// Info, Move / Rename, a new queue's name) stand too: it would hide that window, and the user would
// type on into a window he cannot see. So where it would cover the user's window it goes beside
// it instead: below, above, to the right or to the left, within the area it must stay in (the
// main window's monitor, or the main window's drawing area), on the side that leaves most of the
// user's window in sight; of equal sides the first in that order.
#pragma once

#include <optional>

#include "app/core/window_host.h"

namespace ostrel {

// The gap between the user's window and the one placed beside it.
inline constexpr int kClearOfGap = 16;

// `placed`: where the window would stand; `keep`: the user's window, when there is one; `area`:
// where the window must stay. The same rectangle where it covers nothing of `keep`.
ScreenRect keep_in_sight(const ScreenRect& placed, const std::optional<ScreenRect>& keep, const ScreenRect& area);

}  // namespace ostrel
