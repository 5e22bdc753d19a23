// The main window's five panels, laid out afresh every frame: the menu bar along the top edge,
// the toolbar below it, the status bar along the bottom edge, the category tree on the left
// between toolbar and status bar (200 points at first, dragged by its right edge, never
// narrower than 96), and the download list in the rest. Each panel is a borderless fixed
// window with its own fill for the theme; the floating windows are drawn after them.
#pragma once

#include <cstdint>

#include "model/enums.h"

namespace ostrel {

struct PanelRect {
    float x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PanelRect&) const = default;
};

struct PanelLayout {
    PanelRect menu_bar, toolbar, status_bar, tree, list;
};

inline constexpr float kTreeMinWidth = 96.0f;
inline constexpr float kPanelMinHeight = 20.0f;

// The tree's width kept between 96 points and what leaves the list 96 points.
float clamp_tree_width(float wanted, float window_width);

// The five rectangles for a window of `width` x `height`, given the heights the three bars
// need (each made at least 20) and the tree's wanted width.
PanelLayout layout_panels(float width, float height, float menu_bar_height, float toolbar_height,
                          float status_bar_height, float tree_width);

enum class Panel : std::uint8_t { MenuBar, Toolbar, StatusBar, Tree, List };

// Each panel's fill (ImGui's packed colour) in the theme.
std::uint32_t panel_fill(Panel panel, Theme theme);
// The separator lines between panels and the tree's border.
std::uint32_t panel_border(Theme theme);

}  // namespace ostrel
