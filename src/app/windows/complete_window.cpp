#include "app/windows/complete_window.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "app/core/desktop.h"
#include "app/core/display_format.h"
#include "app/core/when_done.h"
#include "app/windows/windows.h"
#include "i18n/shaping.h"
#include "i18n/tr.h"

namespace ostrel {

namespace {

constexpr float kWidth = 520.0f, kCellPaddingY = 2.0f;

void grid_row(const std::string& label) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(label.c_str());
    ImGui::TableNextColumn();
}

// A value cut at the window's edge, with the whole value in a tooltip: at the window's left edge
// (wherever the pointer is), its lines cut in reading order within the window's width, under the
// value, or over it where the window has no room below.
void cut_value(const std::string& value) {
    const std::string shown = drawn_text(value);
    ImGui::TextUnformatted(shown.c_str());
    if (!ImGui::IsItemHovered()) return;
    constexpr float kMargin = 1.0f;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float room = std::max(vp->WorkSize.x - 2.0f * (style.WindowPadding.x + kMargin), 40.0f);
    const auto measure = [](std::string_view line) {
        return ImGui::CalcTextSize(line.data(), line.data() + line.size()).x;
    };
    const std::vector<std::string> lines = drawn_lines(value, room, measure);
    const float height = static_cast<float>(lines.size()) * ImGui::GetTextLineHeightWithSpacing() +
                         2.0f * style.WindowPadding.y;
    float y = ImGui::GetItemRectMax().y + style.ItemSpacing.y;
    if (y + height > vp->WorkPos.y + vp->WorkSize.y)
        y = std::max(vp->WorkPos.y, ImGui::GetItemRectMin().y - style.ItemSpacing.y - height);
    ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x + kMargin, y));
    ImGui::BeginTooltip();
    for (const std::string& line : lines) ImGui::TextUnformatted(line.c_str());
    ImGui::EndTooltip();
}

// The inner height the window's contents take: three rows, the gap and the buttons.
float content_height() {
    const ImGuiStyle& s = ImGui::GetStyle();
    return std::ceil(2.0f * s.WindowPadding.y + 3.0f * (ImGui::GetTextLineHeight() + 2.0f * kCellPaddingY) +
                     2.0f * s.ItemSpacing.y + 6.0f + ImGui::GetFrameHeight());
}

struct CompleteButtons {
    bool closed = false;
    bool open = false;         // "Open" was clicked
    bool open_folder = false;  // "Open folder" was clicked
};

void complete_content(const Download& d, const std::string& path, bool raise_now, WindowHost& host,
                      CompleteButtons& out) {
    if (raise_now) host.raise_window_by_title(tr_text("Download complete"));
    ImGui::PushID(("dg" + std::to_string(d.id)).c_str());
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6.0f, kCellPaddingY));
    if (ImGui::BeginTable("grid", 2, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed);
        ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
        grid_row(tr("Address"));
        cut_value(d.url);
        grid_row(tr("Downloaded"));
        ImGui::TextUnformatted(downloaded_text(downloaded_bytes(d)).c_str());
        grid_row(tr("The file saved as"));
        cut_value(path);
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    ImGui::PopID();
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    // The window comes up on its own when a download ends, so a Return typed for another
    // program may land in it: its default only closes it, never opens the file.
    const WindowKeys keys = window_keys();
    const bool close_by_key = keys.escape || keys.enter;
    if (ImGui::Button(tr("Open").c_str())) {
        out.open = true;
        out.closed = true;
    }
    ImGui::SameLine();
    if (ImGui::Button(tr("Open folder").c_str())) {
        out.open_folder = true;
        out.closed = true;
    }
    ImGui::SameLine();
    if (ImGui::Button(tr("Close").c_str()) || close_by_key) out.closed = true;
}

}  // namespace

bool raise_once_flag(ImGuiContext& ctx, std::uint64_t id) {
    ImGuiStorage* storage = lasting_storage(ctx);
    if (storage == nullptr) return true;
    const ImGuiID key = ImHashData(&id, sizeof id, ImHashStr("done_raised"));
    if (storage->GetBool(key, false)) return false;
    storage->SetBool(key, true);
    return true;
}

std::string downloaded_text(std::uint64_t bytes) {
    return format_size(bytes) + " (" + std::to_string(bytes) + " Bytes)";
}

void show_complete_windows(AppState& app, WindowHost& host) {
    const std::vector<std::uint64_t> ids = app.complete_windows;
    if (ids.empty()) return;
    const std::optional<MainWindowPlace> place = host.main_window_place();
    // Clear of the window the user is in, and of the countdown, which stands in front of every
    // window at its own place.
    std::vector<OurWindow> ours = our_windows_on_screen(host, place);
    if (app.countdown) {
        const NativeWindowSpec countdown = countdown_message_spec(when_done_name(app.countdown->action), 30, place);
        if (countdown.position)
            ours.push_back(OurWindow{
                ScreenRect{static_cast<int>(countdown.position->first), static_cast<int>(countdown.position->second),
                           static_cast<int>(std::ceil(countdown.width)), static_cast<int>(std::ceil(countdown.height))},
                /*keyboard=*/false, /*closed_this_frame=*/false, /*countdown=*/true});
    }
    const std::vector<ScreenRect> keep = windows_to_keep_clear_of(ours, /*clear_of_countdown=*/true);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::uint64_t id = ids[i];
        auto h = find_download(app, id);
        if (!h) continue;
        Download d;
        {
            std::lock_guard lk(h->download_mutex);
            d = h->download.clone();
        }
        NativeWindowSpec spec;
        spec.id = "done_" + std::to_string(id);
        // The window system lays its titles out itself: it gets the text in reading order, and
        // only the drawn-inside stand-in gets it shaped.
        spec.title = tr_text("Download complete");
        spec.fallback_title = tr("Download complete");
        const float height = content_height();
        spec.width = kWidth;
        spec.height = height;
        spec.min_width = 380.0f;
        spec.min_height = height;
        spec.position = native_window_position(place, kWidth, height, static_cast<int>(i), 0.5f, keep);
        spec.cascade = static_cast<int>(i);
        const bool raise_now = raise_once_flag(*ImGui::GetCurrentContext(), id);
        CompleteButtons buttons;
        const std::string path = join_path(d.save_dir, d.file_name).string();
        const bool close_requested =
            host.native_window(spec, [&] { complete_content(d, path, raise_now, host, buttons); });
        if (buttons.open) open_with_default_app(app, path);
        if (buttons.open_folder) show_in_folder(app, path);
        if (buttons.closed || close_requested) std::erase(app.complete_windows, id);
    }
}

}  // namespace ostrel
