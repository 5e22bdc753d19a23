// The two windows the frame logic draws itself: "Download limit reached" and the countdown
// before the action chosen for the end of the downloads. Neither may be hidden: drawn inside the
// main window they stay in front of every other window there (the countdown in front of the
// quota window, since the quota can start the countdown). The countdown takes the keyboard focus
// once as it appears, so that Escape cancels it at once; the quota window takes it only while no
// other floating window has it, so that keys meant for that window never press its OK.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/windows/windows.h"
#include "i18n/tr.h"

namespace ostrel {

namespace {

std::string quota_text(std::uint64_t megabytes, std::uint64_t hours) {
    return std::to_string(megabytes) + " MB were downloaded in the last " + std::to_string(hours) +
           " hour(s). Downloads were stopped.";
}

std::string countdown_text(std::string_view action_name, std::uint64_t seconds_left) {
    return "The computer will do: " + std::string(action_name) + " in " + std::to_string(seconds_left) + " seconds.";
}

// The text and the one button, which is also the window's default: Enter and Escape press it.
bool message_contents(const std::string& text, const std::string& button) {
    ImGui::TextUnformatted(text.c_str());
    const WindowKeys keys = window_keys();
    return ImGui::Button(button.c_str()) || keys.enter || keys.escape;
}

std::pair<float, float> message_size(const std::string& text, const std::string& button) {
    const ImGuiStyle& s = ImGui::GetStyle();
    const ImVec2 t = ImGui::CalcTextSize(text.c_str());
    const ImVec2 b = ImGui::CalcTextSize(button.c_str());
    const float width = std::max(t.x, b.x + s.FramePadding.x * 2.0f) + s.WindowPadding.x * 2.0f;
    const float height = t.y + s.ItemSpacing.y + ImGui::GetFrameHeight() + s.WindowPadding.y * 2.0f;
    return {std::ceil(width), std::ceil(height)};
}

// Frames a message window asks for the focus after it appears: its first, and the next one, so
// that a window that appeared later in the same frame (a "Download complete") does not keep it.
constexpr int kFocusFrames = 2;

bool centred_message_window(const std::string& title, const std::string& id, const std::string& text,
                            const std::string& button, bool takes_keyboard) {
    const std::string label = title + "###" + id;
    const bool focus = takes_keyboard || !keyboard_taken_elsewhere(label);
    begin_centred_window(label, focus ? 0 : ImGuiWindowFlags_NoFocusOnAppearing, /*opened_by_itself=*/!takes_keyboard);
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID since = ImGui::GetID("##shown_since");
    if (w->Appearing && focus) storage->SetInt(since, ImGui::GetFrameCount());
    if (ImGui::GetFrameCount() - storage->GetInt(since, -kFocusFrames) < kFocusFrames) ImGui::FocusWindow(w);
    const bool pressed = message_contents(text, button);
    ImGui::End();
    ImGui::BringWindowToDisplayFront(w);
    return pressed;
}

}  // namespace

bool quota_message_contents(std::uint64_t megabytes, std::uint64_t hours) {
    return message_contents(quota_text(megabytes, hours), tr("OK"));
}

bool countdown_message_contents(std::string_view action_name, std::uint64_t seconds_left) {
    return message_contents(countdown_text(action_name, seconds_left), tr("Cancel"));
}

namespace {

// The quota window's centre stands a quarter of the main window's height down from its top.
constexpr float kQuotaHeightShare = 0.25f;

NativeWindowSpec message_spec(const std::string& id, std::string_view title, std::pair<float, float> size,
                              const std::optional<MainWindowPlace>& place, bool takes_keyboard,
                              float height_share = 0.5f, const std::vector<ScreenRect>& keep = {}) {
    NativeWindowSpec spec;
    spec.id = id;
    spec.title = tr_text(title);
    spec.fallback_title = tr(title);
    spec.width = spec.min_width = size.first;
    spec.height = spec.min_height = size.second;
    spec.position = native_window_position(place, size.first, size.second, 0, height_share, keep);
    spec.takes_keyboard = takes_keyboard;
    return spec;
}

}  // namespace

NativeWindowSpec quota_message_spec(std::uint64_t megabytes, std::uint64_t hours,
                                    const std::optional<MainWindowPlace>& place, const std::vector<ScreenRect>& keep) {
    return message_spec("quota_window", "Download limit reached", message_size(quota_text(megabytes, hours), tr("OK")),
                        place, /*takes_keyboard=*/false, kQuotaHeightShare, keep);
}

NativeWindowSpec countdown_message_spec(std::string_view action_name, std::uint64_t seconds_left,
                                        const std::optional<MainWindowPlace>& place) {
    // Measured with the most digits the count ever shows, so the window keeps its width.
    return message_spec(
        "countdown_window", "Downloads finished",
        message_size(countdown_text(action_name, std::max<std::uint64_t>(seconds_left, 30)), tr("Cancel")), place,
        /*takes_keyboard=*/true);
}

bool quota_message_window(std::uint64_t megabytes, std::uint64_t hours) {
    return centred_message_window(tr("Download limit reached"), "quota_window", quota_text(megabytes, hours), tr("OK"),
                                  /*takes_keyboard=*/false);
}

bool countdown_message_window(std::string_view action_name, std::uint64_t seconds_left) {
    return centred_message_window(tr("Downloads finished"), "countdown_window",
                                  countdown_text(action_name, seconds_left), tr("Cancel"), /*takes_keyboard=*/true);
}

}  // namespace ostrel
