// File and folder choosers that never hold up the caller.
//
// A FilePicker is started by the window thread and asked for its answer once per frame, so the
// window keeps drawing (and autosave, the queue runner, the scheduler and clipboard watching keep
// running) while the user browses. A worker thread tries, in this order:
//   1. the desktop's own chooser through the XDG desktop portal
//      (org.freedesktop.portal.FileChooser on the session bus);
//   2. zenity --file-selection;
//   3. kdialog;
// and when none of them is there the answer is NoChooser: the caller then asks for the path in a
// field of its own. Destroying a picker that has not answered closes its chooser.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel::platform {

enum class PickKind {
    Folder,    // an existing folder; `start` is the folder shown first
    OpenFile,  // an existing download list; `start` is a name or path suggested (may be empty)
    SaveFile,  // a file to write; `start` is the default file name; overwriting is confirmed
};

enum class PickStatus {
    Chosen,     // `path` holds the choice
    Cancelled,  // the user closed the chooser, or its answer was unusable
    NoChooser,  // no chooser could be shown at all
};

// Which chooser is answering. Known once the worker has found one (Unknown before that).
enum class PickVia { Unknown, Portal, Zenity, Kdialog, None };

struct PickAnswer {
    PickStatus status = PickStatus::Cancelled;
    std::string path;
};

class FilePicker {
public:
    // Starts the chooser. `wake` runs on the worker thread once the answer is ready (the window
    // thread uses it to draw the next frame at once); it may be empty.
    FilePicker(PickKind kind, std::string start, std::function<void()> wake = {});
    ~FilePicker();
    FilePicker(const FilePicker&) = delete;
    FilePicker& operator=(const FilePicker&) = delete;

    // The answer once the chooser has closed, else nothing; never waits. A folder whose name is
    // not valid UTF-8 is Cancelled; in a file path invalid bytes become U+FFFD.
    std::optional<PickAnswer> poll();

    PickVia via() const;
    PickKind kind() const { return kind_; }

    struct Shared;

private:
    PickKind kind_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace ostrel::platform
