// src/app/paint: painters, toolbar icons and theme visuals.
// May include model, util and Dear ImGui.
//
// Small painters shared by the main window's panels and the floating windows. Each places
// itself at the cursor of the current Dear ImGui window and paints with its draw list. Texts
// passed in are already translated. Where the colours follow the theme, `light` is true for the
// Light theme.
//
// Each painter lives in the file of the panel that uses it most: toolbar_button in
// toolbar_painter.cpp, progress_bar in progress_painter.cpp, tree_row and status_label in
// tree_painter.cpp, category_swatch and table_row_background in table_painter.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/paint/toolbar_icon.h"
#include "model/model.h"

namespace ostrel {

// One toolbar button, 66 x 62: the icon above its caption. True when it was clicked (never
// while disabled).
bool toolbar_button(ToolbarIcon icon, const std::string& caption, bool enabled, bool light);

// The segmented progress bar of a download: as wide as the available width, 16 high, one
// span per part; only the background when the size is unknown or 0.
void progress_bar(const std::vector<Part>& parts, bool size_known, std::uint64_t size, bool light);

enum class TreeArrow : std::uint8_t { None, Collapsed, Expanded };

struct TreeRowResult {
    bool row_clicked = false;
    bool arrow_clicked = false;
    bool hovered = false;
};

// One row of the category tree: 22 high, expand arrow, folder glyph in `folder_colour`
// (ImGui's packed colour, IM_COL32) and the text.
TreeRowResult tree_row(std::uint64_t depth, TreeArrow arrow, std::uint32_t folder_colour, const std::string& text,
                       bool selected, bool light);

// The small 16 x 16 file glyph of a category in the File Name column.
void category_swatch(Category category);

// The background of a row of the download list, from (x0, y0) to (x1, y1) in the current draw
// list, in the colours of the tree's rows: selected (the selection fill), hovered (the hover
// fill), selected and hovered (the selection fill with its outline), and the row a context menu
// belongs to (`marked`: the outline over the row's fill). Nothing for a plain row.
void table_row_background(float x0, float y0, float x1, float y1, bool selected, bool hovered, bool marked, bool light);

// A plain text label of the status bar.
void status_label(const std::string& text);

}  // namespace ostrel
