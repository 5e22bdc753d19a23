// Shows a rectangle of the back buffer in the window, without a swap.
//
// Where the GL driver renders in software and offers it (GLX_MESA_copy_sub_buffer, as Mesa's
// llvmpipe does on X), a frame is shown by copying the rectangle it changed from the back buffer
// to the window. The back buffer is never swapped, so it keeps the last frame's pixels, and the
// next frame paints only what changed (see damage.h): on a software rasterizer every pixel
// painted and every pixel copied costs the processor. A GPU's driver keeps the plain swap (and
// its wait for the display).
#pragma once

#include <memory>

#include "app/window/damage.h"

namespace ostrel {

class PartialPresent {
public:
    // For the GL context current now; nothing when its driver has no such copy or draws on a GPU.
    static std::unique_ptr<PartialPresent> for_current_context();
    // Shows `rect` of the back buffer of the context's drawable, `height` pixels high.
    void show(PixelRect rect, int height) const;

private:
    using Function = void (*)();
    PartialPresent(void* display, unsigned long drawable, Function copy)
        : display_(display), drawable_(drawable), copy_(copy) {}
    void* display_;  // the X display, and the GLX drawable
    unsigned long drawable_;
    Function copy_;  // glXCopySubBufferMESA
};

}  // namespace ostrel
