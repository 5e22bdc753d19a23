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
        if (c.keep && inside(c.placed, c.area)) EXPECT_FALSE(overlaps(got, *c.keep)) << c.what;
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

}  // namespace
}  // namespace ostrel
