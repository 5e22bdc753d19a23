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
//
// Only a window that is still there to be hidden counts: a window closed in the same frame (the
// progress window of the download whose end opens Download complete) is gone by the time the new
// one shows. The after-all countdown stands in front of every window, at its own place: Download
// complete keeps clear of it too, and the countdown itself never moves aside.
#pragma once

#include <optional>
#include <vector>

#include "app/core/window_host.h"

namespace ostrel {

// The gap between the user's window and the one placed beside it.
inline constexpr int kClearOfGap = 16;

// `placed`: where the window would stand; `keep`: the user's window, when there is one; `area`:
// where the window must stay. The same rectangle where it covers nothing of `keep`.
ScreenRect keep_in_sight(const ScreenRect& placed, const std::optional<ScreenRect>& keep, const ScreenRect& area);
// The same, clear of every window of `keep`: beside one of them (or beside them all), where it
// covers least of them.
ScreenRect keep_in_sight(const ScreenRect& placed, const std::vector<ScreenRect>& keep, const ScreenRect& area);

// A window of ours on the screen, as a window that opens by itself sees it.
struct OurWindow {
    ScreenRect rect;
    bool keyboard = false;           // it has the keyboard
    bool closed_this_frame = false;  // closed in this frame: not there once the new window shows
    bool countdown = false;          // the after-all countdown
};

// What a window opening by itself keeps clear of, in this order: the window with the keyboard,
// while it stays open, and, for Download complete (`clear_of_countdown`), the countdown.
std::vector<ScreenRect> windows_to_keep_clear_of(const std::vector<OurWindow>& ours, bool clear_of_countdown);

}  // namespace ostrel
