// The toolbar: eleven buttons from left to right (Add URL, Resume, Stop, Stop All, Delete |
// Options, Scheduler, Start Queue, Stop Queue | Grabber, Tell a Friend) and the theme button at
// the right end.
//
// toolbar_row draws the buttons from values taken before the row (ToolbarInputs) and returns the
// UserAction of the button clicked; carry_out (app/core/user_action.h) acts on it in the same
// frame. The queue buttons act on the queue the list shows (the main queue while a category is
// shown).
#pragma once

#include <array>
#include <string>

#include "app/core/app_state.h"
#include "app/core/user_action.h"

namespace ostrel {

struct ToolbarInputs {
    bool has_selection = false;
    bool any_running = false;    // a download is Connecting or Downloading
    bool queue_running = false;  // the shown queue is in running_queues
    Theme theme = Theme::Dark;
};

// Where the row's items go, in points from the left of the toolbar's contents: the twelve buttons
// (the theme button last) and the two separator lines. The theme button stands at the right end
// of `content_width` when the eleven buttons leave room for it, else right after them: the row
// is then wider than the toolbar and scrolls sideways. No two buttons ever overlap.
struct ToolbarLayout {
    std::array<float, 12> button_left{};
    std::array<float, 2> separator_x{};
    float row_width = 0.0f;
};
inline constexpr float kToolbarButtonWidth = 66.0f;
ToolbarLayout toolbar_layout(float content_width);

// The values the buttons' enabled states come from. The downloads are locked one at a time,
// in list order, until the first running one.
ToolbarInputs toolbar_inputs(AppState& app);

// The action of the button clicked in this frame, or None.
UserAction toolbar_row(const ToolbarInputs& in);

// The right-most button, named after the theme it switches to: "Light" in the Dark theme and
// "Dark" in the Light theme (translated). True when clicked.
bool theme_button(Theme shown);
std::string theme_button_caption(Theme shown);

}  // namespace ostrel
