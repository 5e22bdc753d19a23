// Locating, loading and atomically replacing the state file and export files.
#include "model/state_file.h"

#include "model/file_text.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

namespace ostrel {
namespace {

// Formats a failure as the label, a colon and strerror's text for the saved errno value.
std::string sys_error(std::string_view what, int err) { return std::string(what) + ": " + std::strerror(err); }

// Creates every missing folder of `dir` with `mode`.
bool make_dirs(const std::filesystem::path& dir, mode_t mode, int& err) {
    // Each prefix of dir is made in turn from the root down; EEXIST is let pass, so the mode
    // reaches only folders this call creates (less the umask).
    std::filesystem::path built;
    for (const auto& part : dir) {
        built /= part;
        if (::mkdir(built.c_str(), mode) != 0 && errno != EEXIST) {
            err = errno;
            return false;
        }
    }
    // A prefix that exists as a plain file also gives EEXIST above, so the end is checked to be a
    // folder, else ENOTDIR.
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        err = errno;
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        err = ENOTDIR;
        return false;
    }
    return true;
}

bool write_all(int fd, std::string_view data, int& err) {
    while (!data.empty()) {
        // write may take fewer bytes than asked, so the rest goes on the next turn; a call cut off
        // by a signal (EINTR) is simply repeated.
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string random_suffix() {
    static const char* alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[8] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // If getrandom does not fill all eight bytes, the time mixed with the process id fills
        // them instead.
        auto t = static_cast<unsigned long long>(std::time(nullptr)) ^ static_cast<unsigned long long>(::getpid());
        std::memcpy(bytes, &t, sizeof bytes);
    }
    std::string s;
    // Each byte picks one of the 36 characters by its remainder: byte 200 gives 200 % 36 = 20, the
    // letter u.
    for (unsigned char b : bytes) s += alphabet[b % 36];
    return s;
}

}  // namespace

std::optional<std::filesystem::path> locate_state_file(bool screenshot_mode) {
    if (screenshot_mode) {
        const char* shot = std::getenv("QVR_SHOT_DATA");
        if (!shot) return std::nullopt;
        return std::filesystem::path(shot);
    }
    const char* base = std::getenv("APPDATA");
    if (!base) base = std::getenv("HOME");
    if (!base) return std::nullopt;
    return std::filesystem::path(base) / "OstrelDownloadManager" / "downloads.json";
}

std::filesystem::path state_temp_path(const std::filesystem::path& state_path) {
    std::string name = state_path.filename().native();
    // Only the last dot counts: "downloads.json" gives "downloads.json.tmp", "a.b.c" gives
    // "a.b.json.tmp", and "state", with no dot, gives "state.json.tmp".
    std::size_t dot = name.rfind('.');
    name = dot == std::string::npos ? name + ".json.tmp" : name.substr(0, dot + 1) + "json.tmp";
    return state_path.parent_path() / name;
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view data,
                                                   mode_t mode, mode_t dir_mode, const std::filesystem::path& temp) {
    return write_file_atomic(
        path, [&](const std::function<bool(std::string_view)>& put) { return put(data); }, mode, dir_mode, temp);
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, const TextProducer& produce,
                                                   mode_t mode, mode_t dir_mode, const std::filesystem::path& temp) {
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    int err = 0;
    if (!make_dirs(dir, dir_mode, err)) return std::unexpected(sys_error("Cannot create folder", err));

    std::filesystem::path tmp = temp;
    int fd = -1;
    if (!tmp.empty()) {
        // A named temporary file is reused from save to save: O_TRUNC empties a leftover one, and
        // O_NOFOLLOW refuses to open it through a symbolic link.
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    } else {
        // A hidden name, "." plus the file name, ".tmp-" and eight random characters, is tried up
        // to 16 times; with O_EXCL only EEXIST leads to another try.
        for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
            tmp = dir / ("." + path.filename().native() + ".tmp-" + random_suffix());
            fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
            if (fd < 0 && errno != EEXIST) break;
        }
    }
    if (fd < 0) return std::unexpected(sys_error("Cannot create file", errno));
    // A private file keeps exactly its mode, even if the temporary name existed before.
    if ((mode & 077) == 0) (void)::fchmod(fd, mode);
    bool written = true;
    // Once a write fails, written stays false and the && skips every later write, so put returns
    // false to the producer from then on.
    const bool made = produce([&](std::string_view piece) { return written = written && write_all(fd, piece, err); });
    // A text that could not be made whole is never put in place of the old file.
    if (written && !made) err = EIO;
    // fsync comes before close and rename so the bytes are on disk before the name points at them;
    // a failed fsync stores its nonzero errno in err, which also takes this branch.
    if (!written || !made || (::fsync(fd) != 0 && (err = errno))) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return std::unexpected(sys_error("Cannot write file", err));
    }
    if (::close(fd) != 0) {
        err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(sys_error("Cannot write file", err));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(sys_error("Cannot replace file", err));
    }
    // Syncing the folder makes the rename itself durable; a failure here is ignored, as the file
    // has already been replaced.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

StateFileLoad load_state_file(const std::filesystem::path& path, const DownloadSink& each) {
    StateFileLoad result;
    auto text = FileText::read(path);
    if (!text) {
        // FileText::read reports an errno value; ENOENT keeps the default outcome, Missing, with
        // the default state and no error.
        if (text.error() == ENOENT) return result;  // Missing
        result.outcome = StateLoad::Unreadable;
        result.error = sys_error("Cannot read file", text.error());
        return result;
    }
    // Passed so the deserializer can record a mended file in result.repaired.
    auto state = deserialize_saved_state(text->view(), &result.repaired, each);
    if (!state) {
        result.outcome = StateLoad::Unreadable;
        result.error = state.error();
        return result;
    }
    result.outcome = StateLoad::Loaded;
    result.state = std::move(*state);
    return result;
}

std::expected<std::filesystem::path, std::string> move_aside_bad_state_file(const std::filesystem::path& path) {
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    const std::string base = path.filename().native() + ".bad-" + stamp;
    // The bare stamped name is tried first, then "-2" through "-999"; when all are taken, an
    // EEXIST error is returned.
    for (int n = 1; n < 1000; ++n) {
        std::filesystem::path target = path.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
        // RENAME_NOREPLACE makes the rename fail with EEXIST rather than overwrite a file already
        // kept aside, so the loop moves to the next number.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
        if (errno == EEXIST) continue;
        if (errno == EINVAL || errno == ENOSYS) {
            // The file system cannot refuse to replace: check first, then rename.
            if (::access(target.c_str(), F_OK) == 0) continue;
            if (::rename(path.c_str(), target.c_str()) == 0) return target;
        }
        // Any other failure, the fallback rename's included, ends the search with its errno.
        return std::unexpected(sys_error("Cannot rename file", errno));
    }
    return std::unexpected(sys_error("Cannot rename file", EEXIST));
}

std::expected<void, std::string> save_state_file(const std::filesystem::path& path, const SavedState& state) {
    return save_state_file(
        path, state.settings,
        [&](const DownloadVisitor& visit) {
            for (const Download& d : state.downloads) visit(d);
        },
        state.next_id);
}

std::expected<void, std::string> save_state_file(const std::filesystem::path& path, const Settings& settings,
                                                 const DownloadSource& downloads, std::uint64_t next_id) {
    // The fixed name from state_temp_path is used, so a leftover from a cut-short save is
    // truncated and reused, and fchmod holds it to 0600.
    return write_file_atomic(
        path,
        [&](const std::function<bool(std::string_view)>& put) {
            return write_saved_state_text(settings, downloads, next_id, put);
        },
        0600, 0700, state_temp_path(path));
}

std::expected<void, std::string> write_export_file(const std::filesystem::path& path,
                                                   const std::vector<Download>& downloads) {
    // The export is built whole in memory first; if that fails, nothing is written and its error
    // is returned as it is.
    auto text = serialize_export(downloads);
    if (!text) return std::unexpected(text.error());
    // With no temporary name, a random hidden one is made; 0666 grants more than the owner, so no
    // fchmod runs and the umask shapes the final mode.
    return write_file_atomic(path, *text, 0666, 0777);
}

}  // namespace ostrel
