// The twelve vector icons of the toolbar, painted with Dear ImGui's draw list (see
// toolbar_icon.cpp for draw_icon and the fading of disabled buttons).
#pragma once

#include <cstdint>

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

}  // namespace ostrel
