// The toolkit's look for the light and the dark theme: ImGui's own light or dark style with
// our text, frame, widget, selection and background colours on top.
#pragma once

#include "model/enums.h"

struct ImGuiStyle;

namespace ostrel {

void theme_visuals(Theme theme, ImGuiStyle& style);

// The look of `theme` on the current ImGui context's style (none: nothing).
void install_theme_visuals(Theme theme);

}  // namespace ostrel
