// Run at log-in through an XDG autostart entry (see autostart.h).
#include "platform/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace ostrel::platform {

namespace fs = std::filesystem;

namespace {

std::string config_home() {
    const char* x = std::getenv("XDG_CONFIG_HOME");
    if (x && x[0] == '/') return x;  // a relative value is not valid and is ignored
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.config";
    // With neither variable usable the result is empty, which autostart_file passes on and
    // write_autostart_entry reports as FindFolder.
    return {};
}

bool needs_quoting(const std::string& arg) {
    // An empty argument is quoted so it stays an argument ("") instead of vanishing from the Exec
    // line.
    if (arg.empty()) return true;
    static const char reserved[] = " \t\n\"'\\><~|&;$*?#()`";
    return arg.find_first_of(reserved, 0, sizeof reserved - 1) != std::string::npos;
}

// Reads errno at once; callers build the error before close or unlink, which could overwrite
// errno.
AutostartError system_error(AutostartStep step) { return {step, std::strerror(errno)}; }

}  // namespace

std::string autostart_file() {
    std::string base = config_home();
    if (base.empty()) return {};
    return base + "/autostart/OstrelDownloadManager.desktop";
}

bool autostart_enabled() {
    std::string path = autostart_file();
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link there means on even when its target is
    // gone.
    return !path.empty() && lstat(path.c_str(), &st) == 0;
}

// Two layers: a\b with one backslash needs quoting, so the Exec level gives a quoted string with
// that backslash doubled, and the file layer doubles each again, four in all; a percent sign
// becomes %% so it is not taken for a field code such as %f.
std::string desktop_exec_argument(const std::string& arg) {
    // Exec-level quoting first.
    std::string exec;
    if (needs_quoting(arg)) {
        exec += '"';
        for (char c : arg) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') exec += '\\';
            exec += c;
        }
        exec += '"';
    } else {
        exec = arg;
    }
    // Then the escapes of a desktop file string value, and %% for a literal percent sign.
    std::string value;
    for (char c : exec) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\t': value += "\\t"; break;
            case '\r': value += "\\r"; break;
            case '%': value += "%%"; break;
            default: value += c;
        }
    }
    return value;
}

std::expected<void, AutostartError> write_autostart_entry(const std::string& program_path) {
    const std::string path = autostart_file();
    if (path.empty()) return std::unexpected(AutostartError{AutostartStep::FindFolder, ""});
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    if (ec) return std::unexpected(AutostartError{AutostartStep::CreateFolder, ec.message()});

    const std::string body =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Ostrel Download Manager\n"
        "Exec=" +
        desktop_exec_argument(program_path) +
        "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    // Written to a side file and renamed over the entry, so the entry is either the old one or
    // complete, never half written.
    const std::string tmp = path + ".tmp";
    // O_NOFOLLOW makes open fail if the side file is a symbolic link; O_TRUNC discards a stale one
    // left by an earlier failure.
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return std::unexpected(system_error(AutostartStep::WriteEntry));
    size_t done = 0;
    // write may take fewer bytes than asked or be interrupted, so the loop retries on EINTR and
    // continues from done.
    while (done < body.size()) {
        ssize_t n = write(fd, body.data() + done, body.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            auto err = system_error(AutostartStep::WriteEntry);
            close(fd);
            unlink(tmp.c_str());
            return std::unexpected(err);
        }
        done += static_cast<size_t>(n);
    }
    // fsync comes before the rename so the contents are on disk before the entry's name points at
    // them.
    if (fsync(fd) != 0 || close(fd) != 0) {
        auto err = system_error(AutostartStep::WriteEntry);
        unlink(tmp.c_str());
        return std::unexpected(err);
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        auto err = system_error(AutostartStep::WriteEntry);
        unlink(tmp.c_str());
        return std::unexpected(err);
    }
    return {};
}

std::expected<void, AutostartError> remove_autostart_entry() {
    const std::string path = autostart_file();
    if (path.empty()) return {};
    // A missing entry counts as success, so turning autostart off twice is not an error.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(system_error(AutostartStep::RemoveEntry));
    return {};
}

std::expected<void, AutostartError> set_autostart(bool on) {
    if (!on) return remove_autostart_entry();
    std::error_code ec;
    // /proc/self/exe names the running program's executable; an empty result is refused as well as
    // an error.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::unexpected(AutostartError{AutostartStep::FindProgram, ec ? ec.message() : ""});
    return write_autostart_entry(exe.string());
}

}  // namespace ostrel::platform
