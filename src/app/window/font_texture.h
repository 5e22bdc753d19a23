// The font texture of an ImGui context on OpenGL.
//
// The atlas keeps its pixels twice on the CPU side (alpha, and the RGBA copy the renderer
// uploads: several MiB) and a copy of every font file it was given (about 3 MiB) for as long as
// it lives. Once the renderer has made its texture none of them is needed: this makes the
// texture at once and lets them go. The glyphs and their places in the texture stay. The pages
// of the compiled-in fonts that building the atlas read are let go as well (about 2 MiB); fonts
// registered again later (register_persian_font) read them afresh.
#pragma once

#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>

#include "i18n/fonts.h"
#include "platform/memory.h"

namespace ostrel {

// The context's GL context must be current and its fonts registered.
inline void upload_font_texture() {
    if (!ImGui_ImplOpenGL3_CreateDeviceObjects()) return;
    ImGui::GetIO().Fonts->ClearTexData();
    ImGui::GetIO().Fonts->ClearInputData();
    for (const auto font : {EmbeddedFont::latin, EmbeddedFont::latin_bold, EmbeddedFont::persian,
                            EmbeddedFont::persian_bold}) {
        const auto data = embedded_font(font);
        platform::release_read_only_pages(data.data(), data.size());
    }
}

}  // namespace ostrel
