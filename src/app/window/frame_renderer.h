// Draws a frame's Dear ImGui draw data with the OpenGL 3 backend, cheaper on a software
// rasterizer, with every pixel as the backend alone paints it.
//
// The backend draws everything with one program: vertex colour times a texel of the font atlas,
// blended. Fills use the atlas's white texel, so for them the texel changes nothing; they are
// most of a frame's pixels, and the texture lookup and the blending are what a software
// rasterizer (Mesa's llvmpipe) spends most of their time on. Big runs of opaque fills (panels,
// bars, row stripes) are drawn here by a second program, with the backend's vertex stage and the
// vertex colour alone, and with blending off (an opaque colour covers what lies below whatever
// the blend function). The draw data is split into runs, in their order, with a draw callback
// between runs that switches the program; the backend does the rest (buffers, scissor, the
// application's own callbacks). Halfway through the frame's triangles the driver is flushed, so
// that it rasterizes the first half while the rest is queued.
#pragma once

struct ImDrawData;
struct ImDrawList;
struct ImDrawCmd;

namespace ostrel {

class FrameRenderer {
public:
    FrameRenderer() = default;
    // The GL context it drew in must be current, or gone with its objects.
    ~FrameRenderer();
    FrameRenderer(const FrameRenderer&) = delete;
    FrameRenderer& operator=(const FrameRenderer&) = delete;

    // Instead of ImGui_ImplOpenGL3_RenderDrawData, with the same GL context current each time.
    // The draw data's command lists are rewritten (after this they are only fit for drawing).
    void render(ImDrawData* data);

    // Whether the untextured program is made and in use (for tests).
    bool untextured_program() const { return solid_ != 0; }

private:
    static void use_solid(const ImDrawList*, const ImDrawCmd* cmd);
    static void use_textured(const ImDrawList*, const ImDrawCmd* cmd);
    void make_solid_program();

    unsigned textured_ = 0;  // the backend's program, seen when it was last current
    unsigned solid_ = 0;
    int solid_projection_ = -1;
    int textured_projection_ = -1;
    bool unusable_ = false;  // the program could not be made to match the backend's
};

}  // namespace ostrel
