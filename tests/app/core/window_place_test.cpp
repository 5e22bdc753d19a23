// A window that opens by itself goes beside the window the user is typing in rather than over it,
// and stays within its area.
#include "app/core/window_place.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

bool overlaps(const ScreenRect& a, const ScreenRect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

bool inside(const ScreenRect& r, const ScreenRect& area) {
    return r.x >= area.x && r.y >= area.y && r.x + r.width <= area.x + area.width &&
           r.y + r.height <= area.y + area.height;
}

TEST(KeepInSight, AWindowThatWouldCoverTheUsersWindowGoesBesideIt) {
    const ScreenRect monitor{0, 0, 1920, 1080}, second{1920, 0, 1280, 1024};
    // Download complete (520 x 170) centred on a 1060 x 640 main window at (430, 220), over the
    // address window (400 x 110) centred there too.
    const ScreenRect complete{700, 455, 520, 170}, address{760, 485, 400, 110};
    struct Case {
        const char* what;
        ScreenRect placed;
        std::optional<ScreenRect> keep;
        ScreenRect area;
        ScreenRect want;
    };
    const Case cases[] = {
        {"nobody types: where it was", complete, std::nullopt, monitor, complete},
        {"the user's window elsewhere: where it was", complete, ScreenRect{10, 10, 300, 100}, monitor, complete},
        {"touching at an edge only: where it was", complete, ScreenRect{700, 625, 400, 100}, monitor, complete},
        {"over the address window: below it", complete, address, monitor, {700, 611, 520, 170}},
        {"no room below: above it",
         {700, 880, 520, 170},
         ScreenRect{760, 900, 400, 110},
         monitor,
         {700, 714, 520, 170}},
        {"no room below or above: to the right",
         {100, 300, 300, 400},
         ScreenRect{80, 100, 400, 900},
         ScreenRect{0, 0, 1000, 1000},
         {496, 300, 300, 400}},
        {"no room below, above or right: to the left",
         {600, 300, 300, 400},
         ScreenRect{600, 100, 400, 900},
         ScreenRect{0, 0, 1000, 1000},
         {284, 300, 300, 400}},
        {"on the second monitor, below",
         {2180, 300, 520, 170},
         ScreenRect{2200, 320, 400, 110},
         second,
         {2180, 446, 520, 170}},
        // A File Info (545 x 240) the user typed in, and a quota window a quarter down the main window.
        {"the quota window over File Info",
         {800, 450, 320, 90},
         ScreenRect{687, 420, 545, 240},
         monitor,
         {800, 676, 320, 90}},
    };
    for (const Case& c : cases) {
        const ScreenRect got = keep_in_sight(c.placed, c.keep, c.area);
        EXPECT_EQ(got, c.want) << c.what << ": " << got.x << ", " << got.y;
        EXPECT_TRUE(inside(got, c.area)) << c.what;
        if (c.keep && inside(c.placed, c.area)) {
            EXPECT_FALSE(overlaps(got, *c.keep)) << c.what;
        }
    }
}

// Where no side has room for all of it, it goes where it leaves most of the user's window in sight,
// never outside its area.
TEST(KeepInSight, WithoutRoomOnAnySideItCoversAsLittleAsItCan) {
    const ScreenRect area{0, 0, 800, 600};
    const ScreenRect keep{100, 120, 600, 360};  // 120 rows free above and below, 100 columns left and right
    const ScreenRect placed{250, 225, 300, 150};
    const ScreenRect got = keep_in_sight(placed, keep, area);
    EXPECT_TRUE(inside(got, area));
    // Below and above each cover 30 of its rows, beside it 200 of its columns: below, the first.
    EXPECT_EQ(got, (ScreenRect{250, 450, 300, 150}));
    // Larger than its area: at the area's top-left corner, whatever it covers.
    EXPECT_EQ(keep_in_sight({0, 0, 900, 700}, keep, area), (ScreenRect{0, 0, 900, 700}));
}


// Only a window that is still there once the new window shows is kept clear of: the one with the
// keyboard unless it closed in this frame, and, for Download complete, the countdown, which
// stands in front of every window at its own place.
TEST(KeepInSight, WhatAWindowOpeningByItselfKeepsClearOf) {
    const ScreenRect progress{720, 380, 480, 320}, address{760, 485, 400, 110}, countdown{780, 500, 360, 80};
    const OurWindow typed{address, /*keyboard=*/true};
    const OurWindow closing{progress, /*keyboard=*/true, /*closed_this_frame=*/true};
    const OurWindow counting{countdown, /*keyboard=*/false, /*closed_this_frame=*/false, /*countdown=*/true};
    const OurWindow counting_typed{countdown, /*keyboard=*/true, /*closed_this_frame=*/false, /*countdown=*/true};
    const OurWindow idle{progress};  // open, without the keyboard
    struct Case {
        const char* what;
        std::vector<OurWindow> ours;
        bool clear_of_countdown;
        std::vector<ScreenRect> want;
    };
    const Case cases[] = {
        {"nothing open", {}, true, {}},
        {"the window the user types in", {typed}, false, {address}},
        {"the window with the keyboard closed in this frame", {closing}, true, {}},
        {"a window without the keyboard", {idle}, true, {}},
        {"the countdown, for Download complete", {counting}, true, {countdown}},
        {"the countdown, for another window", {counting}, false, {}},
        {"the countdown with the keyboard, once", {counting_typed}, true, {countdown}},
        {"a closed window with the keyboard and the countdown", {closing, counting}, true, {countdown}},
        {"the user's window and the countdown", {counting, typed}, true, {address, countdown}},
    };
    for (const Case& c : cases) EXPECT_EQ(windows_to_keep_clear_of(c.ours, c.clear_of_countdown), c.want) << c.what;
}

// Clear of several windows: beside one of them, or beside them all, where it covers least of
// them; of one window, as before.
TEST(KeepInSight, ClearOfSeveralWindows) {
    const ScreenRect monitor{0, 0, 1920, 1080};
    // Download complete (520 x 170) centred on a 1060 x 640 main window at (430, 220).
    const ScreenRect complete{700, 455, 520, 170};
    const ScreenRect address{760, 485, 400, 110}, countdown{780, 480, 360, 80};
    const ScreenRect progress{720, 300, 480, 320};  // reaches down to 620
    struct Case {
        const char* what;
        std::vector<ScreenRect> keep;
        ScreenRect want;
    };
    const Case cases[] = {
        {"nothing to keep clear of: where it was", {}, complete},
        {"the countdown alone: below it", {countdown}, {700, 576, 520, 170}},
        {"the address window and the countdown: below both", {address, countdown}, {700, 611, 520, 170}},
        {"the countdown and a tall window over it: below both", {countdown, progress}, {700, 636, 520, 170}},
    };
    for (const Case& c : cases) {
        const ScreenRect got = keep_in_sight(complete, c.keep, monitor);
        EXPECT_EQ(got, c.want) << c.what << ": " << got.x << ", " << got.y;
        for (const ScreenRect& k : c.keep) EXPECT_FALSE(overlaps(got, k)) << c.what;
    }
    // One window in a list is kept clear of as on its own.
    EXPECT_EQ(keep_in_sight(complete, std::vector<ScreenRect>{address}, monitor),
              keep_in_sight(complete, std::optional<ScreenRect>(address), monitor));
}

}  // namespace
}  // namespace ostrel
