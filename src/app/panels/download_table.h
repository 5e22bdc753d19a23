// The download list of the main window: one row per download that passes the category tree's
// current view, in list order, never sorted.
//
// Each frame the list takes its rows from the list's index (list_index.h), draws the
// table (only the rows in view are built), and only then applies what the user did in it: a
// click with Ctrl or Shift, the start of a drag, a drag of the selection onto a queue row of
// the tree, a drag that selects a range of rows, a double click and the row menu's choice.
// Drawing fills a TableEvents record; the apply step below is plain logic on the state.
//
// Selection: a plain click selects one row and makes it the anchor; Ctrl toggles a row and
// makes it the anchor; Shift selects from the anchor to the row (adding to the selection with
// Ctrl) and keeps the anchor. Dragging a selected row carries the whole selection (hidden rows
// included) onto a queue; dragging from any other row selects the rows passed over.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/app_state.h"
#include "app/core/display_format.h"
#include "app/core/row_status.h"
#include "app/panels/row_context_menu.h"

namespace ostrel {

// Rectangles are {min x, min y, max x, max y} in screen points.
using Rect4 = std::array<float, 4>;

// What the user did to the rows in one frame, as the table reports it.
struct TableEvents {
    std::optional<std::uint64_t> click;  // primary click on a row
    bool click_ctrl = false;
    bool click_shift = false;
    std::optional<std::uint64_t> drag_start;
    std::optional<std::uint64_t> double_click;
    std::optional<std::uint64_t> menu_row;                   // secondary click: the row menu opens for this row
    std::vector<std::pair<std::uint64_t, Rect4>> row_rects;  // rows laid out, top to bottom
    std::optional<Rect4> size_header;                        // the "Size" title cell
    std::optional<RowAction> row_action;
    std::optional<QueueMove> queue_move;
};

// The pointer as the apply step sees it in this frame.
struct PointerState {
    std::optional<std::pair<float, float>> pos;  // none when the pointer is not over the window
    bool primary_down = false;
    bool ctrl = false;
};

// What the table draws over the panels while rows are dragged towards a queue.
struct DragFeedback {
    bool dragging = false;        // a queue drag was under way in this frame
    std::optional<Rect4> target;  // the queue row under the pointer, to outline
    bool show_tooltip = false;
    std::size_t count = 0;  // dragged downloads
};

// The selection rules of a primary click on row `id`; `visible` are the row ids in order.
void apply_click(AppState& app, const std::vector<std::uint64_t>& visible, std::uint64_t id, bool ctrl, bool shift);

// A drag that began on row `id`: a queue drag of the selection, or a range selection.
void apply_drag_start(AppState& app, std::uint64_t id);

// One frame of a queue drag (while dragged_ids is not empty): on release over a queue row the
// unfinished dragged downloads join that queue and the state is saved; dragged_ids then ends
// empty, dropped or not.
DragFeedback follow_queue_drag(AppState& app, const PointerState& p);

// One frame of a range selection by dragging (while drag_select_origin is set).
void follow_drag_select(AppState& app, const std::vector<std::uint64_t>& visible,
                        const std::vector<std::pair<std::uint64_t, Rect4>>& row_rects, const PointerState& p);

// Everything the table reported, applied in order: the Size column, the click, the drag start,
// the queue drag, the range drag, the double click (UserAction::OpenDownload), the row menu's
// action and its queue move.
DragFeedback apply_table_events(AppState& app, WindowHost& host, const std::vector<std::uint64_t>& visible,
                                const TableEvents& ev, const PointerState& p);

// The panel's contents for one frame (draw_download_list); returns what the table reported,
// after it has been applied.
TableEvents draw_download_table(AppState& app, WindowHost& host);

// The column titles, in order (English; drawn through tr).
inline constexpr std::array<const char*, 8> kColumnTitles = {"File Name",     "Size",          "Status", "Time left",
                                                             "Transfer rate", "Last Try Date", "Queue",  "Description"};
// The columns' first and least widths in points, each a whole column as drawn: its contents,
// the cell padding on both sides and the line between it and the next. The same in every
// language: a title too long for its column ends in an ellipsis.
inline constexpr std::array<float, 8> kColumnWidths = {290, 85, 90, 95, 95, 115, 55, 0};
inline constexpr std::array<float, 8> kColumnMinWidths = {120, 50, 50, 50, 50, 60, 40, 0};
// The line between two columns.
inline constexpr float kColumnBorder = 1.0f;
// What a column adds to its contents: the cell padding on both sides and the line.
float column_surround();

// Row height without the item spacing, and the title row's height.

inline constexpr float kRowHeight = 21.0f;
inline constexpr float kHeaderHeight = 22.0f;

}  // namespace ostrel
