#include "app/core/path_choice.h"

#include "app/core/app_state.h"
#include "app/core/text_util.h"

namespace ostrel {

void ask_for_path(AppState& app, std::string asker, platform::PickKind kind, const std::string& start) {
    app.path_choice.reset();  // a chooser still open is closed first
    PathChoice c;
    c.asker = std::move(asker);
    c.kind = kind;
    c.typed = start;
    c.picker = std::make_shared<platform::FilePicker>(kind, start, app.wake_window);
    app.path_choice = std::move(c);
}

void poll_path_choice(AppState& app) {
    if (!app.path_choice || !app.path_choice->picker) return;
    PathChoice& c = *app.path_choice;
    const auto answer = c.picker->poll();
    if (!answer) return;
    c.picker.reset();
    switch (answer->status) {
        case platform::PickStatus::Chosen: c.chosen = answer->path; break;
        case platform::PickStatus::NoChooser: c.typing = true; break;
        case platform::PickStatus::Cancelled: app.path_choice.reset(); break;
    }
}

std::optional<std::string> take_chosen_path(AppState& app, std::string_view asker) {
    if (!app.path_choice || app.path_choice->asker != asker || !app.path_choice->chosen) return std::nullopt;
    std::optional<std::string> path = std::move(app.path_choice->chosen);
    app.path_choice.reset();
    return path;
}

void answer_path_field(AppState& app, bool ok) {
    if (!app.path_choice || !app.path_choice->typing) return;
    PathChoice& c = *app.path_choice;
    const std::string path(trim_unicode(c.typed));
    if (!ok || path.empty()) {
        app.path_choice.reset();
        return;
    }
    c.typing = false;
    c.chosen = path;
}

bool asking_for_path(const AppState& app, std::string_view asker) {
    return app.path_choice && app.path_choice->asker == asker && !app.path_choice->chosen;
}

}  // namespace ostrel
