// File manager, network disconnect and the extension page (see shell.h).
#include "platform/shell.h"

#include "platform/spawn.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "util/thread_start.h"

namespace ostrel::platform {

namespace fs = std::filesystem;

namespace {

// Returns the absolute, lexically normalised path; with cwd /home/u, "a/../b.txt" gives
// /home/u/b.txt. On error it returns the path as given.
std::string absolute_text(const std::string& path) {
    std::error_code ec;
    fs::path abs = fs::absolute(fs::path(path), ec);
    return ec ? path : abs.lexically_normal().string();
}

// file:// address of an absolute path, every byte outside the unreserved set percent-encoded.
std::string file_uri(const std::string& abs) {
    // Each other byte becomes two hex digits of its value: a space (0x20) becomes "%20", and a
    // UTF-8 byte 0xC3 becomes "%C3". Slashes stay as they are.
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : abs) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '/') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

// Asks the desktop's file manager to show the item selected. False when no file manager answers.
bool file_manager_show_item(const std::string& abs) {
    sd_bus* bus = nullptr;
    // A fresh session-bus connection is opened for each call and closed at the end, on every path.
    if (sd_bus_open_user(&bus) < 0) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* msg = nullptr;
    sd_bus_message* reply = nullptr;
    bool ok = false;
    const std::string uri = file_uri(abs);
    if (sd_bus_message_new_method_call(bus, &msg, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                       "org.freedesktop.FileManager1", "ShowItems") >= 0 &&
        sd_bus_message_append(msg, "ass", 1, uri.c_str(), "") >= 0) {
        // The timeout is in microseconds, so this waits up to 10 seconds for the file manager to
        // answer.
        ok = sd_bus_call(bus, msg, 10'000'000, &error, &reply) >= 0;
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(msg);
    sd_bus_flush_close_unref(bus);
    return ok;
}

// One line of nmcli's terse output split at unescaped colons ("\:" and "\\" are escapes).
std::vector<std::string> terse_fields(const std::string& line) {
    // Starts with one empty field, so a line without colons gives one field. For example,
    // "ab\:1:vpn" gives ["ab:1", "vpn"]. A backslash at the very end is kept as a literal
    // character.
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            fields.back() += line[++i];
        } else if (c == ':') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// A run that cannot be captured gives no rows, so the loops in disconnect_internet then do
// nothing. Empty lines are skipped, and a trailing "\r" is removed from each line.
std::vector<std::vector<std::string>> nmcli_rows(const std::vector<std::string>& argv) {
    std::vector<std::vector<std::string>> rows;
    auto r = run_capture(argv);
    if (!r) return rows;
    size_t start = 0;
    while (start < r->output.size()) {
        size_t end = r->output.find('\n', start);
        if (end == std::string::npos) end = r->output.size();
        std::string line = r->output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) rows.push_back(terse_fields(line));
        start = end + 1;
    }
    return rows;
}

std::optional<std::string> own_executable() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe.string();
}

}  // namespace

NotStarted show_in_explorer(const std::string& path, bool select) {
    // An empty path starts nothing and reports no error.
    if (path.empty()) return std::nullopt;
    const std::string abs = absolute_text(path);
    if (!select) return failure_to_tell(spawn_detached({"xdg-open", abs}));
    // The D-Bus call may wait for the file manager to start: keep it off the caller's thread.
    auto started = start_detached_thread([abs] {
        // Every exception is swallowed, because one escaping a detached thread would end the
        // process.
        try {
            // When no file manager answers over D-Bus, the parent folder is opened instead;
            // whether that starts is not reported.
            if (!file_manager_show_item(abs)) spawn_detached({"xdg-open", fs::path(abs).parent_path().string()});
        } catch (...) {
        }
    });
    if (!started) return started.error();
    return std::nullopt;
}

void disconnect_internet() {
    // Active VPN and WireGuard connections first, each by its UUID.
    for (const auto& row : nmcli_rows({"nmcli", "-t", "-f", "UUID,TYPE", "connection", "show", "--active"})) {
        // Each row is UUID then TYPE; rows with too few fields or an empty UUID are skipped.
        if (row.size() < 2 || row[0].empty()) continue;
        if (row[1] == "vpn" || row[1] == "wireguard") run_wait({"nmcli", "connection", "down", "uuid", row[0]});
    }
    // Then every device that is connected (the loopback device is never "connected").
    for (const auto& row : nmcli_rows({"nmcli", "-t", "-f", "DEVICE,STATE", "device", "status"})) {
        // Each row is DEVICE then STATE; "lo" is skipped by name as well.
        if (row.size() < 2 || row[0].empty() || row[0] == "lo") continue;
        if (row[1] == "connected") run_wait({"nmcli", "device", "disconnect", row[0]});
    }
}

std::optional<std::string> find_extension_folder(const std::string& exe_path) {
    if (exe_path.empty()) return std::nullopt;
    fs::path dir = fs::path(exe_path).parent_path();
    std::vector<fs::path> candidates = {dir / "Extensions"};
    // For an executable at /opt/o/bin/o, the candidates are /opt/o/bin/Extensions and
    // /opt/o/Extensions. At the root, "/" is its own parent, so only one candidate is tried. The
    // returned "Chrome" folder is not checked for existence.
    if (dir.has_parent_path() && dir.parent_path() != dir) candidates.push_back(dir.parent_path() / "Extensions");
    for (const auto& c : candidates) {
        std::error_code ec;
        if (fs::is_directory(c, ec)) return (c / "Chrome").string();
    }
    return std::nullopt;
}

NotStarted open_web_page(const std::string& address) {
    // Any other scheme is ignored without an error text.
    if (!address.starts_with("https://") && !address.starts_with("http://")) return std::nullopt;
    return failure_to_tell(spawn_detached({"xdg-open", address}));
}

NotStarted open_browser_extension_page() {
    if (auto exe = own_executable()) {
        // A missing extension folder is skipped quietly; a folder that fails to open returns its
        // error before any browser is tried.
        if (auto folder = find_extension_folder(*exe))
            if (auto failed = failure_to_tell(spawn_detached({"xdg-open", *folder}))) return failed;
    }
    for (const char* browser : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"}) {
        const Spawned started = spawn_detached({browser, "chrome://extensions"});
        // The loop moves to the next browser only when this one is not installed. The first that
        // starts, or fails for another reason, decides the result. When none is installed, nothing
        // is reported.
        if (started || !started.error().missing) return failure_to_tell(started);
    }
    return std::nullopt;
}

}  // namespace ostrel::platform
