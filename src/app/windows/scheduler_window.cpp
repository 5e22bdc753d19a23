/*
 * Draws the Scheduler window once per frame, then acts on what the user did in it.
 * show_scheduler_window copies the queues and builds one row per download of the shown queue,
 * reading each download under its lock. scheduler_content draws the queue column and the chosen
 * page into a SchedulerResult, and apply_scheduler_result applies it after ImGui::End. Clicks on a
 * queue or tab change only local copies, which reach app.scheduler_state at the end of the frame,
 * so one frame draws one queue throughout. Times and the files-at-once count are written straight
 * into app.settings as they are drawn.
 */
#include "app/windows/scheduler_window.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <mutex>

#include "app/core/display_format.h"
#include "app/core/list_views.h"
#include "app/core/persistence.h"
#include "app/core/queue_ops.h"
#include "app/core/scheduler.h"
#include "app/core/text_util.h"
#include "app/core/row_status.h"
#include "app/windows/windows.h"
#include "i18n/shaping.h"
#include "i18n/tr.h"

namespace ostrel {

namespace {

constexpr float kWindowWidth = 680.0f;
constexpr float kQueuesWidth = 170.0f;
constexpr float kPageMinWidth = 460.0f;
constexpr float kPageMargin = 10.0f;
// The file list grows with its rows up to this height; past it the child window scrolls.
constexpr float kFilesMaxHeight = 220.0f;

void strong_text(const AppState& app, const std::string& text) {
    if (app.fonts.bold != nullptr) ImGui::PushFont(app.fonts.bold);
    ImGui::TextUnformatted(text.c_str());
    if (app.fonts.bold != nullptr) ImGui::PopFont();
}

// One time row: the check box, the HH:MM field and the hint when the text is not a valid time.
// Each queue's field has an id of its own: the edit of one queue's time is never taken up by
// another's.
void time_row(const char* label, const char* id, std::uint32_t queue_id, bool& enabled, std::string& text) {
    ImGui::Checkbox((tr(label) + "###" + id + "_on").c_str(), &enabled);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(60);
    ImGui::PushID(static_cast<int>(queue_id));
    input_text((std::string("##") + id).c_str(), text);
    ImGui::PopID();
    if (time_needs_hint(text)) {
        ImGui::SameLine();
        ImGui::TextColored(ImVec4(1, 0, 0, 1), "%s", tr("use HH:MM").c_str());
    }
}

void scheduling_page(AppState& app, std::uint32_t queue_id, SchedulerResult& result) {
    // The pointers point into app.settings, and into settings.queues for a named queue, so they
    // are used at once within this frame and not kept.
    const ScheduleFields f = schedule_fields(app.settings, queue_id);
    time_row("Start download at", "start_at", queue_id, *f.start_enabled, *f.start_at);
    time_row("Stop download at", "stop_at", queue_id, *f.stop_enabled, *f.stop_at);

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(tr("Files downloaded at the same time").c_str());
    ImGui::SameLine();
    // The count is one for all queues and is clamped to 1..20 before and after the drag. A stored
    // 0, say, is shown as 1, and because the value is written back every frame it is then stored
    // as 1.
    int at_once = static_cast<int>(std::clamp<std::uint32_t>(app.settings.max_at_once, 1, 20));
    ImGui::SetNextItemWidth(80);
    ImGui::DragInt("##max_at_once", &at_once, 0.25f, 1, 20, "%d", ImGuiSliderFlags_AlwaysClamp);
    // Once the drag is no longer active, its kept text edit is dropped, so typed text does not
    // outlive the value.
    forget_number_edit();
    app.settings.max_at_once = static_cast<std::uint32_t>(std::clamp(at_once, 1, 20));

    ImGui::Dummy(ImVec2(0, 6));
    // The buttons only set flags in result; apply_scheduler_result acts on them after the window
    // ends.
    if (ImGui::Button((tr("Start now") + "###start_now").c_str())) result.start_now = true;
    ImGui::SameLine();
    if (ImGui::Button((tr("Stop") + "###stop_now").c_str())) result.stop = true;
}

void files_page(AppState& app, const std::vector<QueueFileRow>& rows, SchedulerResult& result) {
    const float row_height = ImGui::GetTextLineHeight() + 4.0f;
    // The height allows one row per file plus the header row, plus 8 of slack. With a line height
    // of 16, 3 files want 4 × 20 + 8 = 88; 12 files want 268, which is capped at 220 and the rest
    // scrolls.
    const float wanted = (static_cast<float>(rows.size()) + 1.0f) * row_height + 8.0f;
    ImGui::BeginChild("##queue_files", ImVec2(0, std::min(kFilesMaxHeight, wanted)), false,
                      ImGuiWindowFlags_NavFlattened);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(7, 2));
    if (ImGui::BeginTable("##queue_files_grid", 3, ImGuiTableFlags_RowBg)) {
        ImGui::TableNextRow();
        for (const char* title : {"File Name", "Size", "Status"}) {
            ImGui::TableNextColumn();
            strong_text(app, tr(title));
        }
        for (const auto& row : rows) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            // Selection is kept by download id, not by row, so it follows a download when a move
            // reorders the list.
            const bool selected = app.queue_file_selected == row.id;
            if (ImGui::Selectable((drawn_text(row.file_name) + "##file" + std::to_string(row.id)).c_str(), selected))
                app.queue_file_selected = row.id;
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(row.size.c_str());
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(row.status.c_str());
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    ImGui::EndChild();

    ImGui::Dummy(ImVec2(0, 6));
    // The selected id may belong to a download of another queue or to one no longer listed; the
    // buttons are then disabled.
    const bool shown = app.queue_file_selected && std::any_of(rows.begin(), rows.end(), [&](const QueueFileRow& r) {
                           return r.id == *app.queue_file_selected;
                       });
    using A = SchedulerResult::FilesAction;
    ImGui::BeginDisabled(!shown);
    const auto button = [&](const char* label, const char* id, A action) {
        if (ImGui::Button((tr(label) + "###" + id).c_str()) && shown) {
            result.files_action = action;
            result.files_id = *app.queue_file_selected;
        }
    };
    button("Move up", "move_up", A::MoveUp);
    ImGui::SameLine();
    button("Move down", "move_down", A::MoveDown);
    ImGui::SameLine();
    button("Remove from queue", "remove_from_queue", A::Remove);
    ImGui::EndDisabled();
}

}  // namespace

bool time_needs_hint(std::string_view text) { return !is_valid_hhmm(trim_unicode(text)); }

std::optional<QueueFileRow> queue_file_row(const SharedDownload& h, std::uint32_t queue_id) {
    Download d;
    {
        std::lock_guard lk(h.download_mutex);
        // Only members of the queue are copied, and the copy is made under the lock; the strings
        // are built after the lock is released.
        if (!in_queue_of(h.download, queue_id)) return std::nullopt;
        d = h.download.clone_for_snapshots();
    }
    return QueueFileRow{d.file_name, d.size ? format_size(*d.size) : std::string(), row_status_text(d, h.moving.load()),
                        d.id};
}

bool index_in_queue(const std::vector<SharedDownloadPtr>& downloads, std::uint32_t queue_id, std::size_t index) {
    if (index >= downloads.size()) return false;
    const auto& h = downloads[index];
    std::lock_guard lk(h->download_mutex);
    return in_queue_of(h->download, queue_id);
}

ScheduleFields schedule_fields(Settings& settings, std::uint32_t queue_id) {
    // Queue 0 skips the search, and an id found in no queue also falls through to the settings'
    // own fields.
    if (queue_id != 0)
        for (auto& q : settings.queues)
            if (q.id == queue_id)
                return {&q.schedule.start_at_enabled, &q.schedule.start_at, &q.schedule.stop_at_enabled,
                        &q.schedule.stop_at};
    return {&settings.start_at_enabled, &settings.start_at, &settings.stop_at_enabled, &settings.stop_at};
}

void scheduler_content(AppState& app, std::uint32_t& queue_id, std::uint8_t& tab, const std::vector<QueueDef>& queues,
                       const std::vector<QueueFileRow>& rows, SchedulerResult& result) {
    // These are the queue and tab as they were when the frame began. Clicks below change queue_id
    // and tab, but this frame's highlight and page stay on what was shown, which is also the queue
    // the rows were built for.
    const std::uint32_t shown_queue = queue_id;
    const std::uint8_t shown_tab = tab;

    ImGui::BeginGroup();
    strong_text(app, tr("Queues"));
    for (const auto& q : queues)
        if (ImGui::Selectable((tr_name(q.name) + "##queue" + std::to_string(q.id)).c_str(), q.id == shown_queue, 0,
                              ImVec2(kQueuesWidth, 0)))
            queue_id = q.id;
    // Keeps the column kQueuesWidth wide even when there are no queues.
    ImGui::Dummy(ImVec2(kQueuesWidth, 0));
    ImGui::EndGroup();
    const ImVec2 left_max = ImGui::GetItemRectMax();

    ImGui::SameLine();
    // The separator's x is taken here, but the line is drawn only at the end, once both columns'
    // heights are known.
    const float separator_x = ImGui::GetCursorScreenPos().x;
    ImGui::Dummy(ImVec2(1, 1));
    ImGui::SameLine();

    ImGui::BeginGroup();
    const ImVec2 top = ImGui::GetCursorScreenPos();
    // Any tab but 1 shows the Scheduling page. Each tab is sized to its own text so both fit on
    // one line.
    if (ImGui::Selectable((tr("Scheduling") + "###tab_scheduling").c_str(), shown_tab != 1, 0,
                          ImGui::CalcTextSize(tr("Scheduling").c_str())))
        tab = 0;
    ImGui::SameLine();
    if (ImGui::Selectable((tr("Files in queue") + "###tab_files").c_str(), shown_tab == 1, 0,
                          ImGui::CalcTextSize(tr("Files in queue").c_str())))
        tab = 1;
    ImGui::Dummy(ImVec2(0, 4));

    // The page, in a frame with an inner margin, as wide as the room left.
    const float frame_width = std::max(kPageMinWidth, ImGui::GetContentRegionAvail().x);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 frame_min = ImGui::GetCursorScreenPos();
    // The contents go to channel 1 and the frame to channel 0, which is drawn after them once
    // their height is known; the merge puts the frame beneath the contents.
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(frame_min.x + kPageMargin, frame_min.y + kPageMargin));
    ImGui::BeginGroup();
    ImGui::PushItemWidth(frame_width - 2 * kPageMargin);
    // Makes the group as wide as the frame even when the page itself is narrower.
    ImGui::Dummy(ImVec2(frame_width - 2 * kPageMargin, 0));
    if (shown_tab == 1)
        files_page(app, rows, result);
    else
        scheduling_page(app, shown_queue, result);
    ImGui::PopItemWidth();
    ImGui::EndGroup();
    const ImVec2 frame_max(frame_min.x + frame_width, ImGui::GetItemRectMax().y + kPageMargin);
    dl->ChannelsSetCurrent(0);
    dl->AddRectFilled(frame_min, frame_max, ImGui::GetColorU32(ImGuiCol_FrameBg), 3.0f);
    dl->AddRect(frame_min, frame_max, ImGui::GetColorU32(ImGuiCol_Border), 3.0f);
    dl->ChannelsMerge();
    // Going back and reserving the whole frame makes the layout and the window's auto-resize count
    // it, margins included.
    ImGui::SetCursorScreenPos(frame_min);
    ImGui::Dummy(ImVec2(frame_width, frame_max.y - frame_min.y));
    ImGui::EndGroup();

    const float bottom = std::max(left_max.y, ImGui::GetItemRectMax().y);
    dl->AddLine(ImVec2(separator_x, top.y), ImVec2(separator_x, bottom), ImGui::GetColorU32(ImGuiCol_Separator));
}

void apply_scheduler_result(AppState& app, std::uint32_t queue_id, const SchedulerResult& result,
                            std::uint32_t chosen_queue, std::uint8_t chosen_tab) {
    // Start now only marks the queue as running; Stop goes through stop_queue.
    if (result.start_now) app.running_queues.insert(queue_id);
    if (result.stop) stop_queue(app, queue_id);

    using A = SchedulerResult::FilesAction;
    if (result.files_action != A::None) {
        // The queue's members by their places in the whole list.
        std::vector<std::size_t> places;
        std::optional<std::size_t> s;
        // Take list [A(q1), B(q2), C(q1), D(q1)] and queue q1: places is [0, 2, 3]. Choosing D
        // gives s = 2, and Move up swaps list[3] with list[2], putting D before C and leaving B
        // where it is.
        for (std::size_t i = 0; i < app.downloads.size(); ++i) {
            if (!index_in_queue(app.downloads, queue_id, i)) continue;
            std::uint64_t id;
            {
                std::lock_guard lk(app.downloads[i]->download_mutex);
                id = app.downloads[i]->download.id;
            }
            // Only the first entry with the chosen id is taken.
            if (id == result.files_id && !s) s = places.size();
            places.push_back(i);
        }
        if (s) {
            auto& list = app.downloads;
            // Raised for every action on a found member, even a move at an end of the queue that
            // changes nothing.
            ++app.list_generation;
            if (result.files_action == A::MoveUp && *s > 0) {
                std::swap(list[places[*s]], list[places[*s - 1]]);
            } else if (result.files_action == A::MoveDown && *s + 1 < places.size()) {
                std::swap(list[places[*s]], list[places[*s + 1]]);
            } else if (result.files_action == A::Remove) {
                std::lock_guard lk(list[places[*s]]->download_mutex);
                // Removing only takes the download out of its queue; it stays in the list with its
                // queue_id unchanged.
                list[places[*s]]->download.in_queue = false;
            }
        }
    }

    if (result.open) {
        app.scheduler_state = SchedulerWindowState{chosen_queue, chosen_tab};
    } else {
        // Tab 2 is the closed mark that show_scheduler_window checks first.
        app.scheduler_state.tab = 2;
        request_save(app);
    }
}

void show_scheduler_window(AppState& app) {
    if (app.scheduler_state.tab == 2) return;
    const std::uint32_t queue_id = app.scheduler_state.queue_id;
    std::uint32_t chosen_queue = queue_id;
    std::uint8_t chosen_tab = app.scheduler_state.tab;
    const std::vector<QueueDef> queues = app.settings.queues;
    std::vector<QueueFileRow> rows;
    // Rows are built for the queue the frame starts on; a queue clicked in this frame is shown
    // from the next frame.
    for (const auto& h : app.downloads)
        if (auto row = queue_file_row(*h, queue_id)) rows.push_back(std::move(*row));

    SchedulerResult result;
    // Width fixed, height fitted to the page shown. (A size asked for with a height of 0 would
    // fit the height anew in every frame, and the window loop would take the window for one
    // still settling.)
    ImGui::SetNextWindowSizeConstraints(ImVec2(kWindowWidth, 0.0f), ImVec2(kWindowWidth, FLT_MAX));
    if (begin_titled_window((tr("Scheduler") + "###scheduler").c_str(), &result.open,
                            ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize |
                                ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
        scheduler_content(app, chosen_queue, chosen_tab, queues, rows, result);
        // Escape closes through result.open just as the title bar's button does, so it also saves.
        if (window_keys().escape) result.open = false;
    }
    ImGui::End();
    // Results apply to queue_id, the queue that was shown, not to a queue just clicked.
    apply_scheduler_result(app, queue_id, result, chosen_queue, chosen_tab);
}

}  // namespace ostrel
