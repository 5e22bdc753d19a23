#include "app/window_host.h"

#include <imgui.h>

namespace ostrel {

bool WindowHost::native_window(const NativeWindowSpec& spec, const std::function<void()>& contents) {
    const std::string label = (spec.fallback_title.empty() ? spec.title : spec.fallback_title) + "###" + spec.id;
    // The spec's size is the inner one: the floating stand-in adds its title bar.
    ImGui::SetNextWindowSize(ImVec2(spec.width, spec.height + ImGui::GetFrameHeight()), ImGuiCond_Appearing);
    if (spec.focus) ImGui::SetNextWindowFocus();
    if (ImGui::Begin(label.c_str(), nullptr, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) contents();
    ImGui::End();
    return false;
}

}  // namespace ostrel
