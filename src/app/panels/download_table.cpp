#include "app/panels/download_table.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "app/core/desktop.h"
#include "app/core/display_format.h"
#include "app/core/list_index.h"
#include "app/core/persistence.h"
#include "app/core/row_status.h"
#include "app/paint/painters.h"
#include "app/panels/panels.h"
#include "app/panels/row_actions.h"
#include "i18n/shaping.h"
#include "i18n/tr.h"

namespace ostrel {

namespace {

std::optional<std::size_t> index_of(const std::vector<std::uint64_t>& ids, std::uint64_t id) {
    auto it = std::find(ids.begin(), ids.end(), id);
    if (it == ids.end()) return std::nullopt;
    return static_cast<std::size_t>(it - ids.begin());
}

void add_range(AppState& app, const std::vector<std::uint64_t>& visible, std::size_t a, std::size_t b) {
    for (std::size_t i = std::min(a, b); i <= std::max(a, b); ++i) app.selection.insert(visible[i]);
}

bool contains(const Rect4& r, float x, float y) { return x >= r[0] && x <= r[2] && y >= r[1] && y <= r[3]; }

}  // namespace

void apply_click(AppState& app, const std::vector<std::uint64_t>& visible, std::uint64_t id, bool ctrl, bool shift) {
    if (shift && app.range_anchor) {
        const auto a = index_of(visible, *app.range_anchor);
        const auto b = index_of(visible, id);
        if (a && b) {
            if (!ctrl) app.selection.clear();
            add_range(app, visible, *a, *b);
            return;
        }
    }
    if (ctrl) {
        if (!app.selection.erase(id)) app.selection.insert(id);
    } else {
        app.selection = {id};
    }
    app.range_anchor = id;
}

void apply_drag_start(AppState& app, std::uint64_t id) {
    if (!app.selection.empty() && app.selection.contains(id)) {
        app.dragged_ids.assign(app.selection.begin(), app.selection.end());
    } else {
        app.drag_select_origin = id;
        app.range_anchor = id;
    }
}

DragFeedback follow_queue_drag(AppState& app, const PointerState& p) {
    DragFeedback fb;
    if (app.dragged_ids.empty()) return fb;
    fb.dragging = true;
    fb.count = app.dragged_ids.size();
    const std::pair<std::uint32_t, Rect4>* target = nullptr;
    if (p.pos) {
        for (const auto& t : app.queue_drop_targets)
            if (contains(t.second, p.pos->first, p.pos->second)) {
                target = &t;
                break;
            }
    }
    if (!p.primary_down) {
        if (target) {
            const std::uint32_t queue_id = target->first;
            const auto ids = std::move(app.dragged_ids);
            for (const auto id : ids) {
                auto h = find_download(app, id);
                if (!h) continue;
                std::lock_guard lk(h->download_mutex);
                if (h->download.status == DownloadStatus::Complete) continue;
                h->download.in_queue = true;
                h->download.queue_id = queue_id;
            }
            request_save(app);
        }
        app.dragged_ids.clear();
        return fb;
    }
    if (p.pos) {
        if (target) fb.target = target->second;
        fb.show_tooltip = true;
    }
    return fb;
}

void follow_drag_select(AppState& app, const std::vector<std::uint64_t>& visible,
                        const std::vector<std::pair<std::uint64_t, Rect4>>& row_rects, const PointerState& p) {
    if (!app.drag_select_origin) return;
    if (!p.primary_down) {
        app.drag_select_origin.reset();
        return;
    }
    const auto i = index_of(visible, *app.drag_select_origin);
    if (!i || !p.pos || row_rects.empty()) return;
    const float y = p.pos->second;
    const std::pair<std::uint64_t, Rect4>* under = nullptr;
    for (const auto& r : row_rects)
        if (y >= r.second[1] && y <= r.second[3]) {
            under = &r;
            break;
        }
    if (!under) under = y < row_rects.front().second[1] ? &row_rects.front() : &row_rects.back();
    const std::size_t k = index_of(visible, under->first).value_or(*i);
    if (!p.ctrl) app.selection.clear();
    add_range(app, visible, *i, k);
}

DragFeedback apply_table_events(AppState& app, WindowHost& host, const std::vector<std::uint64_t>& visible,
                                const TableEvents& ev, const PointerState& p) {
    if (ev.size_header)
        app.size_column = std::make_pair((*ev.size_header)[0], (*ev.size_header)[2] - (*ev.size_header)[0]);
    if (ev.click) apply_click(app, visible, *ev.click, ev.click_ctrl, ev.click_shift);
    if (ev.drag_start) apply_drag_start(app, *ev.drag_start);
    const DragFeedback fb = follow_queue_drag(app, p);
    follow_drag_select(app, visible, ev.row_rects, p);
    if (ev.double_click) carry_out(app, host, UserAction::OpenDownload, *ev.double_click);
    if (ev.row_action) carry_out(app, host, ev.row_action->action, ev.row_action->id);
    if (ev.queue_move) apply_queue_move(app, *ev.queue_move);
    return fb;
}

// ---------------------------------------------------------------------------------------------
// Drawing

namespace {

constexpr ImU32 kQueueMarkColour = IM_COL32(0, 200, 120, 255);
constexpr ImU32 kDropOutlineColour = IM_COL32(0, 160, 255, 255);

ImU32 header_colour(bool light) { return light ? IM_COL32(60, 70, 90, 255) : IM_COL32(160, 170, 185, 255); }
ImU32 separator_colour(bool light) { return light ? IM_COL32(200, 210, 225, 255) : IM_COL32(50, 60, 80, 255); }

Rect4 to_rect(const ImRect& r) { return {r.Min.x, r.Min.y, r.Max.x, r.Max.y}; }

// Text placed at the cell's left, centred vertically in the row. It is not cut at the cell's
// edge: a text longer than its column runs on over the next one.
void cell_text(float row_top, float row_height, const std::string& text) {
    if (text.empty()) return;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(at.x, row_top + (row_height - ImGui::GetTextLineHeight()) * 0.5f));
    const ImRect cell_clip = ImGui::GetCurrentWindow()->ClipRect;
    ImGui::PushClipRect(cell_clip.Min, ImVec2(ImGui::GetCurrentTable()->InnerClipRect.Max.x, cell_clip.Max.y), false);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopClipRect();
}

float text_width(std::string_view text) { return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x; }

// The same, cut to the cell's width: a text that does not fit keeps its beginning in reading
// order, with an ellipsis where its reader's eye reaches the end (the left end of a
// right-to-left name).
void cell_text_ellipsis(float row_top, float row_height, const std::string& text) {
    if (text.empty()) return;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float room = ImGui::GetContentRegionAvail().x;
    const float y = row_top + (row_height - ImGui::GetTextLineHeight()) * 0.5f;
    const std::string shown = drawn_clipped(text, room, text_width);
    ImGui::GetWindowDrawList()->AddText(ImVec2(at.x, y), ImGui::GetColorU32(ImGuiCol_Text), shown.c_str());
}

void header_row(AppState& app, bool light, TableEvents& ev) {
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers, kHeaderHeight);
    for (int n = 0; n < static_cast<int>(kColumnTitles.size()); ++n) {
        ImGui::TableSetColumnIndex(n);
        ImGui::PushStyleColor(ImGuiCol_Text, header_colour(light));
        if (app.fonts.bold) ImGui::PushFont(app.fonts.bold);
        // Cut here, in the title's own font, rather than by the header, which would keep the end
        // of a Persian title.
        const std::string label = tr_clipped(kColumnTitles[n], ImGui::GetContentRegionAvail().x, text_width) +
                                  "###col" + std::to_string(n);
        ImGui::TableHeader(label.c_str());
        if (app.fonts.bold) ImGui::PopFont();
        ImGui::PopStyleColor();
        if (n == 1) ev.size_header = to_rect(ImGui::TableGetCellBgRect(ImGui::GetCurrentTable(), n));
    }
}

void body_row(AppState& app, const Download& d, bool moving, float row_height, bool light, TableEvents& ev) {
    ImGui::TableNextRow(ImGuiTableRowFlags_None, row_height);
    ImGui::TableSetColumnIndex(0);
    ImGui::PushID(std::to_string(d.id).c_str());
    const ImVec2 cell0 = ImGui::GetCursorScreenPos();
    // Nothing in a row takes the pointer but the row itself. (A row that allowed items over it
    // would ignore a press in the frame the pointer arrives, while the pointer was over some
    // other item a frame before: a tap right after a window closed under the pointer.)
    const ImGuiSelectableFlags flags = ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick |
                                       ImGuiSelectableFlags_NoPadWithHalfSpacing;
    // The row paints its own background below (selected, hovered, both, or marked by its menu),
    // so the selectable's own shading is turned off.
    const bool selected = app.selection.contains(d.id);
    ImGui::PushStyleColor(ImGuiCol_Header, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, IM_COL32(0, 0, 0, 0));
    const bool pressed = ImGui::Selectable("##row", selected, flags, ImVec2(0, row_height));
    ImGui::PopStyleColor(3);
    const bool hovered = ImGui::IsItemHovered();
    const ImRect row(ImVec2(ImGui::GetCurrentTable()->WorkRect.Min.x, ImGui::GetItemRectMin().y),
                     ImVec2(ImGui::GetCurrentTable()->WorkRect.Max.x, ImGui::GetItemRectMax().y));
    const float top = row.Min.y;
    ImGuiIO& io = ImGui::GetIO();
    ImGui::TablePushBackgroundChannel();
    table_row_background(row.Min.x, row.Min.y, row.Max.x, row.Max.y, selected, hovered,
                         app.row_menu_id && *app.row_menu_id == d.id, light);
    ImGui::TablePopBackgroundChannel();

    // A press that turned into a drag is not a click.
    if (pressed && !ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left)) {
        ev.click = d.id;
        ev.click_ctrl = io.KeyCtrl;
        ev.click_shift = io.KeyShift;
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) ev.double_click = d.id;
    }
    if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left) && app.dragged_ids.empty() &&
        !app.drag_select_origin)
        ev.drag_start = d.id;
    if (ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) ev.menu_row = d.id;

    // File Name: the category's swatch, then the name.
    ImGui::SetCursorScreenPos(ImVec2(cell0.x, top + (row_height - 16.0f) * 0.5f));
    category_swatch(d.category);
    ImGui::SameLine(0.0f, 4.0f);
    cell_text_ellipsis(top, row_height, d.file_name);

    ImGui::TableSetColumnIndex(1);
    cell_text(top, row_height, d.size ? format_size(*d.size) : std::string());
    ImGui::TableSetColumnIndex(2);
    cell_text(top, row_height, row_status_text(d, moving));
    ImGui::TableSetColumnIndex(3);
    const auto eta = download_eta(d);
    cell_text(top, row_height, eta ? format_duration(*eta) : std::string());
    ImGui::TableSetColumnIndex(4);
    cell_text(top, row_height, transfer_rate_text(d.speed));
    ImGui::TableSetColumnIndex(5);
    cell_text(top, row_height, d.last_try);
    ImGui::TableSetColumnIndex(6);
    if (d.in_queue) {
        ImGui::PushStyleColor(ImGuiCol_Text, kQueueMarkColour);
        cell_text(top, row_height, tr("✓"));
        ImGui::PopStyleColor();
    }
    ImGui::TableSetColumnIndex(7);
    cell_text_ellipsis(top, row_height, d.description);

    // The separator along the row's bottom edge, across every column.
    ImGui::TablePushBackgroundChannel();
    // (A 1-point line centred half a point above the edge, filled as a band so it stays crisp.)
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(row.Min.x, row.Max.y - 1.0f), ImVec2(row.Max.x, row.Max.y),
                                              separator_colour(light));
    ImGui::TablePopBackgroundChannel();

    ImGui::PopID();
    ev.row_rects.emplace_back(d.id, to_rect(row));
}

// The one row menu, for the row it was opened on (as this frame's rows show it; a row hidden
// meanwhile is read from the list, and a row that has left the list closes the menu).
void row_menu_popup(AppState& app, const std::vector<Download>& rows, const std::vector<QueueDef>& queues,
                    TableEvents& ev) {
    if (!ImGui::BeginPopup("##row_menu")) {
        app.row_menu_id.reset();
        return;
    }
    std::optional<Download> row;
    if (app.row_menu_id) {
        for (const auto& d : rows)
            if (d.id == *app.row_menu_id) row = d;
        if (!row)
            if (auto h = find_download(app, *app.row_menu_id)) row = h->snapshot();
    }
    if (!row) {
        ImGui::CloseCurrentPopup();
    } else {
        const RowMenuRow r{row->id, row->status == DownloadStatus::Complete, is_running(row->status), row->in_queue};
        row_context_menu(r, queues, ev.row_action, ev.queue_move);
    }
    ImGui::EndPopup();
}

// The applications of "Open with...", as a small menu at the pointer once the desktop has
// answered; without any, the file opens with its default program.
void open_with_popup(AppState& app) {
    poll_open_with(app);
    if (!app.open_with || app.open_with->apps_rx) return;
    if (!app.open_with->shown) {
        ImGui::OpenPopup("##open_with");
        app.open_with->shown = true;
    }
    if (!ImGui::BeginPopup("##open_with")) {
        app.open_with.reset();
        return;
    }
    std::optional<OpenWithApp> chosen;
    for (const auto& a : app.open_with->apps) {
        ImGui::PushID(a.id.c_str());
        if (ImGui::MenuItem(a.name.c_str())) chosen = a;
        ImGui::PopID();
    }
    ImGui::EndPopup();
    if (chosen) {
        const std::string path = app.open_with->path;
        app.open_with.reset();
        open_with_chosen_app(app, path, *chosen);
    }
}

void draw_drag_feedback(const AppState& app, WindowHost& host, const DragFeedback& fb, const PointerState& p) {
    if (!fb.dragging) return;
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    host.request_repaint_after(std::chrono::milliseconds(0));
    if (fb.target) {
        const Rect4& t = *fb.target;
        // A 2-point stroke along the inside of the row's edge.
        ImGui::GetForegroundDrawList()->AddRect(ImVec2(t[0] + 1, t[1] + 1), ImVec2(t[2] - 1, t[3] - 1),
                                                kDropOutlineColour, 0.0f, 0, 2.0f);
    }
    if (fb.show_tooltip && p.pos) {
        ImGui::SetNextWindowPos(ImVec2(p.pos->first + 14.0f, p.pos->second + 14.0f));
        const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                       ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoSavedSettings |
                                       ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                                       ImGuiWindowFlags_Tooltip;
        if (ImGui::Begin("##drag_tooltip", nullptr, flags)) drag_tooltip(app.dragged_ids);
        ImGui::End();
    }
}

PointerState current_pointer() {
    const ImGuiIO& io = ImGui::GetIO();
    PointerState p;
    if (ImGui::IsMousePosValid(&io.MousePos)) p.pos = std::make_pair(io.MousePos.x, io.MousePos.y);
    p.primary_down = io.MouseDown[ImGuiMouseButton_Left];
    p.ctrl = io.KeyCtrl;
    return p;
}

}  // namespace

float column_surround() { return 2.0f * ImGui::GetStyle().CellPadding.x + kColumnBorder; }

TableEvents draw_download_table(AppState& app, WindowHost& host) {
    const bool light = app.settings.theme == Theme::Light;
    // The rows come from the list's index; only those the clipper shows are copied.
    const ListIndex& listed = current_list_index(app);
    const std::vector<std::uint64_t>& visible = listed.ids;
    const std::vector<QueueDef> queues = app.settings.queues;
    std::vector<Download> rows;  // copies of the rows drawn in this frame only

    TableEvents ev;
    const float row_height = kRowHeight + ImGui::GetStyle().ItemSpacing.y;
    const float padding = ImGui::GetStyle().CellPadding.x;
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(padding, 0.0f));
    // The widths are whole columns (padding and border line included); the toolkit sizes a
    // column's contents, so each is asked for less the padding and the line. Every column keeps
    // at least its least width, in any language; when they do not fit, the table scrolls
    // sideways. Description takes what is left.
    // (The first column's contents start at the table's left edge: it has neither padding nor
    // a line there.)
    std::array<float, kColumnTitles.size()> surround{}, least{};  // least: of the contents
    for (std::size_t n = 0; n < kColumnTitles.size(); ++n) {
        surround[n] = n == 0 ? padding : column_surround();
        least[n] = std::max(kColumnMinWidths[n] - surround[n], 0.0f);
    }
    float fixed = 0.0f;  // the columns before Description, as wide as they were last drawn
    const ImGuiTable* before = ImGui::TableFindByID(ImGui::GetID("##downloads"));
    for (std::size_t n = 0; n + 1 < kColumnTitles.size(); ++n) {
        const float w = before && before->Columns[static_cast<int>(n)].WidthRequest > 0
                            ? before->Columns[static_cast<int>(n)].WidthRequest
                            : kColumnWidths[n] - surround[n];
        fixed += std::max(w, least[n]) + surround[n];
    }
    // With more rows than fit, the vertical scroll bar takes its width from the visible part:
    // the columns are laid out in what is left, or a sideways scroll bar of a few points would
    // appear. (A sideways scroll bar takes height in turn.)
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float bar = ImGui::GetStyle().ScrollbarSize;
    const float widest = fixed + least.back() + surround.back();
    const float content_height = kHeaderHeight + static_cast<float>(visible.size()) * row_height;
    bool vertical_bar = content_height > avail.y;
    const bool sideways_bar = widest > avail.x - (vertical_bar ? bar : 0.0f);
    vertical_bar = vertical_bar || (sideways_bar && content_height > avail.y - bar);
    const float inner_width = std::max(avail.x - (vertical_bar ? bar : 0.0f), widest);
    const ImGuiTableFlags table_flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY |
                                        ImGuiTableFlags_ScrollX | ImGuiTableFlags_BordersInnerV |
                                        ImGuiTableFlags_BordersOuterH;
    if (ImGui::BeginTable("##downloads", static_cast<int>(kColumnTitles.size()), table_flags, ImVec2(0, 0),
                          inner_width)) {
        ImGui::TableSetupScrollFreeze(0, 1);
        for (std::size_t n = 0; n < kColumnTitles.size(); ++n) {
            ImGuiTableColumnFlags f = n + 1 < kColumnTitles.size() ? ImGuiTableColumnFlags_WidthFixed
                                                                   : ImGuiTableColumnFlags_WidthStretch;
            if (n != 0 && n + 1 != kColumnTitles.size()) f |= ImGuiTableColumnFlags_NoClip;
            ImGui::TableSetupColumn(
                kColumnTitles[n], f,
                n + 1 < kColumnTitles.size() ? std::max(kColumnWidths[n] - surround[n], least[n]) : 1.0f);
        }
        // The toolkit has one least width for every column; each column keeps its own here.
        ImGuiTable* table = ImGui::GetCurrentTable();
        for (int n = 0; n + 1 < static_cast<int>(kColumnTitles.size()); ++n) {
            const float w = table->Columns[n].WidthRequest;
            if (w >= 0.0f && w < least[static_cast<std::size_t>(n)])
                ImGui::TableSetColumnWidth(n, least[static_cast<std::size_t>(n)]);
        }
        header_row(app, light, ev);

        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(visible.size()), row_height);
        while (clipper.Step())
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const SharedDownload& h = *app.downloads[listed.places[static_cast<std::size_t>(i)]];
                rows.push_back(h.snapshot());
                body_row(app, rows.back(), h.moving.load(), row_height, light, ev);
            }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();

    // The menu is opened outside the table, so that it has one id whatever row it serves.
    if (ev.menu_row) {
        app.row_menu_id = ev.menu_row;
        ImGui::OpenPopup("##row_menu");
    }
    row_menu_popup(app, rows, queues, ev);
    const PointerState pointer = current_pointer();
    const DragFeedback fb = apply_table_events(app, host, visible, ev, pointer);
    draw_drag_feedback(app, host, fb, pointer);
    open_with_popup(app);
    return ev;
}

void draw_download_list(AppState& app, WindowHost& host) { draw_download_table(app, host); }

}  // namespace ostrel
