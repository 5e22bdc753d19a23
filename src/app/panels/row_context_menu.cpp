/*
 * Builds a download row's context menu as a table of entries derived from the row's state, then
 * draws it. A blank label draws a separator. A label with the None action draws the "Move to
 * queue" sub-menu. Any other entry is a menu item, and a click on it stores a RowAction. A queue
 * chosen in the sub-menu stores a QueueMove. The caller owns both optionals and applies them
 * later. The file also builds the tooltip shown while rows are dragged.
 */
#include "app/panels/row_context_menu.h"

#include <imgui.h>

#include "i18n/shaping.h"
#include "i18n/tr.h"

namespace ostrel {

std::vector<RowMenuEntry> row_menu_entries(const RowMenuRow& r) {
    // A row is idle when it is neither complete nor running. For example, a running row enables
    // Stop and disables Resume, Redownload, Move/Rename and Refresh.
    const bool idle = !r.complete && !r.running;
    using A = UserAction;
    // Entry order here is the drawing order. The separators are entries with blank labels and are
    // never enabled.
    return {
        {"Open", A::OpenFile, r.complete},
        {"Open with...", A::OpenWith, r.complete},
        {"Open folder", A::OpenFolder, true},
        {"", A::None, false},
        {"Move/Rename...    (Ctrl+M)", A::MoveRename, !r.running},
        {"Redownload", A::Redownload, !r.running},
        {"", A::None, false},
        {"Resume", A::Resume, idle},
        {"Stop", A::Stop, r.running},
        {"Show progress", A::OpenDownload, !r.complete},
        {"Refresh download address...", A::RefreshAddress, idle},
        {"", A::None, false},
        r.in_queue ? RowMenuEntry{"Remove from queue", A::RemoveFromQueue, !r.complete}
                   : RowMenuEntry{"Add to queue", A::AddToQueue, !r.complete},
        {"Move to queue", A::None, !r.complete},
        {"Delete", A::Delete, true},
        {"", A::None, false},
        {"Copy URL", A::CopyUrl, true},
        {"Properties", A::Properties, true},
    };
}

void row_menu_item(std::string_view label, bool enabled, std::uint64_t id, UserAction chosen,
                   std::optional<RowAction>& action) {
    // The label is copied into a std::string because MenuItem needs text that ends in a null
    // character, and a string_view need not.
    const std::string text(label);
    if (ImGui::MenuItem(text.c_str(), nullptr, false, enabled)) action = RowAction{id, chosen};
}

void move_to_queue_items(const std::vector<QueueDef>& queues, std::uint64_t id, std::optional<QueueMove>& move) {
    for (const auto& q : queues) {
        // Pushing the queue id keeps the ids distinct when two queues have the same name.
        ImGui::PushID(static_cast<int>(q.id));
        if (ImGui::MenuItem(drawn_text(q.name).c_str())) move = QueueMove{id, q.id};
        ImGui::PopID();
    }
}

void move_to_queue_menu(bool enabled, const std::vector<QueueDef>& queues, std::uint64_t id,
                        std::optional<QueueMove>& move) {
    // The fixed "###move_to_queue" id keeps the sub-menu's identity across languages. A disabled
    // sub-menu does not open.
    const std::string title = tr("Move to queue") + "###move_to_queue";
    if (ImGui::BeginMenu(title.c_str(), enabled)) {
        move_to_queue_items(queues, id, move);
        ImGui::EndMenu();
    }
}

void row_context_menu(const RowMenuRow& row, const std::vector<QueueDef>& queues, std::optional<RowAction>& action,
                      std::optional<QueueMove>& move) {
    for (const auto& e : row_menu_entries(row)) {
        if (e.label.empty())
            ImGui::Separator();
        else if (e.action == UserAction::None)
            move_to_queue_menu(e.enabled, queues, row.id, move);
        else
            row_menu_item(e.label, e.enabled, row.id, e.action, action);
    }
    // A choice in the sub-menu closes the whole menu (MenuItem closes only its own level).
    if (move) ImGui::CloseCurrentPopup();
}

std::string drag_tooltip_text(std::size_t count) {
    constexpr std::string_view kText = "file(s) - drop on a queue";
    // In Persian the count is part of the sentence: shaped together, it stands where a reader
    // starts, at the right.
    if (is_persian_ui())
        if (const std::string_view* persian = find_translation(kText))
            return shape_persian(std::to_string(count) + " " + std::string(*persian));
    return std::to_string(count) + " " + tr(kText);
}

void drag_tooltip(const std::vector<std::uint64_t>& dragged_ids) {
    // Only the number of dragged ids is shown, not which downloads they are.
    ImGui::TextUnformatted(drag_tooltip_text(dragged_ids.size()).c_str());
}

}  // namespace ostrel
