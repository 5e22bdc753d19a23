// The font texture of an ImGui context on OpenGL.
//
// The atlas keeps its pixels twice on the CPU side (alpha, and the RGBA copy the renderer
// uploads: several MiB) and a copy of every font file it was given (about 3 MiB) for as long as
// it lives. Once the renderer has made its texture none of them is needed: this makes the
// texture at once and lets them go. The glyphs and their places in the texture stay. Fonts
// registered again later (register_persian_font) start from the font data afresh.
#pragma once

#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>

namespace ostrel {

// The context's GL context must be current and its fonts registered.
inline void upload_font_texture() {
    if (!ImGui_ImplOpenGL3_CreateDeviceObjects()) return;
    ImGui::GetIO().Fonts->ClearTexData();
    ImGui::GetIO().Fonts->ClearInputData();
}

}  // namespace ostrel
