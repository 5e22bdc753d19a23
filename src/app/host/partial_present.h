// Shows a rectangle of the back buffer in the window, without a swap.
//
// Where the GL driver renders in software and offers it (GLX_MESA_copy_sub_buffer, as Mesa's
// llvmpipe does on X), a frame is shown by copying the rectangle it changed from the back buffer
// to the window. The back buffer is never swapped, so it keeps the last frame's pixels, and the
// next frame paints only what changed (see damage.h): on a software rasterizer every pixel
// painted and every pixel copied costs the processor. A GPU's driver keeps the plain swap (and
// its wait for the display).
//
// The driver sizes the back buffer to the window only when the buffers are swapped: a window
// that grew or shrank since the last swap still has a back buffer of its old size, and a copy
// from it at the new size would reach past its edge (the X server refuses that, and the
// program ends). So a frame at a new size is first swapped once, which makes the driver take
// the window's size for the back buffer, then painted whole and swapped in (see
// window_painter.h).
#pragma once

#include <memory>

#include "app/host/damage.h"

namespace ostrel {

class PartialPresent {
public:
    // For the GL context current now; nothing when its driver has no such copy or draws on a GPU.
    static std::unique_ptr<PartialPresent> for_current_context();
    // Shows `rect` of the back buffer of the context's drawable, `height` pixels high.
    void show(PixelRect rect, int height) const;
    // Swaps the buffers: the window shows the whole back buffer, and the driver sizes the back
    // buffer to the window again before the next drawing.
    void swap() const;

private:
    using Function = void (*)();
    PartialPresent(void* display, unsigned long drawable, Function copy)
        : display_(display), drawable_(drawable), copy_(copy) {}
    void* display_;  // the X display, and the GLX drawable
    unsigned long drawable_;
    Function copy_;  // glXCopySubBufferMESA
};

}  // namespace ostrel
