// The toolbar: eleven buttons from left to right (Add URL, Resume, Stop, Stop All, Delete |
// Options, Scheduler, Start Queue, Stop Queue | Grabber, Tell a Friend) and the theme button at
// the right end.
//
// toolbar_row draws the buttons from values taken before the row (ToolbarInputs) and reports
// the clicks; apply_toolbar acts on them in the same frame. The queue buttons act on the queue
// the list shows (the main queue while a category is shown).
#pragma once

#include <array>
#include <string>

#include "app/core/app_state.h"

namespace ostrel {

struct ToolbarInputs {
    bool has_selection = false;
    bool any_running = false;    // a download is Connecting or Downloading
    bool queue_running = false;  // the shown queue is in running_queues
    Theme theme = Theme::Dark;
};

struct ToolbarClicks {
    bool add_url = false;
    bool resume = false;
    bool stop = false;
    bool stop_all = false;
    bool remove = false;
    bool options = false;
    bool scheduler = false;
    bool start_queue = false;
    bool stop_queue = false;
    bool grabber = false;
    bool tell_a_friend = false;
    bool theme = false;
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

ToolbarClicks toolbar_row(const ToolbarInputs& in);

void apply_toolbar(AppState& app, WindowHost& host, const ToolbarClicks& clicks);

// The right-most button, named after the theme it switches to: "Light" in the Dark theme and
// "Dark" in the Light theme (translated). True when clicked.
bool theme_button(Theme shown);
std::string theme_button_caption(Theme shown);

// Flips the theme setting and installs the new theme's look on the current ImGui context at
// once (when there is one); the next autosave writes the setting.
void switch_theme(AppState& app);

}  // namespace ostrel
