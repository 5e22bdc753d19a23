#include "app/panels/row_actions.h"

#include <mutex>

namespace ostrel {

void apply_queue_move(AppState& app, const QueueMove& move) {
    auto h = find_download(app, move.id);
    if (!h) return;
    std::lock_guard lk(h->download_mutex);
    h->download.in_queue = true;
    h->download.queue_id = move.queue_id;
}

}  // namespace ostrel
