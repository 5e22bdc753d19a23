// The category tree on the left of the main window.
//
// It chooses what the download list shows (the ListFilter): every download, the unfinished or
// the finished ones, each optionally narrowed to one category, or the members of one queue.
// Root rows show how many downloads they hold. The queue rows carry a context menu, are the
// drop targets for rows dragged from the list, and are followed by the New, Rename and Delete
// buttons. Choices made inside the queue menu are kept in a one-frame slot and applied after
// the queue rows are drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/core/app_state.h"
#include "app/core/list_index.h"
#include "app/panels/queue_menu.h"

namespace ostrel {

// The root nodes' filters for a category (kEveryCategory for all of them); queue id 0.
ListFilter filter_all_in_category(std::uint8_t category);
ListFilter filter_unfinished_in_category(std::uint8_t category);
ListFilter filter_finished_in_category(std::uint8_t category);

struct TreeCounts {
    std::size_t all = 0;
    std::size_t unfinished = 0;
    std::size_t finished = 0;
};
TreeCounts tree_counts(const ListFigures& figures);

// "{label} ({count})", or the label alone when the count is 0.
std::string counted_label(const std::string& label, std::size_t count);

// A queue row's text: the queue's name through tr (so the main queue's default name is shown
// translated), with its member count when that is not 0.
std::string queue_row_label(const std::string& name, std::size_t count);

// What a queue context-menu choice does.
void apply_queue_action(AppState& app, const QueueAction& action);

// The queue buttons' effects.
void open_new_queue_window(AppState& app);
void open_rename_queue_window(AppState& app, std::uint32_t queue_id);
// Deletes the queue without asking: it stops counting as running, its downloads go to the main
// queue keeping their queued state, and the list shows the main queue. Saved by the autosave.
void delete_queue(AppState& app, std::uint32_t queue_id);

}  // namespace ostrel
