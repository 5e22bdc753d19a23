// What one frame of the interface showed, as the frame loop's pacer reads it: whether its picture
// changed, and what in the interface still needs frames. Filled by the painting code after a
// frame, read by the frame pacer; plain data on both sides.
#pragma once

namespace ostrel {

struct FrameReport {
    bool picture_changed = false;  // the picture differs from the previous frame's
    bool settling = false;         // a window or popup is still appearing or fitting its size
    bool text_input = false;       // a text field has the keyboard focus
    bool pointer_held = false;     // a mouse button is held (a drag may be under way)
    bool took_input = false;       // a click, a release, a key or a character arrived: what it
                                   // changed after the drawing is drawn by the next frame
};

}  // namespace ostrel
