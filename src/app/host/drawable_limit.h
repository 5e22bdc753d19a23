// The largest window the GL driver can paint.
//
// A driver paints at most GL_MAX_VIEWPORT_DIMS and GL_MAX_RENDERBUFFER_SIZE pixels each way, but
// the window system hands a window any size up to its own limit (32767 on X, where a script or
// a window manager may ask for it). Mesa's software rasterizer paints and shows a window larger
// than its limit through offsets that overflow: the program dies in the rasterizer's threads, or
// on the X server's refusal of the copy. So a window is never offered more than the limit, one
// made larger all the same is asked back within it, and until it is, no frame is painted into
// it (the frames go on: downloads, saving and the frame logic do not wait on the picture).
#pragma once

struct GLFWwindow;

namespace ostrel {

struct DrawableLimit {
    int width = 0;  // 0: no limit known
    int height = 0;

    // Of the driver behind the current GL context.
    static DrawableLimit of_current_context();

    // Whether a framebuffer of this size can be painted.
    bool holds(int fb_width, int fb_height) const;

    // Gives the window's largest size to the window system (its smallest stays `min_width` x
    // `min_height`).
    void offer(GLFWwindow* window, int min_width, int min_height) const;

    // Whether the window, with a framebuffer of `fb_width` x `fb_height` pixels, can be painted;
    // when not, the window is asked back to the largest size that can.
    bool keep_within(GLFWwindow* window, int fb_width, int fb_height) const;
};

}  // namespace ostrel
