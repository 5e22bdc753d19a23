// When the next frame comes: follow-ups while the interface changes, then the frame logic's
// deadline, the cursor of a focused text field, and never more than a second of waiting.
#include "app/core/frame_pacer.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using T = FramePacer::TimePoint;

TEST(FramePacer, FollowsUpWhileTheInterfaceChangesThenWaitsForTheDeadline) {
    const T t0 = T{} + 100h;
    struct Case {
        FrameReport report;
        std::optional<std::chrono::milliseconds> requested;
        std::chrono::milliseconds wait;
        const char* what;
    } cases[] = {
        {{}, 250ms, 250ms, "an unchanged frame waits for the deadline"},
        {{}, std::nullopt, 1000ms, "without a request it waits a second at most"},
        {{}, 5000ms, 1000ms, "a later request does not stretch the wait"},
        {{true, false, false, false}, 1000ms, 16ms, "a changed picture is followed at once"},
        {{false, true, false, false}, 1000ms, 16ms, "a window that settles is followed at once"},
        {{false, false, false, true}, 1000ms, 16ms, "a held button is followed at once"},
        {{false, false, false, false, true}, 1000ms, 16ms, "a frame that took a click or a key is followed at once"},
        {{false, false, true, false}, 1000ms, 100ms, "a focused text field is redrawn for its cursor"},
        {{false, false, true, false}, 40ms, 40ms, "an earlier deadline still wins"},
        {{}, 0ms, 0ms, "screenshot mode asks for the next frame at once"},
    };
    for (const auto& c : cases) {
        FramePacer p;
        EXPECT_EQ(p.next_frame(), T{} + FramePacer::kFollowUp) << "the first frame comes at once";
        if (c.requested) p.request_by(t0 + *c.requested);
        p.frame_done(t0, c.report);
        EXPECT_EQ(p.next_frame() - t0, c.wait) << c.what;
    }
}

TEST(FramePacer, EarliestRequestWinsAndHoldsForOneWaitOnly) {
    const T t0 = T{} + 100h;
    FramePacer p;
    p.request_by(t0 + 800ms);
    p.request_by(t0 + 250ms);
    p.request_by(t0 + 500ms);
    p.frame_done(t0, {});
    EXPECT_EQ(p.next_frame() - t0, 250ms);
    // The next frame asks for nothing: the old deadline does not come back.
    p.frame_done(t0 + 250ms, {});
    EXPECT_EQ(p.next_frame() - t0, 1250ms);
    // Changing frames are followed up, then it waits again.
    p.frame_done(t0 + 300ms, {true, false, false, false});
    EXPECT_TRUE(p.following_up());
    p.frame_done(t0 + 316ms, {});
    EXPECT_FALSE(p.following_up());
    EXPECT_EQ(p.next_frame() - t0, 1316ms);
}

}  // namespace
}  // namespace ostrel
