/*
 * Compares each frame's draw lists with copies kept from the frame before, works out the
 * framebuffer rectangle that must be painted again, and narrows a frame's draw commands to that
 * rectangle. update first decides whether the last frame can be compared at all; when it cannot,
 * the whole framebuffer is damage. Otherwise each list that differs adds the pixels it covered
 * before and those it covers now. keep stores a list's copy with its pixel extent, and
 * clip_draw_data rewrites clip rectangles with the same scissor arithmetic, so the backend draws
 * exactly the damaged pixels.
 */
#include "app/host/damage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ostrel {
namespace {

// An empty side adds nothing. Otherwise the result is the bounding box, which can cover pixels in
// neither: {0,0,2,2} and {5,5,6,6} give {0,0,6,6}.
PixelRect unite(PixelRect a, PixelRect b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// Any empty overlap becomes the zero rectangle, so callers can test empty() and unite it without
// carrying inverted corners.
PixelRect intersect(PixelRect a, PixelRect b) {
    const PixelRect r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
    return r.empty() ? PixelRect{} : r;
}

// The pixels a command's clip rectangle lets through, computed as the OpenGL 3 backend sets its
// scissor (truncating, from the bottom of the framebuffer).
PixelRect scissor_of(const ImVec4& clip, ImVec2 origin, ImVec2 scale, int height) {
    const ImVec2 lo((clip.x - origin.x) * scale.x, (clip.y - origin.y) * scale.y);
    const ImVec2 hi((clip.z - origin.x) * scale.x, (clip.w - origin.y) * scale.y);
    // A clip rectangle with no area lets no pixel through.
    if (hi.x <= lo.x || hi.y <= lo.y) return {};
    const int x = static_cast<int>(lo.x), w = static_cast<int>(hi.x - lo.x);
    // GL counts rows from the bottom, and y and height are truncated separately as the backend
    // does. Height 100, clip y 10.5 to 30.5 at scale 1: gl_y = 69, h = 20, rows 11 to 31.
    const int gl_y = static_cast<int>(static_cast<float>(height) - hi.y), h = static_cast<int>(hi.y - lo.y);
    const PixelRect r{x, height - gl_y - h, x + w, height - gl_y};
    return r.empty() ? PixelRect{} : r;
}

// The framebuffer's height as the backend takes it from the draw data.
int framebuffer_height(const ImDrawData& data) {
    return static_cast<int>(data.DisplaySize.y * data.FramebufferScale.y);
}

}  // namespace

bool DamageTracker::Command::operator==(const Command& o) const {
    return clip.x == o.clip.x && clip.y == o.clip.y && clip.z == o.clip.z && clip.w == o.clip.w &&
           texture == o.texture && vtx_offset == o.vtx_offset && idx_offset == o.idx_offset && count == o.count &&
           callback == o.callback && callback_data == o.callback_data;
}

bool DamageTracker::same(const List& kept, const ImDrawList& list) {
    // Sizes are checked first so that differing lists are rejected before any byte is compared.
    if (kept.vertices.size() != static_cast<std::size_t>(list.VtxBuffer.Size) ||
        kept.indices.size() != static_cast<std::size_t>(list.IdxBuffer.Size) ||
        kept.commands.size() != static_cast<std::size_t>(list.CmdBuffer.Size))
        return false;
    for (int i = 0; i < list.CmdBuffer.Size; ++i) {
        const ImDrawCmd& c = list.CmdBuffer[i];
        if (!(kept.commands[static_cast<std::size_t>(i)] == Command{c.ClipRect, c.TextureId, c.VtxOffset, c.IdxOffset,
                                                                    c.ElemCount, c.UserCallback, c.UserCallbackData}))
            return false;
    }
    return std::memcmp(kept.indices.data(), list.IdxBuffer.Data, kept.indices.size() * sizeof(ImDrawIdx)) == 0 &&
           std::memcmp(kept.vertices.data(), list.VtxBuffer.Data, kept.vertices.size() * sizeof(ImDrawVert)) == 0;
}

void DamageTracker::keep(List& kept, const ImDrawList& list, const ImDrawData& data, int width, int height) {
    const int fb_height = framebuffer_height(data);
    // update matches this pointer to tell whether a list came, went or moved in the painting
    // order.
    kept.source = &list;
    kept.vertices.assign(list.VtxBuffer.begin(), list.VtxBuffer.end());
    kept.indices.assign(list.IdxBuffer.begin(), list.IdxBuffer.end());
    kept.commands.clear();
    PixelRect clipped;  // every pixel its commands may draw
    for (const ImDrawCmd& c : list.CmdBuffer) {
        kept.commands.push_back(
            {c.ClipRect, c.TextureId, c.VtxOffset, c.IdxOffset, c.ElemCount, c.UserCallback, c.UserCallbackData});
        // Callbacks and commands with no elements draw no pixels of their own, so they widen
        // nothing.
        if (c.UserCallback == nullptr && c.ElemCount > 0)
            clipped = unite(clipped, scissor_of(c.ClipRect, data.DisplayPos, data.FramebufferScale, fb_height));
    }
    // A triangle covers no pixel outside its corners' bounding box; one pixel more on each side.
    float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const ImDrawVert& v : list.VtxBuffer) {
        x0 = std::min(x0, v.pos.x), y0 = std::min(y0, v.pos.y);
        x1 = std::max(x1, v.pos.x), y1 = std::max(y1, v.pos.y);
    }
    kept.extent = {};
    // A list with no vertices keeps an empty extent and damages nothing.
    if (x0 > x1) return;
    const ImVec2 o = data.DisplayPos, s = data.FramebufferScale;
    // Clamping keeps an infinite or huge coordinate within int range before the conversion.
    const auto edge = [](float v) { return static_cast<int>(std::clamp(v, -1e6f, 1e6f)); };
    const PixelRect box{edge(std::floor((x0 - o.x) * s.x)) - 1, edge(std::floor((y0 - o.y) * s.y)) - 1,
                        edge(std::ceil((x1 - o.x) * s.x)) + 1, edge(std::ceil((y1 - o.y) * s.y)) + 1};
    // The list can only touch pixels inside its vertex box, inside some scissor and inside the
    // framebuffer.
    kept.extent = intersect(intersect(box, clipped), PixelRect{0, 0, width, height});
}

PixelRect DamageTracker::update(const ImDrawData& data, int width, int height, const ImVec4& background,
                                std::uint64_t textures) {
    const PixelRect whole{0, 0, std::max(width, 0), std::max(height, 0)};
    // Any change of size, background, texture generation, origin, scale or list count makes every
    // kept pixel suspect.
    bool known = known_ && width == width_ && height == height_ && textures == textures_ &&
                 std::memcmp(&background, &background_, sizeof background) == 0 && data.DisplayPos.x == origin_.x &&
                 data.DisplayPos.y == origin_.y && data.FramebufferScale.x == scale_.x &&
                 data.FramebufferScale.y == scale_.y && static_cast<std::size_t>(data.CmdListsCount) == lists_.size();
    // Each list must be the same object at the same place in the order.
    for (int i = 0; known && i < data.CmdListsCount; ++i)
        known = lists_[static_cast<std::size_t>(i)].source == data.CmdLists[i];

    PixelRect damage;
    // Existing copies stay at their indices; new entries start with a null source. The max guards
    // a negative count.
    lists_.resize(static_cast<std::size_t>(std::max(data.CmdListsCount, 0)));
    for (int i = 0; i < data.CmdListsCount; ++i) {
        List& kept = lists_[static_cast<std::size_t>(i)];
        const ImDrawList& list = *data.CmdLists[i];
        if (known && same(kept, list)) continue;
        // A changed list damages the pixels it leaves, taken before keep replaces the extent, and
        // the pixels it now covers, added after.
        if (known) damage = unite(damage, kept.extent);
        keep(kept, list, data, width, height);
        if (known) damage = unite(damage, kept.extent);
    }
    // The copies are still refreshed above, so the next frame can be compared.
    if (!known) damage = whole;
    known_ = true;
    width_ = width, height_ = height;
    background_ = background;
    textures_ = textures;
    origin_ = data.DisplayPos, scale_ = data.FramebufferScale;
    return intersect(damage, whole);
}

void clip_draw_data(ImDrawData& data, PixelRect rect) {
    const ImVec2 o = data.DisplayPos, s = data.FramebufferScale;
    const int height = framebuffer_height(data);
    int lists = 0;
    data.TotalIdxCount = data.TotalVtxCount = 0;
    for (int n = 0; n < data.CmdListsCount; ++n) {
        ImDrawList* list = data.CmdLists[n];
        bool draws = false;
        for (ImDrawCmd& c : list->CmdBuffer) {
            if (c.UserCallback != nullptr) continue;
            const PixelRect r = intersect(scissor_of(c.ClipRect, o, s, height), rect);
            if (r.empty()) {
                // A zero-area rectangle at the origin gives an empty scissor, so the backend skips
                // the command.
                c.ClipRect = ImVec4(o.x, o.y, o.x, o.y);
                continue;
            }
            // Only a command with elements makes the list worth keeping.
            draws = draws || c.ElemCount > 0;
            // Back to the draw data's units, so that the backend's truncation gives these pixels
            // again: a quarter pixel inside on the left and below, half a pixel out on the right
            // and a quarter pixel in at the top.
            c.ClipRect =
                ImVec4((static_cast<float>(r.x0) + 0.25f) / s.x + o.x, (static_cast<float>(r.y0) - 0.5f) / s.y + o.y,
                       (static_cast<float>(r.x1) + 0.5f) / s.x + o.x, (static_cast<float>(r.y1) - 0.25f) / s.y + o.y);
        }
        // A list with nothing left to draw is left out, with its callbacks (which set the state
        // of its own draws).
        if (!draws) continue;
        // Lists are compacted in place in their painting order, and the totals are counted again
        // from those kept.
        data.CmdLists[lists++] = list;
        data.TotalIdxCount += list->IdxBuffer.Size;
        data.TotalVtxCount += list->VtxBuffer.Size;
    }
    data.CmdListsCount = lists;
}

}  // namespace ostrel
