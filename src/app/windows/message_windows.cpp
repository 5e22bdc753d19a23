#include <imgui.h>

#include <string>

#include "app/windows/windows.h"
#include "i18n/tr.h"

namespace ostrel {

namespace {

bool centred_message_window(const std::string& title, const std::string& id, const std::string& text,
                            const std::string& button) {
    begin_centred_window(title + "###" + id);
    ImGui::TextUnformatted(text.c_str());
    const WindowKeys keys = window_keys();
    const bool pressed = ImGui::Button(button.c_str()) || keys.enter || keys.escape;
    ImGui::End();
    return pressed;
}

}  // namespace

bool quota_message_window(std::uint64_t megabytes, std::uint64_t hours) {
    const std::string text = std::to_string(megabytes) + " MB were downloaded in the last " + std::to_string(hours) +
                             " hour(s). Downloads were stopped.";
    return centred_message_window(tr("Download limit reached"), "quota_window", text, tr("OK"));
}

bool countdown_message_window(std::string_view action_name, std::uint64_t seconds_left) {
    const std::string text = "The computer will do: " + std::string(action_name) + " in " +
                             std::to_string(seconds_left) + " seconds.";
    return centred_message_window(tr("Downloads finished"), "countdown_window", text, tr("Cancel"));
}

}  // namespace ostrel
