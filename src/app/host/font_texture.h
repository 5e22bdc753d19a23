// The font texture of an ImGui context on OpenGL.
//
// The atlas keeps its pixels twice on the CPU side (alpha, and the RGBA copy the renderer
// uploads: several MiB) and a copy of every font file it was given (about 3 MiB) for as long as
// it lives. Once the renderer has made its texture none of them is needed: this makes the
// texture at once and lets them go. The glyphs and their places in the texture stay. The pages
// of the compiled-in fonts that building the atlas read are let go as well (about 2 MiB); fonts
// registered again later (register_persian_font) read them afresh.
//
// The renderer's texture holds the atlas as white texels with the glyphs' coverage for alpha;
// it is replaced by a one-channel texture of the coverage alone that reads as (1, 1, 1, coverage),
// the same texels in a quarter of the memory.
#pragma once

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>

#include <cstdint>

#include "i18n/fonts.h"
#include "platform/memory.h"

namespace ostrel {

// How many font textures were made: a window that keeps the pixels of its last frame paints it
// whole again after a new one.
inline std::uint64_t font_texture_uploads = 0;

// The context's GL context must be current and its fonts registered.
inline void upload_font_texture() {
    if (!ImGui_ImplOpenGL3_CreateDeviceObjects()) return;
    ++font_texture_uploads;
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    unsigned char* coverage = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsAlpha8(&coverage, &width, &height);
    if (coverage != nullptr) {
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::intptr_t>(atlas.TexID)));
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, coverage);
        const GLint white_with_coverage[4] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
        glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, white_with_coverage);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    }
    atlas.ClearTexData();
    ImGui::GetIO().Fonts->ClearInputData();
    for (const auto font :
         {EmbeddedFont::latin, EmbeddedFont::latin_bold, EmbeddedFont::persian, EmbeddedFont::persian_bold}) {
        const auto data = embedded_font(font);
        platform::release_read_only_pages(data.data(), data.size());
    }
}

}  // namespace ostrel
