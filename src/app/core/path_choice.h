// Asking the user for a file or folder without holding up the window.
//
// One question at a time: ask_for_path opens the desktop's chooser (platform/file_picker.h) for
// an asker ("export", "import", "move_rename", an options field) and returns at once; every
// frame poll_path_choice looks for the answer, so the window keeps drawing and autosave, the
// queue runner, the scheduler and clipboard watching go on while the user browses. When the
// desktop has no chooser at all, the question turns into a small path field inside the window
// (drawn by the windows layer, answered through answer_path_field). A chosen path waits in the
// state until its asker takes it (take_chosen_path); export and import take theirs in the
// frame logic.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

namespace platform {
class FilePicker;
}

// What is asked for.
enum class PickKind {
    Folder,    // an existing folder; the start is the folder shown first
    OpenFile,  // an existing file; the start is a name or path suggested (may be empty)
    SaveFile,  // a file to write; the start is the default file name
};

struct AppState;

struct PathChoice {
    std::string asker;
    PickKind kind = PickKind::Folder;
    std::shared_ptr<platform::FilePicker> picker;  // the open chooser; none once it has answered
    bool typing = false;                           // no chooser on this desktop: the in-window path field is shown
    std::string typed;                             // the path field's text
    std::optional<std::string> chosen;             // the answer, waiting for its asker
};

// The askers of the list's export and import.
inline constexpr std::string_view kExportAsker = "export";
inline constexpr std::string_view kImportAsker = "import";

// Opens a chooser for `asker`, replacing (and closing) a question still open. `start` is the
// folder shown first, or the suggested file name.
void ask_for_path(AppState& app, std::string asker, PickKind kind, const std::string& start);

// Every frame: takes the chooser's answer when there is one. Never waits.
void poll_path_choice(AppState& app);

// The path chosen for `asker`, handed out once; none while nothing has been chosen for it.
std::optional<std::string> take_chosen_path(AppState& app, std::string_view asker);

// The in-window path field's buttons: OK takes the typed text (trimmed; empty is no choice; a
// relative path is taken in the Downloads folder, the settings' base folder), Cancel drops the
// question.
void answer_path_field(AppState& app, bool ok);

}  // namespace ostrel
