// The context menu of a download row and the tooltip that follows rows dragged onto a queue.
//
// The menu never touches a download itself: a chosen entry is stored as a one-frame pending
// record (a RowAction, or a QueueMove from the "Move to queue" sub-menu) in a slot that the
// download list owns, and the list carries it out after its rows are drawn (carry_out,
// app/core/user_action.h). The entries' labels are fixed English texts in both languages; only
// the sub-menu's title is translated. Whether an entry is enabled follows from the row as the table drew it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/user_action.h"
#include "model/model.h"

namespace ostrel {

// An entry chosen in a row's menu: the download and the entry's action (one of the actions on
// one download).
struct RowAction {
    std::uint64_t id = 0;
    UserAction action = UserAction::None;
    bool operator==(const RowAction&) const = default;
};

// A queue chosen in the "Move to queue" sub-menu.
struct QueueMove {
    std::uint64_t id = 0;
    std::uint32_t queue_id = 0;
    bool operator==(const QueueMove&) const = default;
};

// What the menu knows of its row, from the row the table drew.
struct RowMenuRow {
    std::uint64_t id = 0;
    bool complete = false;  // Complete
    bool running = false;   // Connecting or Downloading
    bool in_queue = false;
};

// One entry of the row menu; a separator has an empty label. The sub-menu is listed as the
// labelled entry without an action.
struct RowMenuEntry {
    std::string_view label;
    UserAction action = UserAction::None;
    bool enabled = false;
};
std::vector<RowMenuEntry> row_menu_entries(const RowMenuRow& row);

// Draws the menu's entries into the open popup; a click fills one slot and closes the menu.
void row_context_menu(const RowMenuRow& row, const std::vector<QueueDef>& queues, std::optional<RowAction>& action,
                      std::optional<QueueMove>& move);

// One entry: the label as given, greyed when disabled; a click stores {id, chosen}.
void row_menu_item(std::string_view label, bool enabled, std::uint64_t id, UserAction chosen,
                   std::optional<RowAction>& action);

// The "Move to queue" sub-menu: one entry per queue, labelled with its stored name.
void move_to_queue_menu(bool enabled, const std::vector<QueueDef>& queues, std::uint64_t id,
                        std::optional<QueueMove>& move);
void move_to_queue_items(const std::vector<QueueDef>& queues, std::uint64_t id, std::optional<QueueMove>& move);

// "3 file(s) - drop on a queue", the second half translated.
std::string drag_tooltip_text(std::size_t count);
// Draws that text as a plain label.
void drag_tooltip(const std::vector<std::uint64_t>& dragged_ids);

}  // namespace ostrel
