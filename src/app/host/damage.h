// Which part of the window a frame has to paint again.
//
// A frame's Dear ImGui draw data is a row of draw lists, one a window, in the order they are
// painted. Most frames change one of them: the list while it scrolls, a button under the
// pointer. The tracker keeps a copy of every list it was last given and compares: the rectangle
// that covers each changed list, where it was and where it is now, is painted again with every
// list that reaches into it, clipped to it. The rest of the window keeps its pixels, and they
// are the pixels a whole repaint would give, since all that is drawn there is unchanged.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <vector>

namespace ostrel {

// A rectangle of framebuffer pixels, origin top left: [x0, x1) x [y0, y1).
struct PixelRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    bool operator==(const PixelRect&) const = default;
};

class DamageTracker {
public:
    // What the frame of `data` has to paint on a framebuffer of `width` x `height`, compared with
    // the frame given last: all of it when nothing is known (the first frame, after forget(), a
    // new size, background or `textures` generation, a window that came, went or moved in the
    // painting order); nothing when it is the same frame. Keeps a copy of the frame.
    PixelRect update(const ImDrawData& data, int width, int height, const ImVec4& background, std::uint64_t textures);
    // The next frame is painted whole (the window lost its pixels, or they were not kept).
    void forget() { known_ = false; }

private:
    struct Command {
        ImVec4 clip;
        ImTextureID texture;
        unsigned vtx_offset, idx_offset, count;
        ImDrawCallback callback;
        void* callback_data;
        bool operator==(const Command& o) const;
    };
    struct List {
        const ImDrawList* source = nullptr;
        std::vector<ImDrawVert> vertices;
        std::vector<ImDrawIdx> indices;
        std::vector<Command> commands;
        PixelRect extent;
    };
    static bool same(const List& kept, const ImDrawList& list);
    static void keep(List& kept, const ImDrawList& list, const ImDrawData& data, int width, int height);

    bool known_ = false;
    int width_ = 0, height_ = 0;
    ImVec4 background_;
    std::uint64_t textures_ = 0;
    ImVec2 origin_, scale_;
    std::vector<List> lists_;
};

// Narrows every draw command of `data` to `rect` (framebuffer pixels): a command wholly outside
// it is left with an empty clip rectangle, which is not drawn, and a list with nothing left to
// draw is taken out of `data`.
void clip_draw_data(ImDrawData& data, PixelRect rect);

}  // namespace ostrel
