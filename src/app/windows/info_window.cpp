// The information window: one message slot, shown until OK. Whoever writes the message has
// already translated and formatted it.
#include <imgui.h>

#include "app/windows/windows.h"
#include "i18n/tr.h"

namespace ostrel {

void show_info_window(AppState& app) {
    if (!app.info_message) return;
    bool ok = false;
    begin_centred_window(tr("Ostrel Download Manager") + "###info_message");
    ImGui::TextUnformatted(app.info_message->c_str());
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    const WindowKeys keys = window_keys();
    ok = ImGui::Button(tr("    OK    ").c_str()) || keys.enter || keys.escape;
    ImGui::End();
    if (ok) app.info_message.reset();
}

}  // namespace ostrel
