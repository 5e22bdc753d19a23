// Pickers, file manager, network disconnect and the extension page (see shell.h).
#include "platform/shell.h"

#include "platform/spawn.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

namespace ostrel::platform {

namespace fs = std::filesystem;

namespace {

// A picker waits for the user, who may take their time.
constexpr auto kPickerTimeout = std::chrono::hours(24);

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not valid.
size_t utf8_sequence(const std::string& s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t n;
    unsigned int cp;
    if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
    else return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    return n;
}

bool valid_utf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8_sequence(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string replace_invalid_utf8(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8_sequence(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
    return out;
}

// The picker prints the chosen path and a line end. Only the line end is removed: blanks at
// either end belong to the name the user chose.
std::string strip_line_end(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Runs a picker; its printed line, or none when it was cancelled (exit code 1), failed, could
// not start or printed nothing.
std::optional<std::string> run_picker(const std::vector<std::string>& argv) {
    auto r = run_capture(argv, kPickerTimeout);
    if (!r || r->exit_code != 0) return std::nullopt;
    std::string out = strip_line_end(r->output);
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::string> pick(bool folder, bool save, const std::string& start) {
    std::vector<std::string> argv;
    if (program_exists("zenity")) {
        argv = {"zenity", "--file-selection"};
        if (folder) argv.push_back("--directory");
        if (save) {
            argv.push_back("--save");
            argv.push_back("--confirm-overwrite");
        }
        if (!start.empty()) {
            argv.push_back("--filename");
            argv.push_back(start);
        }
        if (!folder) {
            argv.push_back("--file-filter");
            argv.push_back("Download list (*.json) | *.json");
            argv.push_back("--file-filter");
            argv.push_back("All files | *");
        }
    } else if (program_exists("kdialog")) {
        if (folder) {
            argv = {"kdialog", "--getexistingdirectory", start.empty() ? "." : start};
        } else {
            argv = {"kdialog", save ? "--getsavefilename" : "--getopenfilename", start.empty() ? "." : start,
                    "*.json|Download list (*.json)\n*|All files"};
        }
    } else {
        return std::nullopt;
    }
    return run_picker(argv);
}

std::string absolute_text(const std::string& path) {
    std::error_code ec;
    fs::path abs = fs::absolute(fs::path(path), ec);
    return ec ? path : abs.lexically_normal().string();
}

// file:// address of an absolute path, every byte outside the unreserved set percent-encoded.
std::string file_uri(const std::string& abs) {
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
    if (sd_bus_open_user(&bus) < 0) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* msg = nullptr;
    sd_bus_message* reply = nullptr;
    bool ok = false;
    const std::string uri = file_uri(abs);
    if (sd_bus_message_new_method_call(bus, &msg, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                       "org.freedesktop.FileManager1", "ShowItems") >= 0 &&
        sd_bus_message_append(msg, "ass", 1, uri.c_str(), "") >= 0) {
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

std::optional<std::string> pick_folder(const std::string& current) {
    auto chosen = pick(true, false, current);
    if (!chosen || !valid_utf8(*chosen)) return std::nullopt;
    return chosen;
}

std::optional<std::string> pick_file(bool save, const std::string& default_name) {
    auto chosen = pick(false, save, default_name);
    if (!chosen) return std::nullopt;
    return replace_invalid_utf8(*chosen);
}

void show_in_explorer(const std::string& path, bool select) {
    if (path.empty()) return;
    const std::string abs = absolute_text(path);
    if (!select) {
        spawn_detached({"xdg-open", abs});
        return;
    }
    // The D-Bus call may wait for the file manager to start: keep it off the caller's thread.
    try {
        std::thread([abs] {
            try {
                if (!file_manager_show_item(abs)) spawn_detached({"xdg-open", fs::path(abs).parent_path().string()});
            } catch (...) {
            }
        }).detach();
    } catch (...) {
    }
}

void disconnect_internet() {
    // Active VPN and WireGuard connections first, each by its UUID.
    for (const auto& row : nmcli_rows({"nmcli", "-t", "-f", "UUID,TYPE", "connection", "show", "--active"})) {
        if (row.size() < 2 || row[0].empty()) continue;
        if (row[1] == "vpn" || row[1] == "wireguard") run_wait({"nmcli", "connection", "down", "uuid", row[0]});
    }
    // Then every device that is connected (the loopback device is never "connected").
    for (const auto& row : nmcli_rows({"nmcli", "-t", "-f", "DEVICE,STATE", "device", "status"})) {
        if (row.size() < 2 || row[0].empty() || row[0] == "lo") continue;
        if (row[1] == "connected") run_wait({"nmcli", "device", "disconnect", row[0]});
    }
}

std::optional<std::string> find_extension_folder(const std::string& exe_path) {
    if (exe_path.empty()) return std::nullopt;
    fs::path dir = fs::path(exe_path).parent_path();
    std::vector<fs::path> candidates = {dir / "Extensions"};
    if (dir.has_parent_path() && dir.parent_path() != dir) candidates.push_back(dir.parent_path() / "Extensions");
    for (const auto& c : candidates) {
        std::error_code ec;
        if (fs::is_directory(c, ec)) return (c / "Chrome").string();
    }
    return std::nullopt;
}

void open_web_page(const std::string& address) {
    if (!address.starts_with("https://") && !address.starts_with("http://")) return;
    spawn_detached({"xdg-open", address});
}

void open_browser_extension_page() {
    if (auto exe = own_executable()) {
        if (auto folder = find_extension_folder(*exe)) spawn_detached({"xdg-open", *folder});
    }
    for (const char* browser : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"}) {
        if (spawn_detached({browser, "chrome://extensions"})) break;
    }
}

}  // namespace ostrel::platform
