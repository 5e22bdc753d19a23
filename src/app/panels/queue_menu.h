// The context menu of a queue row in the category tree.
//
// The menu does not act on anything itself: a chosen entry stores a QueueAction in a slot that
// the tree owns for the current frame and closes the menu; the tree applies it after all its
// queue rows are drawn (apply_queue_action, category_tree.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ostrel {

struct QueueAction {
    enum : std::uint8_t { Start = 0, Stop = 1, EditQueue = 2, Scheduler = 3, Clear = 4, CreateNew = 5 };
    std::uint32_t queue_id = 0;
    std::uint8_t action = Start;
    bool operator==(const QueueAction&) const = default;
};

// One entry: the label through tr, greyed unless enabled; a click stores {queue id, action}.
void queue_menu_item(const std::string& label, bool enabled, std::uint32_t queue_id, std::uint8_t action,
                     std::optional<QueueAction>& slot);

// The whole menu, drawn inside an open popup: "Start", "Stop", a separator, "Edit queue",
// "Scheduler", "Clear", a separator, "Create new queue".
void queue_context_menu(std::uint32_t queue_id, bool running, std::size_t member_count,
                        std::optional<QueueAction>& slot);

}  // namespace ostrel
