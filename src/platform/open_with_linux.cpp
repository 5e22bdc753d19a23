// "Open with" through gio (see open_with.h).
#include "platform/open_with.h"

#include "platform/spawn.h"
#include "util/utf8.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ostrel::platform {

namespace fs = std::filesystem;

namespace {

// Splits on '\n' and drops one trailing '\r' from each line, so output with CRLF line ends reads
// the same; a last line without a line end is still kept, and empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The user's directory comes first (XDG_DATA_HOME only when absolute, else HOME/.local/share),
// then each absolute entry of XDG_DATA_DIRS, or the two defaults when it is unset or empty.
// open_with_apps takes the first directory that has the file, so a user's entry shadows a system
// one.
std::vector<std::string> application_dirs() {
    std::vector<std::string> dirs;
    const char* data_home = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (data_home && data_home[0] == '/')
        dirs.push_back(std::string(data_home) + "/applications");
    else if (home && *home)
        dirs.push_back(std::string(home) + "/.local/share/applications");
    const char* data_dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = (data_dirs && *data_dirs) ? data_dirs : "/usr/local/share:/usr/share";
    std::istringstream in(list);
    std::string d;
    while (std::getline(in, d, ':'))
        if (!d.empty() && d[0] == '/') dirs.push_back(d + "/applications");
    return dirs;
}

// Name= of the [Desktop Entry] group, or empty.
std::string desktop_entry_name(const std::string& file) {
    // in_entry is reset at every group header, so a Name= under a later group such as an action
    // group is not taken; only the exact key "Name=" matches, not localized Name[xx]= keys.
    std::ifstream in(file);
    std::string line;
    bool in_entry = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            in_entry = line.rfind("[Desktop Entry]", 0) == 0;
            continue;
        }
        if (in_entry && line.rfind("Name=", 0) == 0)
            return std::string(trim_ascii_blanks(line.substr(5), kSpaceAndTab));
    }
    return {};
}

// gio reads a location as an address when it looks like one ("a:b"); an absolute path never does.
std::string absolute_text(const std::string& path) {
    std::error_code ec;
    fs::path abs = fs::absolute(fs::path(path), ec);
    return ec ? path : abs.string();
}

}  // namespace

// The first line that contains the key anywhere wins; "  standard::content-type: text/plain" gives
// "text/plain".
std::string content_type_from_gio_info(const std::string& info_output) {
    const std::string key = "standard::content-type:";
    for (const auto& line : lines_of(info_output)) {
        size_t at = line.find(key);
        if (at != std::string::npos) return std::string(trim_ascii_blanks(line.substr(at + key.size()), kSpaceAndTab));
    }
    return {};
}

std::vector<std::string> app_ids_from_gio_mime(const std::string& mime_output) {
    // The first line names the default application after its last ": "; the application lists
    // follow as lines indented by a tab. The headings are translated, the ids are not.
    std::vector<std::string> ids;
    // Only ids ending in ".desktop" are kept, and a repeat is skipped, so the default application
    // keeps first place when it is listed again under a tab heading; a heading line whose text
    // after ": " is no desktop id adds nothing.
    auto add = [&](const std::string& id) {
        if (ends_with(id, ".desktop") && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    };
    for (const auto& line : lines_of(mime_output)) {
        if (line.empty()) continue;
        if (line[0] == '\t') {
            add(std::string(trim_ascii_blanks(line, kSpaceAndTab)));
        } else {
            size_t at = line.rfind(": ");
            if (at != std::string::npos) add(std::string(trim_ascii_blanks(line.substr(at + 2), kSpaceAndTab)));
        }
    }
    return ids;
}

std::vector<OpenWithApp> open_with_apps(const std::string& path) {
    std::vector<OpenWithApp> apps;
    // "--" keeps a path that begins with '-' from being read as an option.
    auto info = run_capture({"gio", "info", "-a", "standard::content-type", "--", absolute_text(path)});
    if (!info || info->exit_code != 0) return apps;
    const std::string type = content_type_from_gio_info(info->output);
    if (type.empty()) return apps;
    auto mime = run_capture({"gio", "mime", "--", type});
    if (!mime || mime->exit_code != 0) return apps;
    const auto dirs = application_dirs();
    // Each id takes the first directory where it is a regular file; an id found in no directory is
    // left out of the list.
    for (const auto& id : app_ids_from_gio_mime(mime->output)) {
        for (const auto& dir : dirs) {
            std::string file = dir + "/" + id;
            std::error_code ec;
            if (!fs::is_regular_file(file, ec)) continue;
            std::string name = desktop_entry_name(file);
            // 8 is the length of ".desktop", which every id from app_ids_from_gio_mime ends with.
            if (name.empty()) name = id.substr(0, id.size() - 8);
            apps.push_back({id, name, file});
            break;
        }
    }
    return apps;
}

Spawned open_with_app(const std::string& path, const OpenWithApp& app) {
    // An empty path or desktop file starts nothing and returns an error.
    if (path.empty() || app.desktop_file.empty()) return std::unexpected(SpawnError{true, {}});
    return spawn_detached({"gio", "launch", app.desktop_file, absolute_text(path)});
}

}  // namespace ostrel::platform
