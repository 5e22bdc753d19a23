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
//
// Runs of rectangles (glyphs, icons, small fills) in the backend's program are drawn on their own,
// a bounded number per draw: llvmpipe then sets up each one as a rectangle, not as two triangles
// that each touch every pixel block of the rectangle. Which pixels are covered, and with what,
// is the same.
#pragma once

#include <vector>

struct ImDrawData;
struct ImDrawList;
struct ImDrawCmd;

namespace ostrel {

// A range of a draw command's elements, [first, first + count).
struct ElementRange {
    unsigned first = 0;
    unsigned count = 0;
    bool rectangles = false;  // only whole rectangles, each as Dear ImGui writes one
    bool operator==(const ElementRange&) const = default;
};

// The elements [from, to) of cmd as the ranges they are drawn in: runs of at least
// kLeastRectangles rectangles, split to at most kMostRectanglesPerDraw each, and what lies
// between them. Together the ranges cover [from, to) in order.
inline constexpr unsigned kLeastRectangles = 4;
inline constexpr unsigned kMostRectanglesPerDraw = 128;
std::vector<ElementRange> rectangle_runs(const ImDrawList& list, const ImDrawCmd& cmd, unsigned from, unsigned to);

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
    // How many draws of the last frame held only rectangles (for tests).
    unsigned rectangle_draws() const { return rectangle_draws_; }

private:
    static void use_solid(const ImDrawList*, const ImDrawCmd* cmd);
    static void use_textured(const ImDrawList*, const ImDrawCmd* cmd);
    void make_solid_program();

    unsigned textured_ = 0;  // the backend's program, seen when it was last current
    unsigned solid_ = 0;
    int solid_projection_ = -1;
    int textured_projection_ = -1;
    bool unusable_ = false;  // the program could not be made to match the backend's
    unsigned rectangle_draws_ = 0;
};

}  // namespace ostrel
