// Controls shared by the options pages, the page selector's table and the page dispatch.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>

#include "app/options/options_pages.h"
#include "app/windows/windows.h"
#include "i18n/tr.h"
#include "app/core/app_state.h"
#include "app/core/desktop.h"
#include "app/core/path_choice.h"

namespace ostrel {

// English page names in selector order; the index of each is the page number that
// options_page_body switches on. They pass through tr only when drawn.
const std::string_view kOptionsPageLabels[kOptionsPageCount] = {
    "General", "Connection", "Downloads", "Save To", "File Types", "Proxy", "Sounds", "Password Sites", "Antivirus",
};

// Each lambda captures `app` by reference, so the returned services must not outlive it. The
// folder key gets the prefix "options:" in both ask_folder and take_folder, so the answer is
// claimed under the same name it was asked under.
OptionsServices OptionsServices::system(AppState& app) {
    OptionsServices s;
    s.ask_folder = [&app](const std::string& key, const std::string& start) {
        ask_for_path(app, "options:" + key, PickKind::Folder, start);
    };
    s.take_folder = [&app](const std::string& key) { return take_chosen_path(app, "options:" + key); };
    s.system_proxy = [] { return system_proxy_setting(); };
    s.play_sound = [](const std::string& path) { play_sound_file(path); };
    s.extension_last_seen = [] { return extension_last_contact(); };
    // The duration_cast truncates toward zero to whole seconds.
    s.now_seconds = [] {
        return static_cast<std::int64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
    };
    s.fonts = app.fonts;
    return s;
}

// Any page number outside 0 to 8 draws nothing.
void options_page_body(Settings& s, std::uint8_t page, const OptionsServices& services) {
    switch (page) {
        case 0: options_general_page(s, services); break;
        case 1: options_connection_page(s, services); break;
        case 2: options_downloads_page(s, services); break;
        case 3: options_save_to_page(s, services); break;
        case 4: options_file_types_page(s, services); break;
        case 5: options_proxy_page(s, services); break;
        case 6: options_sounds_page(s, services); break;
        case 7: options_password_sites_page(s, services); break;
        case 8: options_antivirus_page(s, services); break;
        default: break;
    }
}

namespace options_ui {

// The part after "###" is the ImGui ID. For example, label("Delete") gives tr("Delete") +
// "###Delete", so the shown text follows the language while the ID stays the English text.
std::string label(std::string_view english) {
    std::string out = tr(english);
    out += "###";
    out += english;
    return out;
}

void text(std::string_view english) {
    const std::string t = tr(english);
    ImGui::TextUnformatted(t.c_str());
}

void row_label(std::string_view english) {
    ImGui::AlignTextToFramePadding();
    text(english);
}

bool check(std::string_view english, bool& value) { return ImGui::Checkbox(label(english).c_str(), &value); }

void hint_line(std::string_view text, const OptionsServices& services) {
    // The font is pushed and popped only when it is non-null, which keeps the font stack balanced.
    if (services.fonts.small) ImGui::PushFont(services.fonts.small);
    const std::string t = tr(text);
    ImGui::TextDisabled("%s", t.c_str());
    if (services.fonts.small) ImGui::PopFont();
}

void strong_label(std::string_view text, const OptionsServices& services) {
    if (services.fonts.bold) ImGui::PushFont(services.fonts.bold);
    const std::string t = tr(text);
    ImGui::TextUnformatted(t.c_str());
    if (services.fonts.bold) ImGui::PopFont();
}

namespace {
// The text is drawn as given, without tr. The pointer range lets a string_view that is not
// null-terminated be drawn.
void coloured(std::uint32_t colour, std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}
}  // namespace

void orange_text(std::string_view text) { coloured(kOrange, text); }
void green_text(std::string_view text) { coloured(kGreen, text); }

void space(float points) { ImGui::Dummy(ImVec2(0.0f, points)); }

bool drag_u32(const char* id, std::uint32_t& value, float speed, OptionRange range, float width) {
    // A stored value outside the range is pulled into it before drawing, even if the field is
    // never touched. For example, 40 connections with range 1 to 32 becomes 32. The bounds are
    // cast to u32 to match ImGuiDataType_U32.
    value = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(value, range.min, range.max));
    const std::uint32_t lo = static_cast<std::uint32_t>(range.min), hi = static_cast<std::uint32_t>(range.max);
    ImGui::SetNextItemWidth(width);
    const bool changed =
        ImGui::DragScalar(id, ImGuiDataType_U32, &value, speed, &lo, &hi, "%u", ImGuiSliderFlags_AlwaysClamp);
    forget_number_edit();
    return changed;
}

// `range` is a by-value copy, so its min and max can serve directly as the bound pointers
// DragScalar wants.
bool drag_u64(const char* id, std::uint64_t& value, float speed, OptionRange range, float width) {
    value = std::clamp(value, range.min, range.max);
    ImGui::SetNextItemWidth(width);
    const bool changed = ImGui::DragScalar(id, ImGuiDataType_U64, &value, speed, &range.min, &range.max, "%llu",
                                           ImGuiSliderFlags_AlwaysClamp);
    forget_number_edit();
    return changed;
}

std::optional<std::size_t> editable_rows(std::size_t count, const std::function<void(std::size_t)>& draw_row) {
    std::optional<std::size_t> pressed;
    for (std::size_t i = 0; i < count; ++i) {
        // Each row gets its own ID scope, so every row's "Delete" button and same-labelled fields
        // are told apart.
        ImGui::PushID(static_cast<int>(i));
        ImGui::TableNextRow();
        draw_row(i);
        ImGui::TableNextColumn();
        // The row is only reported here, not removed. Removing it is left to the caller after the
        // loop, so `count` stays valid while rows are drawn.
        if (ImGui::Button(label("Delete").c_str())) pressed = i;
        ImGui::PopID();
    }
    // The rows after a deleted one move up into the fields of the row above them: the edit the
    // toolkit keeps for the last field typed in (its undo) is not taken up by another row.
    if (pressed) forget_kept_edit();
    return pressed;
}

// The frame is drawn behind its contents: the contents go to the front channel of the
// window's draw list, the border and fill to the back one once the group's size is known.
namespace {
// Dummy is followed by the style's item spacing, which is subtracted here. For example, a pad of
// 12 with spacing 4 gives a dummy of 8, for a visible 12. It is never below 0.
float margin_dummy(float pad) { return std::max(0.0f, pad - ImGui::GetStyle().ItemSpacing.y); }
}  // namespace

FrameGroup::FrameGroup(float pad_x, float pad_y, bool filled)
    : pad_x_(pad_x), pad_y_(pad_y), filled_(filled), splitter_(std::make_unique<ImDrawListSplitter>()) {
    // Channel 1 takes the contents now and channel 0 later takes the frame. The splitter works on
    // this window's draw list, so the destructor must run in the same window, and nested frames
    // must close in reverse order.
    splitter_->Split(ImGui::GetWindowDrawList(), 2);
    splitter_->SetCurrentChannel(ImGui::GetWindowDrawList(), 1);
    ImGui::BeginGroup();
    ImGui::Dummy(ImVec2(0.0f, margin_dummy(pad_y_)));
    ImGui::Indent(pad_x_);
    // Controls that take the full width stop at the right margin.
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    work_max_x_ = w->WorkRect.Max.x;
    content_max_x_ = w->ContentRegionRect.Max.x;
    // The saved edges are restored in the destructor; between the two, full-width controls end
    // pad_x short.
    w->WorkRect.Max.x -= pad_x_;
    w->ContentRegionRect.Max.x -= pad_x_;
}

FrameGroup::~FrameGroup() {
    // The right edges are restored before EndGroup so the group measures the padded contents. The
    // left margin comes from Indent, the right and bottom from pad_x and pad_y added to the
    // group's rectangle.
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    w->WorkRect.Max.x = work_max_x_;
    w->ContentRegionRect.Max.x = content_max_x_;
    ImGui::Unindent(pad_x_);
    ImGui::EndGroup();
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max(ImGui::GetItemRectMax().x + pad_x_, ImGui::GetItemRectMax().y + pad_y_);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    splitter_->SetCurrentChannel(dl, 0);
    // Corners are rounded by at least 4 points even when the style's FrameRounding is smaller.
    const float rounding = std::max(ImGui::GetStyle().FrameRounding, 4.0f);
    if (filled_) dl->AddRectFilled(min, max, ImGui::GetColorU32(ImGuiCol_FrameBg), rounding);
    dl->AddRect(min, max, ImGui::GetColorU32(ImGuiCol_Border), rounding);
    // Merging puts channel 0's fill and border beneath the contents drawn in channel 1.
    splitter_->Merge(dl);
    // The bottom margin belongs to the frame.
    ImGui::Dummy(ImVec2(max.x - min.x, margin_dummy(pad_y_)));
}

}  // namespace options_ui
}  // namespace ostrel
