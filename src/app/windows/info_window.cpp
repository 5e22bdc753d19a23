// The information window: one message slot, shown until OK. Whoever writes the message has
// already translated and formatted it.
#include <imgui.h>
#include <imgui_internal.h>

#include "app/windows/windows.h"
#include "i18n/tr.h"

namespace ostrel {

void show_info_window(AppState& app) {
    if (!app.info_message) return;
    bool ok = false;
    const std::string label = tr("Ostrel Download Manager") + "###info_message";
    begin_centred_window(label, opened_by_itself_flags(label), /*opened_by_itself=*/true);
    ImGuiWindow* self = ImGui::GetCurrentWindow();
    ImGui::TextUnformatted(app.info_message->c_str());
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    const WindowKeys keys = window_keys();
    ok = ImGui::Button(tr("    OK    ").c_str()) || keys.enter || keys.escape;
    ImGui::End();
    // A message is never hidden behind the quota window; the countdown stays in front of both.
    const auto shown = [](const char* name) {
        ImGuiWindow* w = ImGui::FindWindowByName(name);
        return w != nullptr && w->Active ? w : nullptr;
    };
    if (shown("###quota_window") != nullptr) {
        ImGui::BringWindowToDisplayFront(self);
        if (ImGuiWindow* countdown = shown("###countdown_window")) ImGui::BringWindowToDisplayFront(countdown);
    }
    if (ok) app.info_message.reset();
}

}  // namespace ostrel
