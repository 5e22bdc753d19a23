/*
 * Holds the earliest frame request made during a frame, makes it the deadline once that frame
 * ends, and from the last report picks the next due time: a 16 ms follow-up, else the earliest of
 * idle, deadline and blink.
 */
#include "app/core/frame_pacer.h"

#include <algorithm>

namespace ostrel {

void FramePacer::request_by(TimePoint at) {
    if (!requested_ || at < *requested_) requested_ = at;
}

void FramePacer::frame_done(TimePoint now, const FrameReport& report) {
    last_frame_ = now;
    last_ = report;
    any_frame_ = true;
    deadline_ = requested_;
    requested_.reset();
}

bool FramePacer::following_up() const {
    return !any_frame_ || last_.picture_changed || last_.settling || last_.pointer_held || last_.took_input;
}

FramePacer::TimePoint FramePacer::next_frame() const {
    // Example: a frame ending at t with picture_changed is next due at t+16 ms, whatever was
    // requested.
    if (following_up()) return last_frame_ + kFollowUp;
    TimePoint due = last_frame_ + kIdle;
    if (deadline_) due = std::min(due, *deadline_);
    if (last_.text_input) due = std::min(due, last_frame_ + kTextInput);
    return due;
}

}  // namespace ostrel
