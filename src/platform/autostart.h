// Run at log-in.
//
// The program starts at log-in while the file
// $XDG_CONFIG_HOME/autostart/OstrelDownloadManager.desktop (else ~/.config/autostart/...)
// exists: present means on. Turning it on writes that desktop entry with the running program's
// path on its Exec line, quoted by the Desktop Entry rules; turning it off removes the file.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace ostrel::platform {

// What could not be done, and the system's reason for it (empty when there is none); the caller
// tells the user in the interface's language.
enum class AutostartStep : std::uint8_t { FindFolder, CreateFolder, WriteEntry, RemoveEntry, FindProgram };
struct AutostartError {
    AutostartStep step = AutostartStep::WriteEntry;
    std::string reason;
};

// The autostart entry's path; empty when neither XDG_CONFIG_HOME nor HOME is set.
std::string autostart_file();

// True when the autostart entry exists.
bool autostart_enabled();

// Writes (on) or removes (off) the autostart entry. Turning it on needs the running program's
// own path.
std::expected<void, AutostartError> set_autostart(bool on);

// The same, for a given program path (set_autostart(true) uses the running program's path).
std::expected<void, AutostartError> write_autostart_entry(const std::string& program_path);
std::expected<void, AutostartError> remove_autostart_entry();

// One argument of an Exec line, quoted by the Desktop Entry rules when it needs quoting, and
// escaped for a desktop file value ("\\" for a backslash, "%%" for a percent sign).
std::string desktop_exec_argument(const std::string& arg);

}  // namespace ostrel::platform
