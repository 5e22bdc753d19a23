// The two small queue windows: "Add to queue", which puts downloads that were just added into a
// chosen queue, and the window that names a new queue or renames one.
//
// Each is drawn only while its AppState field is set; its content routine edits the state in
// place and sets result flags, and the flags are applied right after the window is drawn.
#pragma once

#include <cstddef>
#include <string>

#include "app/core/app_state.h"

namespace ostrel {

struct QueuePickResult {
    bool ok = false;
    bool keep = false;  // "Keep in the main queue"
};
// The label of "Add to queue" for `count` downloads, ready to draw: the number, a blank and the
// sentence, as one line of the interface's language (in Persian right to left, so the number
// stands at the right, where the sentence begins).
std::string queue_pick_label(std::size_t count);
void queue_pick_content(QueuePickState& state, const std::vector<QueueDef>& queues, QueuePickResult& result);
// OK: every listed download that still exists joins the chosen queue; keep: nothing changes.
// Either closes the window.
void apply_queue_pick(AppState& app, const QueuePickResult& result);

struct QueueNameResult {
    bool ok = false;  // the OK button, or Enter in the name field
    bool cancel = false;
};
void queue_name_content(QueueNameState& state, QueueNameResult& result);
// Cancel closes the window. OK closes it and, for a name that is not blank once trimmed,
// creates the queue (and shows it in the list) or renames the queue, then saves the state.
void apply_queue_name(AppState& app, const QueueNameResult& result);

}  // namespace ostrel
