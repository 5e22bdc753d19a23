// Paints finished Dear ImGui frames into a window and shows them.
//
// With a GPU's driver every frame is painted whole and swapped in. With a software rasterizer
// that can show part of the back buffer (partial_present.h), a frame paints only the rectangle
// that changed since the last one (damage.h) and shows that rectangle alone; the rest of the
// window keeps its pixels. A frame at a size other than the last frame's is painted whole and
// swapped in, since the driver resizes the back buffer only on a swap; from the frame after it
// on, frames are painted in part again.
#pragma once

#include <memory>

#include "app/host/damage.h"
#include "app/host/frame_renderer.h"
#include "app/host/partial_present.h"

struct GLFWwindow;
struct ImDrawData;

namespace ostrel {

class WindowPainter {
public:
    // Paints the frame of `data` on `background` into the back buffer of the window whose GL
    // context is current. The draw data is rewritten: after this it is only fit for drawing.
    void paint(ImDrawData* data, const ImVec4& background);
    // Shows what paint() painted.
    void show(GLFWwindow* window) const;
    // The next frame is painted and shown whole (the window lost what it showed).
    void forget() { tracker_.forget(); }

    // The rectangle the last paint() painted (for tests and measurements).
    PixelRect painted() const { return painted_; }
    // Whether frames are painted in part.
    bool partial() const { return present_ != nullptr; }
    // Whether the last paint() is shown by a swap of the whole back buffer.
    bool swapped() const { return swap_; }
    const FrameRenderer& renderer() const { return renderer_; }

private:
    FrameRenderer renderer_;
    DamageTracker tracker_;
    std::unique_ptr<PartialPresent> present_;
    bool looked_ = false;  // whether present_ was looked for
    PixelRect painted_;
    int width_ = 0, height_ = 0;  // of the last frame painted
    bool swap_ = false;           // the last frame is shown by a swap
};

}  // namespace ostrel
