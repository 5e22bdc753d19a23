#include "app/window_host.h"

#include <imgui.h>

#include <cfloat>

namespace ostrel {

// The fallback: a floating window inside the main window, opened at the centre of its drawing
// area (a cascade of them steps down and to the right), movable, without a close button.
bool WindowHost::native_window(const NativeWindowSpec& spec, const std::function<void()>& contents) {
    const std::string label = (spec.fallback_title.empty() ? spec.title : spec.fallback_title) + "###" + spec.id;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const float step = 30.0f * static_cast<float>(spec.cascade);
    ImGui::SetNextWindowPos(
        ImVec2(vp->WorkPos.x + vp->WorkSize.x * 0.5f + step, vp->WorkPos.y + vp->WorkSize.y * 0.5f + step),
        ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // The spec's sizes are inner ones: the floating stand-in adds its title bar.
    const float title_bar = ImGui::GetFrameHeight();
    ImGui::SetNextWindowSize(ImVec2(spec.width, spec.height + title_bar), ImGuiCond_Appearing);
    ImGui::SetNextWindowSizeConstraints(ImVec2(spec.min_width, spec.min_height + title_bar), ImVec2(FLT_MAX, FLT_MAX));
    if (spec.focus) ImGui::SetNextWindowFocus();
    if (ImGui::Begin(label.c_str(), nullptr, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings))
        contents();
    ImGui::End();
    return false;
}

}  // namespace ostrel
