// The frame most floating windows share: a window centred on the main window's drawing area
// that cannot be moved, and the row of two buttons they end with.
#include <imgui.h>

#include "app/panels.h"

namespace ostrel {

void begin_centred_window(const std::string& label) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + vp->WorkSize.y * 0.5f),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::Begin(label.c_str(), nullptr,
                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
}

ButtonRowResult button_row(const std::string& first, bool first_enabled, const std::string& second) {
    ButtonRowResult r;
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    ImGui::BeginDisabled(!first_enabled);
    r.first = ImGui::Button(first.c_str()) && first_enabled;
    ImGui::EndDisabled();
    ImGui::SameLine();
    r.second = ImGui::Button(second.c_str());
    return r;
}

}  // namespace ostrel
