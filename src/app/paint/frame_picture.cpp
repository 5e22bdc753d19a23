#include "app/paint/frame_picture.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace ostrel {

std::uint64_t picture_fingerprint(const ImDrawData* dd) {
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    };
    if (!dd) return h;
    mix(&dd->DisplaySize, sizeof dd->DisplaySize);
    mix(&dd->FramebufferScale, sizeof dd->FramebufferScale);
    for (int n = 0; n < dd->CmdListsCount; ++n) {
        const ImDrawList* l = dd->CmdLists[n];
        mix(l->VtxBuffer.Data, static_cast<std::size_t>(l->VtxBuffer.Size) * sizeof(ImDrawVert));
        mix(l->IdxBuffer.Data, static_cast<std::size_t>(l->IdxBuffer.Size) * sizeof(ImDrawIdx));
        for (const ImDrawCmd& c : l->CmdBuffer) {
            mix(&c.ClipRect, sizeof c.ClipRect);
            mix(&c.TextureId, sizeof c.TextureId);
            mix(&c.ElemCount, sizeof c.ElemCount);
            mix(&c.IdxOffset, sizeof c.IdxOffset);
            mix(&c.VtxOffset, sizeof c.VtxOffset);
            const bool has_callback = c.UserCallback != nullptr;
            mix(&has_callback, sizeof has_callback);
        }
    }
    return h;
}

FrameReport interface_activity() {
    FrameReport r;
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    r.text_input = g.IO.WantTextInput;
    for (const bool down : g.IO.MouseDown) r.pointer_held = r.pointer_held || down;
    for (int b = 0; b < IM_ARRAYSIZE(g.IO.MouseDown); ++b)
        r.took_input = r.took_input || g.IO.MouseClicked[b] || g.IO.MouseReleased[b];
    // (The wheel and typed characters are cleared when the frame ends; a wheel scrolls the
    // picture, and a character comes with its key.)
    for (const float held : g.IO.KeysDownDuration) r.took_input = r.took_input || held == 0.0f;
    for (const ImGuiWindow* w : g.Windows) {
        if (!w->Active && !w->WasActive) continue;
        // Hidden for a frame while it measures itself, or growing to its contents.
        if (w->HiddenFramesCanSkipItems > 0 || w->HiddenFramesCannotSkipItems > 0 || w->HiddenFramesForRenderOnly > 0 ||
            w->AutoFitFramesX > 0 || w->AutoFitFramesY > 0) {
            r.settling = true;
            break;
        }
    }
    // A popup opened in this frame after the place where it is drawn: it appears in the next.
    for (const ImGuiPopupData& p : g.OpenPopupStack)
        if (p.Window == nullptr || !p.Window->Active) r.settling = true;
    return r;
}

}  // namespace ostrel
