// The frame most floating windows share: a window centred on the main window's drawing area
// that cannot be moved, the row of two buttons they end with, and the floating stand-in for a
// native window.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <imgui_stdlib.h>

#include "app/windows/windows.h"
#include "i18n/shaping.h"

namespace ostrel {

void begin_centred_window(const std::string& label, int extra_flags) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + vp->WorkSize.y * 0.5f),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::Begin(label.c_str(), nullptr,
                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings | extra_flags);
    come_to_front_as_it_appears();
}

bool keyboard_taken_elsewhere(const std::string& label) {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.NavWindow == nullptr) return false;
    const ImGuiWindow* root = g.NavWindow->RootWindow;
    // The panels of the main window never come to the front; every floating window does.
    if ((root->Flags & ImGuiWindowFlags_NoBringToFrontOnFocus) != 0) return false;
    return root != ImGui::FindWindowByName(label.c_str());
}

int opened_by_itself_flags(const std::string& label) {
    return keyboard_taken_elsewhere(label) ? ImGuiWindowFlags_NoFocusOnAppearing : 0;
}

void come_to_front_as_it_appears() {
    if (ImGui::IsWindowAppearing()) ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
}

WindowKeys window_keys() {
    WindowKeys k;
    if (!ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows)) return k;
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    // A window that a key opened in this frame (Enter in the address window opens the next)
    // does not answer that same key.
    if (g.CurrentWindow->RootWindow->Appearing) return k;
    k.escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    k.enter = enter_meaning() == EnterMeaning::WindowDefault;
    return k;
}

ButtonRowResult button_row(const std::string& first, bool first_enabled, const std::string& second,
                           int default_button) {
    ButtonRowResult r;
    const WindowKeys keys = window_keys();
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    ImGui::BeginDisabled(!first_enabled);
    r.first = (ImGui::Button(first.c_str()) || (keys.enter && default_button == 0)) && first_enabled;
    ImGui::EndDisabled();
    ImGui::SameLine();
    r.second = ImGui::Button(second.c_str()) || keys.escape || (keys.enter && default_button == 1);
    return r;
}

bool name_field(const char* id, std::string& text, int flags) {
    const bool editing = ImGui::GetActiveID() == ImGui::GetID(id);
    const bool shaped = !editing && has_arabic_letters(text);
    // The field draws the text as typed, unseen; the shaped text is drawn over it.
    if (shaped) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0, 0, 0, 0));
    const bool result = ImGui::InputText(id, &text, flags);
    if (!shaped) return result;
    ImGui::PopStyleColor();
    const ImRect frame(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    const std::string shown = drawn_text(text);
    ImGui::GetWindowDrawList()->PushClipRect(ImVec2(frame.Min.x + pad.x, frame.Min.y),
                                             ImVec2(frame.Max.x - pad.x, frame.Max.y), true);
    ImGui::GetWindowDrawList()->AddText(ImVec2(frame.Min.x + pad.x, frame.Min.y + pad.y),
                                        ImGui::GetColorU32(ImGuiCol_Text), shown.c_str());
    ImGui::GetWindowDrawList()->PopClipRect();
    return result;
}

std::optional<std::pair<float, float>> native_window_position(const std::optional<MainWindowPlace>& place, float width,
                                                              float height, int cascade, float height_share) {
    if (!place) return std::nullopt;
    const ScreenRect& w = place->window;
    const ScreenRect& m = place->monitor;
    const float step = 30.0f * static_cast<float>(cascade);
    const auto fit = [](float at, float size, int start, int length) {
        return std::max(std::min(at, static_cast<float>(start + length) - size), static_cast<float>(start));
    };
    const float x = static_cast<float>(w.x) + (static_cast<float>(w.width) - width) / 2.0f + step;
    const float y = static_cast<float>(w.y) + static_cast<float>(w.height) * height_share - height / 2.0f + step;
    return std::pair<float, float>(std::round(fit(x, width, m.x, m.width)), std::round(fit(y, height, m.y, m.height)));
}

bool floating_native_window(const NativeWindowSpec& spec, const std::function<void()>& contents) {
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
    const bool takes_keyboard = spec.takes_keyboard || !keyboard_taken_elsewhere(label);
    if (spec.focus && takes_keyboard) ImGui::SetNextWindowFocus();
    const bool shown = ImGui::Begin(label.c_str(), nullptr,
                                    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                        (takes_keyboard ? 0 : ImGuiWindowFlags_NoFocusOnAppearing));
    if (spec.focus) ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    come_to_front_as_it_appears();
    if (shown) contents();
    ImGui::End();
    return false;
}

}  // namespace ostrel
