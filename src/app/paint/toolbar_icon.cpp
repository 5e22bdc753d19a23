// The toolbar's vector icons.
//
// Each icon is a handful of circles, rounded rectangles, lines and triangles around a centre
// point, in a few base colours that a disabled button fades toward the theme's grey. Some
// icons lay a translucent tint over their disc or box; the tints are premultiplied colours
// (result = tint + (1 - alpha) * below), so they brighten what lies under them instead of
// darkening it. The renderer blends straight alpha, so the tinted shapes are wrapped in two
// draw callbacks that switch the blend function to premultiplied and back.
#include "app/paint/toolbar_icon.h"

#include <dlfcn.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ostrel {

namespace {

constexpr ImU32 rgb(int r, int g, int b) { return IM_COL32(r, g, b, 255); }
constexpr ImU32 rgba(int r, int g, int b, int a) { return IM_COL32(r, g, b, a); }

// Base colours.
constexpr ImU32 kCyan = rgb(0, 220, 255);
constexpr ImU32 kGreen = rgb(0, 230, 130);
constexpr ImU32 kRed = rgb(255, 70, 70);
constexpr ImU32 kDarkRed = rgb(220, 80, 80);
constexpr ImU32 kOrange = rgb(255, 160, 30);
constexpr ImU32 kBlue = rgb(60, 160, 255);
constexpr ImU32 kPurple = rgb(180, 80, 255);
constexpr ImU32 kGrey = rgb(140, 150, 170);

// Premultiplied tints, never faded.
constexpr ImU32 kGreenTint = rgba(0, 230, 130, 25);
constexpr ImU32 kCyanTint = rgba(0, 220, 255, 20);
constexpr ImU32 kFaintCyanTint = rgba(0, 220, 255, 15);
constexpr ImU32 kRedTint = rgba(255, 70, 70, 20);
constexpr ImU32 kFaintRedTint = rgba(255, 70, 70, 10);
constexpr ImU32 kOrangeTint = rgba(255, 160, 30, 20);
constexpr ImU32 kBlueTint = rgba(60, 160, 255, 20);
constexpr ImU32 kPurpleTint = rgba(180, 80, 255, 15);

std::uint32_t fade_toward(std::uint32_t colour, float t, const int target[3]) {
    if (t >= 1.0f) return colour;
    const int shifts[3] = {IM_COL32_R_SHIFT, IM_COL32_G_SHIFT, IM_COL32_B_SHIFT};
    std::uint32_t out = IM_COL32_A_MASK;
    for (int i = 0; i < 3; ++i) {
        const float c = static_cast<float>((colour >> shifts[i]) & 0xFF);
        // The small nudge keeps a result that is a whole number in exact arithmetic from
        // truncating to the one below through float rounding.
        float v = c * t + (1.0f - t) * static_cast<float>(target[i]) + 1e-3f;
        v = std::clamp(v, 0.0f, 255.0f);
        out |= static_cast<std::uint32_t>(v) << shifts[i];
    }
    return out;
}

// Premultiplied blending for the tints: glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA), then the
// renderer's own state again. The GL entry point is looked up in the process (the program and
// the picture tests link the GL library); without it the tints fall back to straight alpha.
using BlendFunc = void (*)(unsigned int, unsigned int);

BlendFunc gl_blend_func() {
    static const BlendFunc f = reinterpret_cast<BlendFunc>(dlsym(RTLD_DEFAULT, "glBlendFunc"));
    return f;
}

void premultiplied_blend(const ImDrawList*, const ImDrawCmd*) {
    constexpr unsigned int kOne = 1, kOneMinusSrcAlpha = 0x0303;
    if (BlendFunc f = gl_blend_func()) f(kOne, kOneMinusSrcAlpha);
}

struct Painter {
    ImDrawList* dl;
    ImVec2 c;

    ImVec2 at(float dx, float dy) const { return ImVec2(c.x + dx, c.y + dy); }

    void circle_outline(float dx, float dy, float r, float w, ImU32 col) const {
        dl->AddCircle(at(dx, dy), r, col, 0, w);
    }
    void circle_fill(float dx, float dy, float r, ImU32 col) const { dl->AddCircleFilled(at(dx, dy), r, col, 0); }
    // A rectangle's outline lies inside its edge.
    void rect_outline(float x0, float y0, float x1, float y1, float radius, float w, ImU32 col) const {
        const float h = w * 0.5f;
        dl->AddRect(at(x0 + h, y0 + h), at(x1 - h, y1 - h), col, std::max(0.0f, radius - h), 0, w);
    }
    void rect_fill(float x0, float y0, float x1, float y1, float radius, ImU32 col) const {
        dl->AddRectFilled(at(x0, y0), at(x1, y1), col, radius);
    }
    void line(float x0, float y0, float x1, float y1, float w, ImU32 col) const {
        dl->AddLine(at(x0, y0), at(x1, y1), col, w);
    }
    void triangle(float x0, float y0, float x1, float y1, float x2, float y2, ImU32 col) const {
        dl->AddTriangleFilled(at(x0, y0), at(x1, y1), at(x2, y2), col);
    }
    void radial(float angle_deg, float r0, float r1, float w, ImU32 col) const {
        const float a = angle_deg * std::numbers::pi_v<float> / 180.0f;
        const float cs = std::cos(a), sn = std::sin(a);
        line(r0 * cs, r0 * sn, r1 * cs, r1 * sn, w, col);
    }

    // Tinted shapes: premultiplied blending around them. The anti-aliased fringe that ImGui
    // gives a fill fades only the alpha; in premultiplied form it must fade the colour too, so
    // the fringe's fully transparent vertices are made (0, 0, 0, 0).
    template <class F> void tinted(F&& shapes) const {
        dl->AddCallback(premultiplied_blend, nullptr);
        const int first = dl->VtxBuffer.Size;
        shapes();
        for (int i = first; i < dl->VtxBuffer.Size; ++i)
            if ((dl->VtxBuffer[i].col & IM_COL32_A_MASK) == 0) dl->VtxBuffer[i].col = 0;
        dl->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
    }
};

void draw_queue_bars(const Painter& p, ImU32 grey) {
    p.rect_fill(-15, -12, 5, -8, 2, grey);
    p.rect_fill(-15, -5, 0, -1, 2, grey);
    p.rect_fill(-15, 2, 5, 6, 2, grey);
    p.rect_fill(-15, 9, 0, 13, 2, grey);
}

}  // namespace

std::uint32_t icon_fade_light(std::uint32_t colour, float t) {
    static const int target[3] = {235, 235, 235};
    return fade_toward(colour, t, target);
}

std::uint32_t icon_fade_dark(std::uint32_t colour, float t) {
    static const int target[3] = {60, 65, 80};
    return fade_toward(colour, t, target);
}

void draw_icon(ImDrawList* painter, ToolbarIcon icon, float x, float y, float fade, bool light) {
    const auto f = [&](ImU32 col) { return light ? icon_fade_light(col, fade) : icon_fade_dark(col, fade); };
    const ImU32 cyan = f(kCyan), green = f(kGreen), red = f(kRed), orange = f(kOrange), blue = f(kBlue),
                purple = f(kPurple), grey = f(kGrey);
    const float W = light ? 2.0f : 2.5f;
    const ImU32 gear_body = light ? rgb(245, 247, 252) : rgb(28, 32, 42);
    const Painter p{painter, ImVec2(x, y)};

    switch (icon) {
        case ToolbarIcon::Add:
            p.circle_outline(0, 0, 15, 2.5f, green);
            p.tinted([&] { p.circle_fill(0, 0, 15, kGreenTint); });
            p.line(-8, 0, 8, 0, W, green);
            p.line(0, -8, 0, 8, W, green);
            break;
        case ToolbarIcon::Resume:
            p.circle_outline(0, 0, 15, 2.5f, cyan);
            p.tinted([&] { p.circle_fill(0, 0, 15, kCyanTint); });
            p.line(0, -9, 0, 2, W, cyan);
            p.triangle(-7, 1, 7, 1, 0, 10, cyan);
            break;
        case ToolbarIcon::Stop:
            p.tinted([&] { p.rect_fill(-14, -14, 14, 14, 5, kRedTint); });
            p.rect_outline(-14, -14, 14, 14, 5, 2.5f, red);
            p.rect_fill(-5, -5, 5, 5, 2, red);
            break;
        case ToolbarIcon::StopAll: {
            const ImU32 dark_red = f(kDarkRed);
            p.tinted([&] { p.rect_fill(-6, -16, 16, 6, 4, kFaintRedTint); });
            p.rect_outline(-6, -16, 16, 6, 4, 1.5f, dark_red);
            p.tinted([&] { p.rect_fill(-14, -8, 8, 14, 4, kRedTint); });
            p.rect_outline(-14, -8, 8, 14, 4, 2.5f, red);
            p.rect_fill(-7, -1, 1, 7, 2, red);
            break;
        }
        case ToolbarIcon::Delete:
            p.tinted([&] { p.rect_fill(-9, -7, 9, 14, 2, kOrangeTint); });
            p.rect_outline(-9, -7, 9, 14, 2, 2.0f, orange);
            p.rect_outline(-12, -12, 12, -8, 2, 2.0f, orange);
            for (float lx : {-4.0f, 0.0f, 4.0f}) p.line(lx, -3, lx, 10, 1.5f, orange);
            break;
        case ToolbarIcon::Options:
            for (int k = 0; k < 8; ++k) p.radial(45.0f * k, 8, 15, 4.5f, blue);
            p.circle_fill(0, 0, 11, gear_body);
            p.circle_outline(0, 0, 11, 2.0f, blue);
            p.circle_fill(0, 0, 4.5f, blue);
            break;
        case ToolbarIcon::Scheduler:
            p.circle_outline(0, 0, 15, 2.5f, purple);
            p.tinted([&] { p.circle_fill(0, 0, 15, kPurpleTint); });
            p.line(0, 0, 0, -9, 2.5f, purple);
            p.line(0, 0, 6, 4, 2.0f, purple);
            for (int k = 0; k < 12; ++k) p.radial(30.0f * k, k % 3 == 0 ? 11.5f : 12.5f, 14, 1.0f, purple);
            break;
        case ToolbarIcon::StartQueue:
            draw_queue_bars(p, grey);
            p.triangle(4, -7, 16, 3, 4, 13, green);
            break;
        case ToolbarIcon::StopQueue:
            draw_queue_bars(p, grey);
            p.tinted([&] { p.rect_fill(3.5f, -3.5f, 16.5f, 9.5f, 2, kRedTint); });
            p.rect_outline(3.5f, -3.5f, 16.5f, 9.5f, 2, 2.0f, red);
            break;
        case ToolbarIcon::Grabber:
            p.tinted([&] { p.circle_fill(-3, -4, 10, kFaintCyanTint); });
            p.circle_outline(-3, -4, 10, 2.5f, cyan);
            p.line(4.5f, 3, 13, 12, 4.0f, orange);
            break;
        case ToolbarIcon::TellAFriend:
            p.tinted([&] { p.circle_fill(-6, -6, 7, kOrangeTint); });
            p.circle_outline(-6, -6, 7, 2.0f, orange);
            p.tinted([&] { p.circle_fill(7, -3, 5.5f, kBlueTint); });
            p.circle_outline(7, -3, 5.5f, 2.0f, blue);
            p.line(-6, 1, 2, 5, 1.5f, orange);
            p.line(7, 2.5f, 13, 8, 1.5f, blue);
            break;
        case ToolbarIcon::Theme: {
            const ImU32 sun = f(kOrange);
            p.circle_outline(0, 0, 9, 2.0f, sun);
            for (int k = 0; k < 8; ++k) p.radial(45.0f * k, 11, 14.5f, 1.5f, sun);
            p.circle_fill(0, 0, 4, sun);
            break;
        }
    }
}

}  // namespace ostrel
