// The font texture of an ImGui context on OpenGL.
//
// The atlas keeps its pixels twice on the CPU side (alpha, and the RGBA copy the renderer
// uploads: several MiB) for as long as it lives. Once the renderer has made its texture they are
// not needed: this makes the texture at once and lets the copies go. An atlas that is built
// again later makes them afresh.
#pragma once

#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>

namespace ostrel {

// The context's GL context must be current and its fonts registered.
inline void upload_font_texture() {
    if (ImGui_ImplOpenGL3_CreateDeviceObjects()) ImGui::GetIO().Fonts->ClearTexData();
}

}  // namespace ostrel
