#include "app/panels/status_bar.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>

#include "app/core/display_format.h"
#include "app/paint/painters.h"
#include "app/panels/panels.h"
#include "i18n/tr.h"

namespace ostrel {

namespace {

constexpr float kTotalBoxWidth = 260.0f;
constexpr float kTotalBoxMinHeight = 18.0f;

ImVec4 rgb(int r, int g, int b) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); }

void separator() {
    ImGui::SameLine();
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine();
}

void coloured_label(const std::string& text, const ImVec4& colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    status_label(text);
    ImGui::PopStyleColor();
}

}  // namespace

StatusBarFigures status_bar_figures(AppState& app) { return list_figures(current_list_index(app)); }

std::vector<std::string> status_notice_lines(const AppState& app, float width) {
    if (!app.bridge_stopped) return {};
    return tr_lines(kBridgeStoppedText, width,
                    [](std::string_view t) { return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x; });
}

float status_notice_height(std::size_t lines) {
    return static_cast<float>(lines) * ImGui::GetTextLineHeightWithSpacing();
}

std::string total_size_text(std::uint64_t size, std::size_t unknown) {
    const std::string suffix = unknown != 0 ? " (+" + std::to_string(unknown) + " unknown)" : std::string();
    return tr("Total size") + ": " + format_size(size) + suffix;
}

void draw_status_bar(AppState& app) {
    const bool light = app.settings.theme == Theme::Light;
    const ImVec4 secondary = light ? rgb(90, 100, 120) : rgb(130, 140, 160);
    const ImVec4 highlight = light ? rgb(30, 160, 100) : rgb(0, 190, 120);
    const StatusBarFigures f = status_bar_figures(app);

    const ImVec4 warning = light ? rgb(190, 30, 30) : rgb(255, 110, 100);
    const std::vector<std::string> notice = status_notice_lines(app, ImGui::GetContentRegionAvail().x);

    // The top of the status bar's drawing area and the height of its row of figures (the notice
    // lies below it), for the box under the Size column.
    const ImVec2 area_top = ImGui::GetCursorScreenPos();
    const float row_height = ImGui::GetContentRegionAvail().y - status_notice_height(notice.size());

    coloured_label(std::to_string(f.downloads) + " " + tr("downloads"), secondary);
    separator();
    coloured_label(std::to_string(f.running) + " " + tr("active"), secondary);

    const std::string total = total_size_text(f.shown_size, f.shown_unknown);
    if (app.size_column) {
        // Drawn apart from the row, under the list's Size column, but never over the counts
        // (the Size column lies under the tree when the list is scrolled sideways). The row
        // goes on after the total.
        ImGui::SameLine();
        const ImVec2 row_cursor = ImGui::GetCursorScreenPos();
        const float left = std::max(app.size_column->first, row_cursor.x + ImGui::GetStyle().ItemSpacing.x);
        ImGui::SetCursorScreenPos(ImVec2(left, area_top.y));
        const float height = std::max(kTotalBoxMinHeight, row_height);
        ImGui::BeginChild("##total_size", ImVec2(kTotalBoxWidth, height), false,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                              ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings);
        coloured_label(total, secondary);
        ImGui::EndChild();
        ImGui::SetCursorScreenPos(ImVec2(left + ImGui::CalcTextSize(total.c_str()).x, row_cursor.y));
        ImGui::Dummy(ImVec2(0, ImGui::GetTextLineHeight()));
    } else {
        separator();
        coloured_label(total, secondary);
    }

    if (f.speed > 0.0) {
        separator();
        coloured_label(transfer_rate_text(f.speed), highlight);
    }
    if (!app.running_queues.empty()) {
        separator();
        coloured_label(tr("Queue running"), highlight);
    }
    // Stays until a save succeeds: the user must not find out only at the next start.
    if (app.save_error) {
        separator();
        coloured_label(*app.save_error, warning);
    }
    // Under the figures, in lines as wide as the bar: read whole in any language and width.
    for (const std::string& line : notice) coloured_label(line, warning);
}

}  // namespace ostrel
