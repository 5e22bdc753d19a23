/*
 * Draws the "Add to queue" window and the window that names or renames a queue, each only while
 * its AppState field is set. Each content routine edits its state in place and ORs the button
 * presses into a result struct. The apply routines run right after ImGui::End. They close a window
 * by resetting its state and then commit the change: queue membership under each download's own
 * lock, or a created or renamed queue followed by request_save.
 */
#include "app/windows/queue_windows.h"

#include <imgui.h>

#include <mutex>

#include "app/core/persistence.h"
#include "app/core/text_util.h"
#include "app/windows/windows.h"
#include "i18n/shaping.h"
#include "i18n/tr.h"
#include "model/rules.h"

namespace ostrel {

std::string queue_pick_label(std::size_t count) {
    // Laid out whole: a number put before the sentence already laid out would stand at its end
    // in a right-to-left language.
    return drawn_text(std::to_string(count) + " " + tr_text("file(s) were added to a queue. Choose the queue:"),
                      is_persian_ui() ? LineBase::rtl : LineBase::ltr);
}

void queue_pick_content(QueuePickState& state, const std::vector<QueueDef>& queues, QueuePickResult& result) {
    const std::string label = queue_pick_label(state.ids.size());
    ImGui::TextUnformatted(label.c_str());

    // The combo's face is the translated name of the chosen queue. It stays empty when no queue
    // has that id.
    std::string face;
    for (const auto& q : queues)
        if (q.id == state.queue_id) {
            face = tr_name(q.name);
            break;
        }
    if (ImGui::BeginCombo("##queue_pick", face.c_str())) {
        for (const auto& q : queues) {
            // The "##queue" suffix with the id keeps two queues with the same translated name as
            // separate items.
            const std::string item = tr_name(q.name) + "##queue" + std::to_string(q.id);
            const bool chosen = q.id == state.queue_id;
            if (ImGui::Selectable(item.c_str(), chosen)) state.queue_id = q.id;
            // Focuses the chosen queue when the combo opens.
            if (chosen) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }

    const ButtonRowResult row = button_row(tr("    OK    "), true, tr("Keep in the main queue"));
    // The flags are ORed, so a flag already set in the result stays set.
    result.ok = result.ok || row.first;
    result.keep = result.keep || row.second;
}

void apply_queue_pick(AppState& app, const QueuePickResult& result) {
    if (!app.queue_pick) return;
    if (result.ok) {
        // The state is moved out and the window closed before the ids are walked. Ids of downloads
        // removed since then are skipped.
        const QueuePickState state = std::move(*app.queue_pick);
        app.queue_pick.reset();
        for (const std::uint64_t id : state.ids) {
            const SharedDownloadPtr h = find_download(app, id);
            if (!h) continue;
            std::lock_guard lk(h->download_mutex);
            h->download.in_queue = true;
            h->download.queue_id = state.queue_id;
        }
    } else if (result.keep) {
        app.queue_pick.reset();
    }
}

void queue_name_content(QueueNameState& state, QueueNameResult& result) {
    field_takes_keyboard("##queue_name");
    ImGui::SetNextItemWidth(280);
    if (input_text_with_hint("##queue_name", tr("Queue name").c_str(), state.name,
                             ImGuiInputTextFlags_EnterReturnsTrue))
        result.ok = true;
    // The OK button is enabled only for a name that is not blank once trimmed. Enter sets ok
    // regardless, so apply_queue_name checks the trimmed name again.
    const bool named = !trim_unicode(state.name).empty();
    const ButtonRowResult row = button_row(tr("    OK    "), named, tr("Cancel"));
    result.ok = result.ok || row.first;
    result.cancel = result.cancel || row.second;
}

void apply_queue_name(AppState& app, const QueueNameResult& result) {
    if (!app.queue_name) return;
    if (result.cancel) {
        app.queue_name.reset();
        return;
    }
    if (!result.ok) return;
    const QueueNameState state = std::move(*app.queue_name);
    app.queue_name.reset();
    const std::string name(trim_unicode(state.name));
    if (name.empty()) return;
    // Mode 0 creates a queue. Any other mode renames the queue with state.queue_id, and an id that
    // matches no queue renames nothing but still requests a save.
    if (state.mode == 0) {
        const std::uint32_t id = add_queue(app.settings, name);
        // The list switches to the new queue so it is shown at once.
        app.list_filter.kind = ListFilter::Queue;
        app.list_filter.queue_id = id;
    } else {
        for (auto& q : app.settings.queues)
            if (q.id == state.queue_id) {
                q.name = name;
                break;
            }
    }
    request_save(app);
}

void show_add_to_queue_window(AppState& app) {
    if (!app.queue_pick) return;
    QueuePickResult result;
    const std::vector<QueueDef> queues = app.settings.queues;
    begin_centred_window(tr("Add to queue") + "###add_to_queue");
    queue_pick_content(*app.queue_pick, queues, result);
    ImGui::End();
    apply_queue_pick(app, result);
}

void show_queue_name_window(AppState& app) {
    if (!app.queue_name) return;
    QueueNameResult result;
    // The title is the same in both languages.
    begin_centred_window(app.queue_name->mode == 1 ? "Rename queue" : "New queue");
    queue_name_content(*app.queue_name, result);
    ImGui::End();
    apply_queue_name(app, result);
}

}  // namespace ostrel
