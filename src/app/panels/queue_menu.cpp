/*
 * Draws a queue row's context menu. A clicked entry writes its queue id and action code into the
 * caller's slot and closes the popup, leaving the caller to carry out the action.
 */
#include "app/panels/queue_menu.h"

#include <imgui.h>

#include "i18n/tr.h"

namespace ostrel {

void queue_menu_item(const std::string& label, bool enabled, std::uint32_t queue_id, std::uint8_t action,
                     std::optional<QueueAction>& slot) {
    // The English label is the entry's id, so a language switch keeps it.
    const std::string shown = tr(label) + "###" + label;
    if (ImGui::MenuItem(shown.c_str(), nullptr, false, enabled)) {
        slot = QueueAction{queue_id, action};
        // Closes the context menu in the same frame as the click.
        ImGui::CloseCurrentPopup();
    }
}

void queue_context_menu(std::uint32_t queue_id, bool running, std::size_t member_count,
                        std::optional<QueueAction>& slot) {
    // Start is offered only for a stopped queue that has members. Clear uses the same test.
    queue_menu_item("Start", !running && member_count > 0, queue_id, QueueAction::Start, slot);
    queue_menu_item("Stop", running, queue_id, QueueAction::Stop, slot);
    ImGui::Separator();
    queue_menu_item("Edit queue", true, queue_id, QueueAction::EditQueue, slot);
    queue_menu_item("Scheduler", true, queue_id, QueueAction::Scheduler, slot);
    queue_menu_item("Clear", member_count > 0 && !running, queue_id, QueueAction::Clear, slot);
    ImGui::Separator();
    queue_menu_item("Create new queue", true, queue_id, QueueAction::CreateNew, slot);
}

}  // namespace ostrel
