// "Open with": the applications the desktop registers for a file's type.
//
// There is no system chooser window to call, so the program offers the list itself: the file's
// content type and its registered applications come from `gio` (the default application first),
// each with the name from its desktop entry; the chosen one is started with `gio launch`.
#pragma once

#include <string>
#include <vector>

#include "platform/spawn.h"

namespace ostrel::platform {

struct OpenWithApp {
    std::string id;            // desktop file id, e.g. "org.gnome.TextEditor.desktop"
    std::string name;          // Name= of its desktop entry, else the id without ".desktop"
    std::string desktop_file;  // full path of the desktop entry
};

// The applications registered for the file's type, the default one first; empty when the type
// or the applications cannot be found (or gio is not installed).
std::vector<OpenWithApp> open_with_apps(const std::string& path);

// Opens the file with the chosen application; returns at once.
Spawned open_with_app(const std::string& path, const OpenWithApp& app);

// The parts of open_with_apps that read gio's output, for the given output texts.
std::string content_type_from_gio_info(const std::string& info_output);
std::vector<std::string> app_ids_from_gio_mime(const std::string& mime_output);

}  // namespace ostrel::platform
