/*
 * Draws one floating progress window for each id in AppState::progress_windows and turns its
 * buttons into actions on the download. On every frame, show_progress_windows copies the id list
 * and takes one snapshot of each download. It draws the title and the chosen page from that
 * snapshot into a ProgressResult, and only after ImGui::End does apply_progress_result act on it.
 * So pausing, cancelling or closing never changes the download or the window list while a window
 * is being drawn. The chosen page and the details switch live in AppState sets keyed by download
 * id. The exported text helpers (fraction, percentage, downloaded size, resume capability) build
 * the title and the status grid.
 */
#include "app/windows/progress_window.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <mutex>
#include <vector>

#include "app/core/display_format.h"
#include "app/core/queue_ops.h"
#include "app/paint/painters.h"
#include "app/windows/add_dialog_window.h"
#include "app/windows/windows.h"
#include "i18n/shaping.h"
#include "i18n/tr.h"
#include "model/rules.h"

namespace ostrel {

namespace {

// This blue is used for the address in both themes. Only the segment bar is told whether the theme
// is light.
constexpr ImU32 kAddressBlue = IM_COL32(20, 70, 160, 255);

// Formats one double into a 64-byte buffer, and snprintf cuts anything longer. The fractions here
// are clamped to 0..1, so the percentages shown are at most "100.00".
std::string printf_text(const char* format, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

// Compares the enum's underlying number, so the result depends on how WhenDoneAction is numbered.
// The power radio button and the force-close box both rely on it to tell whether a power action is
// chosen.
bool is_power_action(WhenDoneAction a) {
    const auto v = static_cast<std::uint8_t>(a);
    return v >= 2 && v <= 5;
}

// Measures text in the current font. It is passed to the line-cutting helpers so they break lines
// where ImGui would draw them.
float text_width(std::string_view text) { return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x; }

// Lines already cut to the window's width, one under the other.
void text_lines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) ImGui::TextUnformatted(line.c_str());
}

// A note in the interface's language, wrapped to the window's width: a Persian note is cut into
// lines in reading order, so its first words are on its first line.
void weak_note(std::string_view english) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    text_lines(tr_lines(english, ImGui::GetContentRegionAvail().x, text_width));
    ImGui::PopStyleColor();
}

void wrapped_text(const std::string& text) {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopTextWrapPos();
}

// A button whose width is known before it is drawn, for the right-aligned row.
float button_width(const std::string& label) {
    // The true argument stops the measurement at "##", so a label's hidden id adds no width. The
    // two frame paddings give the width of a default button.
    return ImGui::CalcTextSize(label.c_str(), nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2.0f;
}

// Selectables sized to their own text act as tabs. A click stores the page in AppState before
// progress_content asks progress_tab which page to draw, so the new page appears in the same
// frame.
void tab_row(AppState& app, std::uint64_t id) {
    const ProgressTab tab = progress_tab(app, id);
    const struct {
        ProgressTab tab;
        std::string label;
    } tabs[] = {{ProgressTab::Status, tr("Download status") + "###tab_status"},
                {ProgressTab::Limiter, tr("Speed Limiter") + "###tab_limiter"},
                {ProgressTab::WhenDone, tr("When done") + "###tab_when_done"}};
    bool first = true;
    for (const auto& t : tabs) {
        if (!first) ImGui::SameLine();
        first = false;
        const ImVec2 size = ImGui::CalcTextSize(t.label.c_str(), nullptr, true);
        if (ImGui::Selectable(t.label.c_str(), tab == t.tab, 0, size)) select_progress_tab(app, id, t.tab);
    }
}

void grid_row(const std::string& label, const std::string& value) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(label.c_str());
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(value.c_str());
}

// The note of a file the download left alone, on lines of its own under its message, in the
// value column and no wider than what is left of the window.
void file_left_row(const Download& d) {
    // The first cell is left empty so the note sits under the status value. No row is added when
    // file_left_text gives an empty note.
    const std::string note = file_left_text(d);
    if (note.empty()) return;
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TableNextColumn();
    text_lines(drawn_lines(note, ImGui::GetContentRegionAvail().x, text_width,
                           is_persian_ui() ? LineBase::rtl : LineBase::ltr));
}

void status_page(AppState& app, const Download& d, ProgressResult& r) {
    // Used only for the segment bar in the details section.
    const bool light = app.settings.theme == Theme::Light;
    ImGui::PushStyleColor(ImGuiCol_Text, kAddressBlue);
    // The window has a fixed width: a long address wraps instead of being cut.
    text_lines(drawn_lines(d.url, ImGui::GetContentRegionAvail().x, text_width));
    ImGui::PopStyleColor();
    vertical_gap(4.0f);

    const std::string labels[] = {tr("Status"),        tr("File size"), tr("Downloaded"),
                                  tr("Transfer rate"), tr("Time left"), tr("Resume capability")};
    float label_width = 0.0f;
    // The label column is as wide as the widest translated label. A longer translation therefore
    // pushes the values right instead of being cut.
    for (const std::string& label : labels) label_width = std::max(label_width, text_width(label));
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8.0f, 2.0f));  // 16 by 4 between cells
    if (ImGui::BeginTable("pg", 2, ImGuiTableFlags_SizingFixedFit)) {
        // The values take the rest of the window's width, where a long status wraps.
        ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, label_width);
        ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        // The Status row is built by hand rather than through grid_row because its value can span
        // several lines, cut to the width of the value column.
        ImGui::TextUnformatted(labels[0].c_str());
        ImGui::TableNextColumn();
        text_lines(progress_status_lines(d, ImGui::GetContentRegionAvail().x, text_width));
        file_left_row(d);
        grid_row(labels[1], d.size ? format_size(*d.size) : std::string("Unknown"));
        grid_row(labels[2], downloaded_text(d));
        grid_row(labels[3], transfer_rate_text(d.speed));
        const auto eta = download_eta(d);
        // The cell stays empty when download_eta gives no estimate.
        grid_row(labels[4], eta ? format_duration(*eta) : std::string());
        grid_row(labels[5], resume_capability_text(d));
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();

    vertical_gap(6.0f);
    // Without a fraction (size unknown and no segment count), an empty bar is drawn. The empty
    // overlay string hides ImGui's own percentage text.
    const float fraction = static_cast<float>(progress_fraction(d).value_or(0.0));
    ImGui::PushStyleColor(ImGuiCol_PlotHistogram, IM_COL32(0, 190, 120, 255));
    ImGui::ProgressBar(fraction, ImVec2(-1.0f, 16.0f), "");
    ImGui::PopStyleColor();
    vertical_gap(6.0f);

    // The switch is kept in a set keyed by download id, so it survives closing and reopening the
    // window.
    const bool details = app.progress_details_shown.contains(d.id);
    if (ImGui::Button(details ? "<< Hide details###details" : "Show details >>###details")) {
        if (details)
            app.progress_details_shown.erase(d.id);
        else
            app.progress_details_shown.insert(d.id);
    }
    const std::string cancel = tr("Cancel") + "###cancel";
    // The label comes from the snapshot status. apply_progress_result decides between stopping and
    // starting from that same status, so the action always matches the label that was clicked.
    const char* pause = is_running(d.status) ? "Pause###pause_resume" : "Resume###pause_resume";
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float right = ImGui::GetWindowContentRegionMax().x;
    const float cancel_x = right - button_width(cancel);
    // The positions are measured from the right edge of the content. For example, with right at
    // 464, a Cancel button 60 wide, a Pause button 50 wide and spacing 8, cancel_x is 404 and
    // pause_x is 346.
    const float pause_x = cancel_x - spacing - button_width(pause);
    ImGui::SameLine(pause_x);
    if (ImGui::Button(pause)) r.pause_resume = true;
    ImGui::SameLine(cancel_x);
    if (ImGui::Button(cancel.c_str())) r.cancel = true;

    // The set is checked again after the button, so a click that shows or hides the details takes
    // effect in the same frame.
    if (!app.progress_details_shown.contains(d.id)) return;
    vertical_gap(6.0f);
    const std::string heading = "Start positions and download progress by connections (" +
                                std::to_string(d.active_connections) + " active)";
    ImGui::TextUnformatted(heading.c_str());
    progress_bar(d.parts, d.size.has_value(), d.size.value_or(0), light);

    // Rows follow the start offsets, not the order of d.parts. stable_sort keeps parts with equal
    // starts in their stored order, and N. numbers the rows in this sorted order.
    std::vector<const Part*> parts;
    for (const Part& p : d.parts) parts.push_back(&p);
    std::stable_sort(parts.begin(), parts.end(), [](const Part* a, const Part* b) { return a->start < b->start; });
    const float row_h = ImGui::GetTextLineHeight() + 2.0f;
    // The +1 is the header row. With a 15-pixel row and 4 parts the height is 15*5+4 = 79. From 9
    // parts on (15*10+4 = 154) the height is capped at 150 and the table scrolls.
    const float height = std::min(150.0f, row_h * static_cast<float>(parts.size() + 1) + 4.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(12.0f, 1.0f));  // 24 by 2 between cells
    const std::string table_id = "conns" + std::to_string(d.id);
    if (ImGui::BeginTable(table_id.c_str(), 3,
                          ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY | ImGuiTableFlags_SizingFixedFit,
                          ImVec2(0.0f, height))) {
        ImGui::TableNextRow();
        // The bold font is optional. The header is drawn in the current font when it is null.
        if (app.fonts.bold != nullptr) ImGui::PushFont(app.fonts.bold);
        for (const char* h : {"N.", "Downloaded", "Info"}) {
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(tr(h).c_str());
        }
        if (app.fonts.bold != nullptr) ImGui::PopFont();
        std::size_t n = 0;
        for (const Part* p : parts) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::Text("%zu", ++n);
            ImGui::TableNextColumn();
            // Bytes done by this part. It shows 0 while pos has not passed start, so the unsigned
            // subtraction cannot wrap around.
            ImGui::TextUnformatted(format_size(p->pos > p->start ? p->pos - p->start : 0).c_str());
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(p->status_text.c_str());
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

void limiter_page(const SharedDownloadPtr& h, const Download& d) {
    bool ticked = d.speed_limit_kbps.has_value();
    // The field shows the stored limit, or 500 when there is none, clamped into the drag range.
    // For example, a stored 0 shows as 1. Unticking keeps the number visible but disabled.
    int field = static_cast<int>(std::clamp<std::uint32_t>(d.speed_limit_kbps.value_or(500), 1, 1000000));
    ImGui::Checkbox((tr("Use Speed Limiter") + "###use_limiter").c_str(), &ticked);
    ImGui::BeginDisabled(!ticked);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(tr("Maximum download speed").c_str());
    ImGui::SameLine();
    ImGui::SetNextItemWidth(110.0f);
    ImGui::DragInt("##limit", &field, 10.0f, 1, 1000000, "%d", ImGuiSliderFlags_AlwaysClamp);
    forget_number_edit();
    ImGui::SameLine();
    ImGui::TextUnformatted(tr("KBytes/sec").c_str());
    ImGui::EndDisabled();
    weak_note("The setting is kept for this file when it is stopped and resumed.");

    // An unticked box stores no limit. The write happens on every frame this page is drawn, taking
    // the lock only for the assignment.
    const auto value = limiter_page_value(ticked, field);
    std::lock_guard lk(h->download_mutex);
    h->download.speed_limit_kbps = value;
}

void when_done_page(AppState& app, const Download& d) {
    const std::string save_to = "\tSave To: " + drawn_text(join_path(d.save_dir, d.file_name).string());
    wrapped_text(save_to);
    vertical_gap(6.0f);
    ImGui::TextUnformatted(tr("After all downloads are finished:").c_str());

    // The action lives in AppState, not in the download, so a choice made in one progress window
    // shows in every progress window.
    WhenDoneAction& action = app.when_done_action;
    if (ImGui::RadioButton("Do nothing", action == WhenDoneAction::DoNothing)) action = WhenDoneAction::DoNothing;
    if (ImGui::RadioButton("Exit the program", action == WhenDoneAction::Exit)) action = WhenDoneAction::Exit;
    if (ImGui::RadioButton("Disconnect from the internet", action == WhenDoneAction::Disconnect))
        action = WhenDoneAction::Disconnect;
    const bool power = is_power_action(action);
    // The radio switches only when no power action is chosen yet. It then starts from ShutDown,
    // and a power action already chosen, such as Sleep, is left alone.
    if (ImGui::RadioButton((tr("Turn off / restart the computer:") + "###power").c_str(), power) && !power)
        action = WhenDoneAction::ShutDown;
    ImGui::SameLine();
    ImGui::SetNextItemWidth(140.0f);
    const std::string combo_id = "##after_all" + std::to_string(d.id);
    // While no power action is chosen, the combo previews ShutDown, which is what the radio button
    // would pick.
    const std::string preview(when_done_name(power ? action : WhenDoneAction::ShutDown));
    if (ImGui::BeginCombo(combo_id.c_str(), preview.c_str())) {
        for (WhenDoneAction a :
             {WhenDoneAction::ShutDown, WhenDoneAction::Restart, WhenDoneAction::Sleep, WhenDoneAction::Hibernate}) {
            const std::string item(when_done_name(a));
            // Picking an item chooses that power action directly, even when Do nothing was
            // selected before.
            if (ImGui::Selectable(item.c_str(), a == action)) action = a;
        }
        ImGui::EndCombo();
    }
    // The box is only editable with a power action chosen. Its value stays in app.force_close
    // either way.
    ImGui::BeginDisabled(!is_power_action(action));
    ImGui::Checkbox((tr("Force close running applications") + "###force_close").c_str(), &app.force_close);
    ImGui::EndDisabled();
    weak_note("A 30 second countdown with a Cancel button is shown before the computer is turned off.");
}

}  // namespace

// Segment counts take precedence over bytes whenever the stream's total is non-zero. For example,
// 3 of 12 segments give 0.25, while 250 of 1000 bytes also give 0.25. A Complete download gives 1
// on either path. An unknown or zero size gives no value.
std::optional<double> progress_fraction(const Download& d) {
    const bool complete = d.status == DownloadStatus::Complete;
    if (d.hls && d.hls->total != 0) {
        if (complete) return 1.0;
        return std::clamp(static_cast<double>(d.hls->done) / static_cast<double>(d.hls->total), 0.0, 1.0);
    }
    if (complete) return 1.0;
    if (d.size && *d.size != 0)
        return std::clamp(static_cast<double>(downloaded_bytes(d)) / static_cast<double>(*d.size), 0.0, 1.0);
    return std::nullopt;
}

std::string progress_percent_text(const Download& d) {
    const auto f = progress_fraction(d);
    // For example, a fraction of 0.473 gives "47% ". No fraction gives an empty string, so the
    // title starts with the name.
    return f ? printf_text("%.0f", *f * 100.0) + "% " : std::string();
}

namespace {

// The title cut to the title bar of a window `width` wide: the name keeps its beginning.
std::string fitted_progress_title(const Download& d, float width) {
    // The room for the name is the width minus two frame paddings, one font height, two inner
    // spacings and the percentage text. For example, 480 - 8 - 13 - 8 = 451 pixels, minus the
    // width of "47% ". The name is then clipped to that room.
    const ImGuiStyle& style = ImGui::GetStyle();
    const std::string percent = progress_percent_text(d);
    const float room = width - 2.0f * style.FramePadding.x - ImGui::GetFontSize() - 2.0f * style.ItemInnerSpacing.x -
                       text_width(percent);
    return percent + drawn_clipped(d.file_name, room, text_width);
}

}  // namespace

std::vector<std::string> progress_status_lines(const Download& d, float width,
                                               const std::function<float(std::string_view)>& measure) {
    // An empty message falls back to the list's status text as a single line, which is not cut to
    // the width.
    if (d.message.empty()) return {row_status_text(d)};
    return tr_lines(d.message, width, measure);
}

std::string downloaded_text(const Download& d) {
    const std::string size = format_size(downloaded_bytes(d));
    const auto f = progress_fraction(d);
    if (!f) return size;
    // For example, a fraction of 0.52 appends "  ( 52.00 % )" after the formatted size.
    return size + "  ( " + printf_text("%.2f", *f * 100.0) + " % )";
}

std::string resume_capability_text(const Download& d) {
    // The resumable flag is only reported once the size is known or parts exist. Before that it
    // says "Unknown".
    if (d.size || !d.parts.empty()) return d.resumable ? "Yes" : "No";
    return "Unknown";
}

ProgressTab progress_tab(const AppState& app, std::uint64_t id) {
    // WhenDone is checked first, so it wins when both sets hold the id.
    if (app.progress_when_done_tab.contains(id)) return ProgressTab::WhenDone;
    if (app.progress_limiter_tab.contains(id)) return ProgressTab::Limiter;
    return ProgressTab::Status;
}

void select_progress_tab(AppState& app, std::uint64_t id, ProgressTab tab) {
    switch (tab) {
        case ProgressTab::Status:
            app.progress_limiter_tab.erase(id);
            app.progress_when_done_tab.erase(id);
            break;
        case ProgressTab::Limiter:
            app.progress_limiter_tab.insert(id);
            app.progress_when_done_tab.erase(id);
            break;
        // The limiter set is left as it is. This has no effect on display because progress_tab
        // checks WhenDone first, and choosing Status or Limiter clears the WhenDone entry.
        case ProgressTab::WhenDone: app.progress_when_done_tab.insert(id); break;
    }
}

std::optional<std::uint32_t> limiter_page_value(bool ticked, int field) {
    if (!ticked) return std::nullopt;
    // The value is clamped again here independently of the drag. For example, a field of 0 gives 1
    // and 2,000,000 gives 1,000,000.
    return static_cast<std::uint32_t>(std::clamp(field, 1, 1000000));
}

// The tab row is drawn before the page is chosen, so a tab click already picks this frame's page.
void progress_content(AppState& app, const SharedDownloadPtr& h, const Download& d, ProgressResult& r) {
    tab_row(app, d.id);
    ImGui::Separator();
    switch (progress_tab(app, d.id)) {
        case ProgressTab::Status: status_page(app, d, r); break;
        case ProgressTab::Limiter: limiter_page(h, d); break;
        case ProgressTab::WhenDone: when_done_page(app, d); break;
    }
}

void apply_progress_result(AppState& app, const SharedDownloadPtr& h, DownloadStatus snapshot_status,
                           const ProgressResult& r) {
    if (r.pause_resume) {
        // Decided from the snapshot status rather than the live one, matching the label the user
        // saw on the button.
        if (is_running(snapshot_status))
            stop_by_user(app, h);
        else
            begin_download(app, h);  // refuses a Complete download by itself
    }
    // Cancel both stops the download and closes the window. A title-bar close or Escape only
    // closes it.
    if (r.cancel) stop_by_user(app, h);
    if (r.cancel || !r.open) {
        const std::uint64_t id = h->snapshot().id;
        // std::erase removes every occurrence of the id. A download listed twice therefore loses
        // both windows.
        std::erase(app.progress_windows, id);
    }
}

void show_progress_windows(AppState& app) {
    // The list is copied because apply_progress_result erases ids from app.progress_windows inside
    // this loop.
    const std::vector<std::uint64_t> ids = app.progress_windows;
    for (const std::uint64_t id : ids) {
        const SharedDownloadPtr h = find_download(app, id);
        if (!h) continue;  // gone from the list: the id stays, nothing is drawn
        // One copy taken under the lock serves the title, the page and the decision after drawing.
        const Download d = h->snapshot();
        ProgressResult r;
        // 480 wide, as high as its contents. (A size asked for with a height of 0 fits the height
        // anew in every frame, and the window loop would take the window for one still settling.)
        constexpr float kWidth = 480.0f;
        // The "###progress_" part keeps the window's identity fixed while the visible title
        // changes with the percentage.
        const std::string label = fitted_progress_title(d, kWidth) + "###progress_" + std::to_string(id);
        // Equal minimum and maximum widths pin the width at 480, while the height is left free for
        // the auto-resize.
        ImGui::SetNextWindowSizeConstraints(ImVec2(kWidth, 0.0f), ImVec2(kWidth, FLT_MAX));
        if (begin_titled_window(
                label.c_str(), &r.open,
                ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
            progress_content(app, h, d, r);
            // Escape acts like the title-bar close button. It is only checked while the window's
            // contents are being drawn.
            if (window_keys().escape) r.open = false;
        }
        ImGui::End();
        // Applied after ImGui::End, with the snapshot status that chose the Pause/Resume label.
        apply_progress_result(app, h, d.status, r);
    }
}

}  // namespace ostrel
