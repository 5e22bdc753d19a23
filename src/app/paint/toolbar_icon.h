// The twelve vector icons of the toolbar, painted with Dear ImGui's draw list (see
// toolbar_icon.cpp for draw_icon and the fading of disabled buttons).
#pragma once

#include <cstdint>

struct ImDrawList;

namespace ostrel {

enum class ToolbarIcon : std::uint8_t {
    Add,
    Resume,
    Stop,
    StopAll,
    Delete,
    Options,
    Scheduler,
    StartQueue,
    StopQueue,
    Grabber,
    TellAFriend,
    Theme,
};

// Paints `icon` centred on (x, y). `fade` is 1.0 for an enabled button and 0.3 for a disabled
// one: every base colour moves toward the theme's grey by (1 - fade); the translucent tints
// never fade. `light` picks the Light theme's line widths, fade target and gear fill.
void draw_icon(ImDrawList* painter, ToolbarIcon icon, float x, float y, float fade, bool light);

// The colour to paint for an opaque colour (ImGui's packed IM_COL32) at fade factor `t`:
// unchanged from 1.0 up, otherwise each channel c * t + (1 - t) * target, clamped and truncated,
// alpha 255. The target is light grey (235, 235, 235) for the Light theme and slate grey
// (60, 65, 80) for the Dark theme.
std::uint32_t icon_fade_light(std::uint32_t colour, float t);
std::uint32_t icon_fade_dark(std::uint32_t colour, float t);

}  // namespace ostrel
