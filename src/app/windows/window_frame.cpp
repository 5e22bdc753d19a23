// The frame most floating windows share: a window centred on the main window's drawing area
// that cannot be moved, the row of two buttons they end with, and the floating stand-in for a
// native window.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <imgui_stdlib.h>

#include "app/core/window_place.h"
#include "app/windows/windows.h"
#include "i18n/shaping.h"

namespace ostrel {

namespace {

ScreenRect rect_of(ImVec2 pos, ImVec2 size) {
    return ScreenRect{static_cast<int>(std::floor(pos.x)), static_cast<int>(std::floor(pos.y)),
                      static_cast<int>(std::ceil(size.x)), static_cast<int>(std::ceil(size.y))};
}

// The step of show_windows under way in this frame (0 before it starts), and the step in which
// each window was last drawn, kept in the lasting storage.
const ImGuiID kStepKey = ImHashStr("window_step"), kStepFrameKey = ImHashStr("window_step_frame");

ImGuiID drawn_in_step_key(ImGuiID window) { return ImHashData(&window, sizeof window, ImHashStr("drawn_in_step")); }
ImGuiID stamped_in_frame_key(ImGuiID window) { return ImHashData(&window, sizeof window, ImHashStr("step_frame")); }

int step_under_way(ImGuiStorage& s) {
    return s.GetInt(kStepFrameKey, -1) == ImGui::GetFrameCount() ? s.GetInt(kStepKey, 0) : 0;
}

// The floating window whose contents have the keyboard focus (not a panel of the main window, a
// menu, a tooltip or the toolkit's own stand-in window), while it is open; none else.
ImGuiWindow* typing_window() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.NavWindow == nullptr) return nullptr;
    ImGuiWindow* root = g.NavWindow->RootWindow;
    if (root->IsFallbackWindow) return nullptr;
    const int not_typed_in = ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip;
    if ((root->Flags & not_typed_in) != 0 || !(root->Active || root->WasActive)) return nullptr;
    return root;
}

}  // namespace

ImGuiStorage* lasting_storage(ImGuiContext& ctx) {
    for (ImGuiWindow* w : ctx.Windows)
        if (std::string_view(w->Name) == "Debug##Default") return &w->StateStorage;
    return nullptr;
}

void begin_window_step(int step) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGuiStorage* s = lasting_storage(g);
    if (s == nullptr) return;
    const int finished = step_under_way(*s);
    for (const ImGuiWindow* w : g.Windows) {
        if (!w->Active || s->GetInt(stamped_in_frame_key(w->ID), -1) == g.FrameCount) continue;
        s->SetInt(drawn_in_step_key(w->ID), finished);
        s->SetInt(stamped_in_frame_key(w->ID), g.FrameCount);
    }
    s->SetInt(kStepKey, step);
    s->SetInt(kStepFrameKey, g.FrameCount);
}

int window_step() {
    ImGuiStorage* s = lasting_storage(*ImGui::GetCurrentContext());
    return s != nullptr ? step_under_way(*s) : 0;
}

bool closed_this_frame(const ImGuiWindow& w) {
    if (w.Active) return false;
    if (!w.WasActive) return true;
    // Drawn in the last frame, not yet in this one: closed once its step has passed.
    ImGuiStorage* s = lasting_storage(*ImGui::GetCurrentContext());
    return s != nullptr && s->GetInt(drawn_in_step_key(w.ID), 0) < step_under_way(*s);
}

std::vector<OurWindow> our_windows_on_screen(WindowHost& host, const std::optional<MainWindowPlace>& place) {
    if (auto native = host.keyboard_window_rect()) return {OurWindow{*native, /*keyboard=*/true}};
    const ImGuiWindow* w = typing_window();
    if (w == nullptr || !place) return {};
    const ImVec2 origin = ImGui::GetMainViewport()->Pos;
    OurWindow typed;
    typed.rect = rect_of(ImVec2(w->Pos.x - origin.x + static_cast<float>(place->window.x),
                                w->Pos.y - origin.y + static_cast<float>(place->window.y)),
                         w->Size);
    typed.keyboard = true;
    typed.closed_this_frame = closed_this_frame(*w);
    return {typed};
}

std::vector<ScreenRect> typing_window_on_screen(WindowHost& host, const std::optional<MainWindowPlace>& place) {
    return windows_to_keep_clear_of(our_windows_on_screen(host, place), /*clear_of_countdown=*/false);
}

std::optional<ImVec2> clear_of_typing_window(const std::string& label, ImVec2 at, ImVec2 size) {
    ImGuiStorage* storage = lasting_storage(*ImGui::GetCurrentContext());
    if (storage == nullptr) return std::nullopt;
    const ImGuiID key = ImHashStr(("typed_in_when_shown:" + label).c_str());
    const ImGuiWindow* self = ImGui::FindWindowByName(label.c_str());
    if (self == nullptr || !self->WasActive) {
        const ImGuiWindow* typed = typing_window();
        storage->SetInt(key, typed != nullptr && typed != self ? static_cast<int>(typed->ID) : 0);
    }
    const ImGuiID typed_id = static_cast<ImGuiID>(storage->GetInt(key, 0));
    const ImGuiWindow* typed = typed_id != 0 ? ImGui::FindWindowByID(typed_id) : nullptr;
    if (typed == nullptr || closed_this_frame(*typed)) return std::nullopt;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ScreenRect placed = rect_of(at, size);
    const ScreenRect clear =
        keep_in_sight(placed, rect_of(typed->Pos, typed->Size), rect_of(vp->WorkPos, vp->WorkSize));
    if (clear == placed) return std::nullopt;
    return ImVec2(static_cast<float>(clear.x), static_cast<float>(clear.y));
}

void begin_centred_window(const std::string& label, int extra_flags, bool opened_by_itself) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImVec2 centre(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + vp->WorkSize.y * 0.5f);
    // Its size as last laid out (a new window is measured unseen in its first frame).
    const ImGuiWindow* self = ImGui::FindWindowByName(label.c_str());
    const ImVec2 size = self != nullptr ? self->Size : ImVec2(0.0f, 0.0f);
    const std::optional<ImVec2> clear =
        opened_by_itself
            ? clear_of_typing_window(label, ImVec2(centre.x - size.x * 0.5f, centre.y - size.y * 0.5f), size)
            : std::nullopt;
    if (clear)
        ImGui::SetNextWindowPos(*clear, ImGuiCond_Always);
    else
        ImGui::SetNextWindowPos(centre, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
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

namespace {

// Where the lasting storage keeps the window of the field edited last.
const ImGuiID kEditWindowKey = ImHashStr("the window of the field edited last");

// The text the toolkit's edit of a field holds.
std::string edit_text(const ImGuiInputTextState& edit) {
    const ImWchar* begin = edit.TextW.Data;
    const ImWchar* end = begin + edit.CurLenW;
    std::string out(static_cast<std::size_t>(ImTextCountUtf8BytesFromStr(begin, end)) + 1, '\0');
    out.resize(static_cast<std::size_t>(ImTextStrToUtf8(out.data(), static_cast<int>(out.size()), begin, end)));
    return out;
}

// Right before a field (`id` as given to it) about to show `text`: keeps its edit to the user's
// own typing since the program last gave the field its text (input_text). Whether the field is
// being edited.
bool own_typing_only(const char* id, const std::string& text) {
    const ImGuiID field = ImGui::GetID(id);
    const ImGuiInputTextState* edit = ImGui::GetInputTextState(field);
    if (edit == nullptr) return false;
    // While the field is edited, the toolkit hands every change on to `text` at once: a text that
    // differs was put there by the program since, which ends the edit too. (Escape puts back the
    // text an edit started from, and the window closes: it appears afresh.)
    if (ImGui::GetCurrentWindow()->RootWindow->Appearing || edit_text(*edit) != text) {
        forget_field_edit(id);
        return false;
    }
    if (ImGui::GetActiveID() != field) return false;
    // The window the edit is in, for the frames the field is not drawn in (another page).
    if (ImGuiStorage* memory = lasting_storage(*ImGui::GetCurrentContext()))
        memory->SetInt(kEditWindowKey, static_cast<int>(ImGui::GetCurrentWindow()->RootWindow->ID));
    return true;
}

}  // namespace

bool input_text(const char* id, std::string& text, int flags) {
    own_typing_only(id, text);
    return ImGui::InputText(id, &text, flags);
}

bool input_text_with_hint(const char* id, const char* hint, std::string& text, int flags) {
    own_typing_only(id, text);
    return ImGui::InputTextWithHint(id, hint, &text, flags);
}

bool input_text_multiline(const char* id, std::string& text, const ImVec2& size) {
    own_typing_only(id, text);
    return ImGui::InputTextMultiline(id, &text, size);
}

void forget_kept_edit() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.InputTextState.ID != g.ActiveId) g.InputTextState.ID = 0;
}

void forget_edit_of_opened_window() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.InputTextState.ID == 0 || g.InputTextState.ID == g.ActiveId) return;
    const ImGuiStorage* memory = lasting_storage(g);
    const auto owner = static_cast<ImGuiID>(memory != nullptr ? memory->GetInt(kEditWindowKey, 0) : 0);
    const ImGuiWindow* w = owner != 0 ? ImGui::FindWindowByID(owner) : nullptr;
    if (w != nullptr && w->Appearing) forget_kept_edit();
}

void forget_number_edit() {
    if (ImGui::IsItemActive()) return;
    if (ImGuiInputTextState* edit = ImGui::GetInputTextState(ImGui::GetItemID())) edit->ID = 0;
}

bool name_field(const char* id, std::string& text, int flags) {
    const bool editing = own_typing_only(id, text);
    const bool shaped = !editing && has_arabic_letters(text);
    // The field draws the text as typed, unseen; the shaped text is drawn over it.
    if (shaped) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0, 0, 0, 0));
    const bool result = ImGui::InputText(id, &text, flags);
    if (!shaped) return result;
    ImGui::PopStyleColor();
    const ImRect frame(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    // Too long for the field, it keeps its beginning: at the left of a left-to-right text, at the
    // right of a right-to-left one.
    const std::string shown = drawn_clipped(text, frame.GetWidth() - 2.0f * pad.x, [](std::string_view line) {
        return ImGui::CalcTextSize(line.data(), line.data() + line.size()).x;
    });
    ImGui::GetWindowDrawList()->PushClipRect(ImVec2(frame.Min.x + pad.x, frame.Min.y),
                                             ImVec2(frame.Max.x - pad.x, frame.Max.y), true);
    ImGui::GetWindowDrawList()->AddText(ImVec2(frame.Min.x + pad.x, frame.Min.y + pad.y),
                                        ImGui::GetColorU32(ImGuiCol_Text), shown.c_str());
    ImGui::GetWindowDrawList()->PopClipRect();
    return result;
}

void forget_field_edit(const char* id) {
    const ImGuiID field = ImGui::GetID(id);
    if (ImGui::GetActiveID() == field) ImGui::ClearActiveID();
    if (ImGuiInputTextState* edit = ImGui::GetInputTextState(field)) edit->ID = 0;
}

void field_takes_keyboard(const char* id, bool again) {
    const bool appearing = ImGui::IsWindowAppearing();
    if (appearing) forget_field_edit(id);
    if (appearing || again) ImGui::SetKeyboardFocusHere();
}

std::optional<std::pair<float, float>> native_window_position(const std::optional<MainWindowPlace>& place, float width,
                                                              float height, int cascade, float height_share,
                                                              const std::vector<ScreenRect>& keep) {
    if (!place) return std::nullopt;
    const ScreenRect& w = place->window;
    const ScreenRect& m = place->monitor;
    const float step = 30.0f * static_cast<float>(cascade);
    const auto fit = [](float at, float size, int start, int length) {
        return std::max(std::min(at, static_cast<float>(start + length) - size), static_cast<float>(start));
    };
    float x = static_cast<float>(w.x) + (static_cast<float>(w.width) - width) / 2.0f;
    float y = static_cast<float>(w.y) + static_cast<float>(w.height) * height_share - height / 2.0f;
    if (!keep.empty()) {
        // The first of a cascade goes clear of the user's window; the others keep their steps from
        // it. A window manager frames both windows outside the rectangles given (a title bar above
        // the contents): the user's window is kept clear of with room for the frames.
        constexpr int kFrame = 24;
        std::vector<ScreenRect> framed;
        for (const ScreenRect& k : keep)
            framed.push_back(ScreenRect{k.x - kFrame, k.y - kFrame, k.width + 2 * kFrame, k.height + 2 * kFrame});
        const ScreenRect clear =
            keep_in_sight(ScreenRect{static_cast<int>(std::round(fit(x, width, m.x, m.width))),
                                     static_cast<int>(std::round(fit(y, height, m.y, m.height))),
                                     static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))},
                          framed, m);
        x = static_cast<float>(clear.x), y = static_cast<float>(clear.y);
    }
    return std::pair<float, float>(std::round(fit(x + step, width, m.x, m.width)),
                                   std::round(fit(y + step, height, m.y, m.height)));
}

bool floating_native_window(const NativeWindowSpec& spec, const std::function<void()>& contents) {
    const std::string label = (spec.fallback_title.empty() ? spec.title : spec.fallback_title) + "###" + spec.id;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const float step = 30.0f * static_cast<float>(spec.cascade);
    // The spec's sizes are inner ones: the floating stand-in adds its title bar.
    const float title_bar = ImGui::GetFrameHeight();
    const ImVec2 size(spec.width, spec.height + title_bar);
    // One that opens by itself keeps clear of the window the user types in (the first of a
    // cascade; the others keep their steps from it).
    const std::optional<ImVec2> clear =
        spec.takes_keyboard ? std::nullopt
                            : clear_of_typing_window(label,
                                                     ImVec2(vp->WorkPos.x + (vp->WorkSize.x - size.x) * 0.5f,
                                                            vp->WorkPos.y + (vp->WorkSize.y - size.y) * 0.5f),
                                                     size);
    if (clear)
        ImGui::SetNextWindowPos(ImVec2(clear->x + step, clear->y + step), ImGuiCond_Appearing);
    else
        ImGui::SetNextWindowPos(
            ImVec2(vp->WorkPos.x + vp->WorkSize.x * 0.5f + step, vp->WorkPos.y + vp->WorkSize.y * 0.5f + step),
            ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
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
