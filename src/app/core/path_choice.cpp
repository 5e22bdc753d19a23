#include "app/core/path_choice.h"

#include "app/core/app_state.h"
#include "app/core/text_util.h"
#include "platform/file_picker.h"

namespace ostrel {

namespace {

platform::PickKind desktop_kind(PickKind kind) {
    switch (kind) {
        case PickKind::Folder: return platform::PickKind::Folder;
        case PickKind::OpenFile: return platform::PickKind::OpenFile;
        case PickKind::SaveFile: return platform::PickKind::SaveFile;
    }
    return platform::PickKind::Folder;
}

}  // namespace

void ask_for_path(AppState& app, std::string asker, PickKind kind, const std::string& start) {
    app.path_choice.reset();  // a chooser still open is closed first
    PathChoice c;
    c.asker = std::move(asker);
    c.kind = kind;
    c.typed = start;
    c.picker = std::make_shared<platform::FilePicker>(desktop_kind(kind), start, app.wake_window);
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
        case platform::PickStatus::NoChooser:
            // The field starts with a full path: a suggested name, in the Downloads folder.
            c.typing = true;
            if (!c.typed.empty() && !std::filesystem::path(c.typed).is_absolute())
                c.typed = (app.settings.base_dir / c.typed).string();
            break;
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
    // A bare name is not left to the program's working folder, which a user who started it
    // from a menu cannot find: it is taken in the Downloads folder.
    const std::filesystem::path typed(path);
    c.chosen = typed.is_absolute() ? path : (app.settings.base_dir / typed).lexically_normal().string();
}

}  // namespace ostrel
