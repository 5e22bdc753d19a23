// The window icon, compiled into the program from assets/icon.png (empty when the build had
// no icon; the window then has none).
#pragma once

#include <span>

namespace ostrel {

std::span<const unsigned char> embedded_icon_png();

}  // namespace ostrel
