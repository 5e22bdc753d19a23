// When the window draws its next frame.
//
// The window sleeps until something needs it: input, a wake from another thread, or the deadline
// the frame logic asked for. A frame whose picture differs from the one before is followed by
// another one at once (at most 60 a second), and so is a frame in which the interface is still
// settling: a window or popup that is hidden in its first frame and fits its size over the next
// ones, a button held down for a drag, or a frame that took a click or a key (a row click
// changes the selection after the rows are drawn, so its own frame looks unchanged). A focused text field is drawn often enough for its
// cursor to blink. Once two frames in a row show the same picture and nothing settles any more,
// the window goes back to waiting, so a click shows its whole effect in the frames right after
// it and an idle window costs nothing.
//
// Plain logic over time points handed in by the caller; the host feeds it one report per frame.
#pragma once

#include <chrono>
#include <optional>

#include "util/frame_report.h"

namespace ostrel {

class FramePacer {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // A frame follows a changing picture or a settling interface after this long at most.
    static constexpr std::chrono::milliseconds kFollowUp{16};
    // A focused text field is drawn this often, for its cursor.
    static constexpr std::chrono::milliseconds kTextInput{100};
    // The longest wait without any request.
    static constexpr std::chrono::milliseconds kIdle{1000};

    // The frame logic asks for a frame no later than `at` (the earliest request wins); it holds
    // for the wait after the current frame.
    void request_by(TimePoint at);

    // After each frame, with the time it ended and what it showed.
    void frame_done(TimePoint now, const FrameReport& report);

    // When the next frame is due; input and wakes from other threads end the wait earlier.
    TimePoint next_frame() const;

    // True while frames follow each other because the interface is still changing.
    bool following_up() const;

private:
    std::optional<TimePoint> requested_;  // asked for during the current frame
    std::optional<TimePoint> deadline_;   // what the last frame asked for
    TimePoint last_frame_{};
    FrameReport last_{};
    bool any_frame_ = false;
};

}  // namespace ostrel
