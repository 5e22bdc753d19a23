// The finish step: Complete, Stopped or Error, and the move to a free final name.
#include "engine/finish.h"

#include <fcntl.h>
#include <sys/file.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string_view>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/partial_file.h"
#include "net/url.h"

namespace ostrel {

std::atomic<bool> apply_server_date{false};
std::atomic<bool> keep_partial_until_saved{false};

namespace {

struct NameSplit {
    std::string stem;
    std::string ext;  // with its dot, or empty
};

// The extension is the text after the last dot, unless that dot is the name's first character.
NameSplit split_name(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

std::filesystem::path numbered(const std::filesystem::path& path, unsigned n) {
    return path.parent_path() / numbered_name(path.filename().string(), n);
}

std::string rename_error(int err) { return "Cannot rename the downloaded file: " + system_error_text(err); }

// Errors of link(2) that mean "not here" rather than a real failure: another file system, or
// one without hard links.
bool link_not_possible(int err) {
    return err == EXDEV || err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EMLINK || err == ENOSYS;
}

}  // namespace

namespace {

FileCalls g_calls{&::renameat2, &::link, &::rename, &::fdatasync, &::fsync, &::linkat};
std::mutex g_calls_mutex;

FileCalls file_calls() {
    std::lock_guard lk(g_calls_mutex);
    return g_calls;
}

}  // namespace

void set_file_calls_for_tests(const FileCalls& calls) {
    std::lock_guard lk(g_calls_mutex);
    g_calls = calls;
}

namespace {

std::string write_error(int err) { return "Cannot write the file: " + system_error_text(err); }

// Errors of a sync that say the file system has nothing to sync this way (some network and FUSE
// mounts refuse fsync on a folder): the data is as safe as that file system makes it.
bool sync_not_possible(int err) { return err == EINVAL || err == ENOTSUP || err == EOPNOTSUPP || err == EROFS; }

// Syncs the data of an open file: 0, or the errno.
int sync_data(int fd) {
    if (file_calls().sync_data(fd) == 0) return 0;
    return sync_not_possible(errno) ? 0 : errno;
}

// Syncs the folder holding `file`, so that its name survives a power cut: 0, or the errno.
int sync_folder_of(const std::filesystem::path& file) {
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = file_calls().sync_folder(fd) == 0 ? 0 : errno;
    ::close(fd);
    return sync_not_possible(err) ? 0 : err;
}

// Opens a file for reading, never through a symlink nor a folder: the descriptor, or minus the
// errno.
int open_plain_file(const std::filesystem::path& file, struct stat& st) {
    // Opened without waiting (a pipe has no writer yet), read with waiting.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -errno;
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return -err;
    }
    return fd;
}

// True when `name` is, itself and not through a symlink, the file `st` describes.
bool names_file(const std::filesystem::path& name, const struct stat& st) {
    struct stat now {};
    return ::lstat(name.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == st.st_dev &&
           now.st_ino == st.st_ino;
}

// Nothing when `name` still names the file `st` describes; else why not: the system's reason when
// the name cannot be looked at (a folder made unreadable), kPartialFileReplaced when it names
// something else or nothing.
std::optional<std::string> still_names_file(const std::filesystem::path& name, const struct stat& st) {
    struct stat now {};
    if (::lstat(name.c_str(), &now) != 0 && errno != ENOENT && errno != ENOTDIR)
        return "Cannot rename the downloaded file: " + system_error_text(errno);
    if (names_file(name, st)) return std::nullopt;
    return std::string(kPartialFileReplaced);
}

}  // namespace

std::string numbered_name(const std::string& name, unsigned n) {
    NameSplit s = split_name(name);
    std::string number = " (" + std::to_string(n) + ")";
    // Keep within the file system's 255 bytes: shorten the stem, never the number or extension.
    std::string stem = s.stem;
    if (stem.size() + number.size() + s.ext.size() > 255) {
        std::size_t room = 255 > number.size() + s.ext.size() ? 255 - number.size() - s.ext.size() : 0;
        stem = shorten_file_name(stem, room);
    }
    return stem + number + s.ext;
}

int rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    const FileCalls calls = file_calls();
    if (calls.renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP && err != EOPNOTSUPP) return err;
    if (calls.link(from.c_str(), to.c_str()) == 0) {
        // The old name goes only while it is still the file just linked.
        struct stat a {
        }, b{};
        if (::lstat(from.c_str(), &a) == 0 && ::lstat(to.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
            a.st_ino == b.st_ino)
            ::unlink(from.c_str());
        return 0;
    }
    err = errno;
    if (!link_not_possible(err)) return err;
    // Neither is known here (some network and FUSE mounts): make sure the name is free, then a
    // plain rename. Only another program racing for the same name in between could be replaced.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    if (calls.rename(from.c_str(), to.c_str()) != 0) return errno;
    return 0;
}

int write_all(int fd, const char* data, std::size_t n) {
    for (std::size_t off = 0; off < n;) {
        const ssize_t w = ::write(fd, data + off, n - off);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        off += static_cast<std::size_t>(w);
    }
    return 0;
}

int copy_file_into(int in, int out, const std::function<bool()>& go_on) {
    struct stat st {};
    if (::fstat(in, &st) != 0) return errno;
    ::fchmod(out, st.st_mode & 0777);
    // A plain file is read by position (the descriptor may be shared with writers that never move
    // its offset) up to the length it had when the copy began; anything else (a pipe) to its end.
    const bool plain = S_ISREG(st.st_mode);
    const std::uint64_t length = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t copied = 0;
    std::vector<char> buf(1 << 20);
    while (!plain || copied < length) {
        if (go_on && !go_on()) return ECANCELED;
        const std::size_t want = plain ? static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), length - copied))
                                       : buf.size();
        const ssize_t n = plain ? ::pread(in, buf.data(), want, static_cast<off_t>(copied))
                                : ::read(in, buf.data(), want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) {
            if (plain) return ENODATA;  // the file was cut short while it was copied
            break;
        }
        if (const int err = write_all(out, buf.data(), static_cast<std::size_t>(n))) return err;
        copied += static_cast<std::uint64_t>(n);
    }
    // The copy holds exactly the bytes read.
    struct stat now {};
    if (::fstat(out, &now) != 0) return errno;
    if (static_cast<std::uint64_t>(now.st_size) != copied) return ENODATA;
    if (::fsync(out) != 0) return errno;
    return 0;
}

int copy_file_into(const std::filesystem::path& from, int out) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (in < 0) return errno;
    const int result = copy_file_into(in, out);
    ::close(in);
    return result;
}

namespace {

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat sa {
    }, sb{};
    if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
    return S_ISREG(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The first free name from `wanted` on that `give` (0, or the errno) makes: `wanted`, then
// "name (2)", ... A name for which `already` says that it is the file to be named (left by an
// earlier finish that was cut short) counts as free. The errno on failure.
std::expected<std::filesystem::path, int> first_free_name(
    const std::filesystem::path& wanted, const std::function<int(const std::filesystem::path&)>& give,
    const std::function<bool(const std::filesystem::path&)>& already = {}) {
    std::filesystem::path candidate = wanted;
    for (unsigned n = 2; n < 1000000; ++n) {
        const int err = give(candidate);
        if (err == 0) return candidate;
        if (err == ENAMETOOLONG) {
            std::filesystem::path shorter = candidate.parent_path() /
                                            shorten_file_name(candidate.filename().string(), 200);
            if (shorter != candidate) {
                candidate = shorter;
                --n;
                continue;
            }
        }
        if (err != EEXIST) return std::unexpected(err);
        if (already && already(candidate)) return candidate;
        candidate = numbered(wanted, n);
    }
    return std::unexpected(EEXIST);
}

// Renames the file at `from` to the first free name from `wanted` on (same file system), never
// replacing a file.
std::expected<std::filesystem::path, int> take_free_name(const std::filesystem::path& from,
                                                         const std::filesystem::path& wanted) {
    return first_free_name(wanted, [&from](const std::filesystem::path& to) { return rename_noreplace(from, to); });
}

// Gives the open file fd a new name: a link made through the descriptor, so that the name made is
// of that very file whatever its old name leads to by now. 0, or the errno (EXDEV, EPERM and the
// like where no link can be made there; ENOENT for a file whose every name is gone).
int link_descriptor(int fd, const std::filesystem::path& to) {
    const FileCalls calls = file_calls();
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (calls.linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    int err = errno;
    // Without /proc, the descriptor itself, where the system lets this program do that.
    struct stat proc {};
    if (err == ENOENT && ::stat("/proc/self/fd", &proc) != 0) {
        if (calls.linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) return 0;
        err = errno;
    }
    return err;
}

// The first free name from `wanted` on for the open file fd (`st`), linked through its
// descriptor; a name that already is that file counts as free.
std::expected<std::filesystem::path, int> link_to_free_name(int fd, const struct stat& st,
                                                            const std::filesystem::path& wanted) {
    return first_free_name(
        wanted, [fd](const std::filesystem::path& to) { return link_descriptor(fd, to); },
        [&st](const std::filesystem::path& name) { return names_file(name, st); });
}

// The error of a link through the descriptor of a file that failed: a file that has no name left
// (its name was removed and another file may have been put there) is not the one the partial name
// leads to any more.
std::string link_error(int fd, int err) {
    struct stat st {};
    if (err == ENOENT && ::fstat(fd, &st) == 0 && st.st_nlink == 0) return kPartialFileReplaced;
    return rename_error(err);
}

// A rename of `from` that moved another file than the one meant (put under that name meanwhile)
// is undone: that file goes back to `from`, never replacing anything; when `from` has been taken
// again it stays under `moved` and the error names it. The error text either way.
std::string put_back(const std::filesystem::path& moved, const std::filesystem::path& from) {
    if (rename_noreplace(moved, from) == 0) return kPartialFileReplaced;
    return std::string(kPartialFileReplaced) + " That file is now named \"" + moved.string() + "\".";
}

// Unlinks `name` only while it still names the file `st` describes: 0, or the errno.
int unlink_if_names(const std::filesystem::path& name, const struct stat& st) {
    if (!names_file(name, st)) return 0;
    return ::unlink(name.c_str()) == 0 ? 0 : errno;
}

}  // namespace

bool remove_finished_partial(const Download& d, const std::filesystem::path& partial) {
    if (d.status != DownloadStatus::Complete) return false;
    const std::filesystem::path final_path = join_path(d.save_dir, d.file_name);
    if (!same_file(partial, final_path)) return false;
    if (::unlink(partial.c_str()) != 0) return false;
    forget_partial_owner(final_path);
    return true;
}

namespace {

// The partial names a record read from the list may have left, all in partial_folder(d): the one
// its final name gives, and the one of the name before a " (n)" the finish step added.
std::vector<std::filesystem::path> leftover_partials(const Download& d) {
    std::vector<std::filesystem::path> names{part_file_path(d)};
    // "stem (n).ext" back to "stem.ext".
    NameSplit s = split_name(d.file_name);
    const auto open = s.stem.rfind(" (");
    if (open == std::string::npos || !s.stem.ends_with(')')) return names;
    const std::string digits = s.stem.substr(open + 2, s.stem.size() - open - 3);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return names;
    Download before = d;
    before.file_name = s.stem.substr(0, open) + s.ext;
    names.push_back(part_file_path(before));
    return names;
}

}  // namespace

bool remove_finished_partial(const Download& d) {
    for (const auto& partial : leftover_partials(d))
        if (remove_finished_partial(d, partial)) return true;
    return false;
}

void remove_finished_partials(std::span<const SharedDownloadPtr> list) {
    // The ".part" names of each folder, listed once; none when the folder is there but cannot be
    // listed (its records are then looked at one by one).
    std::unordered_map<std::string, std::optional<std::unordered_set<std::string>>> listed;
    auto part_names = [&listed](const std::filesystem::path& folder) -> const auto& {
        auto [it, fresh] = listed.try_emplace(folder.native());
        if (!fresh) return it->second;
        std::error_code ec;
        std::filesystem::directory_iterator dir(folder, ec);
        // A folder that is not there holds no partial file.
        if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) it->second.emplace();
        if (ec) return it->second;
        auto& names = it->second.emplace();
        for (std::filesystem::directory_iterator end; !ec && dir != end; dir.increment(ec))
            if (std::string name = dir->path().filename().native(); name.ends_with(".part"))
                names.insert(std::move(name));
        if (ec) it->second.reset();
        return it->second;
    };
    for (const auto& h : list) {
        const Download& d = h->download;
        if (d.status != DownloadStatus::Complete) continue;
        const auto& names = part_names(partial_folder(d));
        if (names && names->empty()) continue;
        for (const auto& partial : leftover_partials(d))
            if ((!names || names->contains(partial.filename().native())) && remove_finished_partial(d, partial)) break;
    }
}

bool part_complete(const Part& p) { return p.end && p.pos >= *p.end; }

bool download_complete(const Download& d) {
    if (d.parts.empty()) return false;
    for (const auto& p : d.parts)
        if (!part_complete(p)) return false;
    return true;
}

namespace {

// The file a finish step moves: the job's descriptor when it has one (and the name must still
// lead to that file), else the plain file at the name, opened here and closed with this.
struct FileToFinish {
    int fd = -1;
    bool own = false;
    FileToFinish() = default;
    FileToFinish(const FileToFinish&) = delete;
    FileToFinish& operator=(const FileToFinish&) = delete;
    ~FileToFinish() {
        if (own) ::close(fd);
    }
    // Fills `st` with the file's status; the error text when there is no such file to take.
    std::optional<std::string> take(const std::filesystem::path& name, int locked_fd, struct stat& st) {
        if (locked_fd >= 0) {
            if (::fstat(locked_fd, &st) != 0) return write_error(errno);
            fd = locked_fd;
            return still_names_file(name, st);
        }
        const int opened = open_plain_file(name, st);
        if (opened < 0) return rename_error(-opened);
        fd = opened;
        own = true;
        return std::nullopt;
    }
};

}  // namespace

std::expected<std::filesystem::path, std::string> move_to_free_name(const std::filesystem::path& from,
                                                                    const std::filesystem::path& wanted,
                                                                    int locked_fd) {
    // The data reaches the disk before the file takes its new name.
    struct stat st {};
    FileToFinish source;
    if (auto why = source.take(from, locked_fd, st)) return std::unexpected(*why);
    const int src = source.fd;
    if (const int err = sync_data(src)) return std::unexpected(write_error(err));
    // Giving a name is the commit: not once the exit has begun its save.
    if (!commit_finish_step()) return std::unexpected(std::string(kNotCommitted));
    // Where links work, the new name is made of the file synced itself; the old name goes only
    // while it still leads to that file.
    auto linked = link_to_free_name(src, st, wanted);
    if (linked) {
        if (const int err = sync_folder_of(*linked)) return std::unexpected(write_error(err));
        if (const int err = unlink_if_names(from, st)) return std::unexpected(rename_error(err));
        return *linked;
    }
    if (!link_not_possible(linked.error())) return std::unexpected(link_error(src, linked.error()));
    auto moved = take_free_name(from, wanted);
    if (moved) {
        // The name moved was the file synced, not something put in its place meanwhile: anything
        // else goes back where it was.
        if (!names_file(*moved, st)) return std::unexpected(put_back(*moved, from));
        if (const int err = sync_folder_of(*moved)) return std::unexpected(write_error(err));
        return *moved;
    }
    if (moved.error() != EXDEV) return std::unexpected(rename_error(moved.error()));
    // No name was made: the copy below is not a commit, and the exit does not wait for it.
    uncommit_finish_step();

    // Another file system: copy to a temporary name beside the final one, then rename that.
    // The copy is locked until it has its final name, so that a start-up clean-up (which removes
    // the copies a killed program left) never takes one that is still being made. It reads the
    // file synced above through its descriptor, never whatever the name leads to by now.
    std::string tmpl = (wanted.parent_path() / (std::string(kMoveFilePrefix) + "XXXXXX")).string();
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int out = ::mkostemp(name.data(), O_CLOEXEC);
    if (out < 0) return std::unexpected(rename_error(errno));
    (void)::flock(out, LOCK_EX);
    std::filesystem::path temp(name.data());
    struct DropCopy {
        const std::filesystem::path& temp;
        int out;
        bool keep = false;
        ~DropCopy() {
            if (!keep) ::unlink(temp.c_str());
            ::close(out);
        }
    } drop_copy{temp, out};
    // The copy holds exactly the length the file had (copy_file_into checks it). It stops when the
    // exit closes the gate: the copy goes, the file stays where it is.
    if (const int err = copy_file_into(src, out, [] { return !commits_closed(); }))
        return std::unexpected(err == ECANCELED ? std::string(kNotCommitted) : rename_error(err));
    // A partial name replaced while the copy was made: the download did not end as it should.
    if (auto why = still_names_file(from, st)) return std::unexpected(*why);
    // Whole and synced; from here on the file is named, unless the exit has begun its save.
    if (!commit_finish_step()) return std::unexpected(std::string(kNotCommitted));
    auto placed = take_free_name(temp, wanted);
    if (!placed) return std::unexpected(rename_error(placed.error()));
    drop_copy.keep = true;
    if (const int err = sync_folder_of(*placed)) return std::unexpected(write_error(err));
    // The source goes only while its name still leads to the file copied.
    if (names_file(from, st) && ::unlink(from.c_str()) != 0) return std::unexpected(rename_error(errno));
    return *placed;
}

std::size_t remove_stale_move_files(const std::filesystem::path& folder) {
    std::size_t removed = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(kMoveFilePrefix) || name.size() != std::string_view(kMoveFilePrefix).size() + 6) continue;
        int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st {};
        // Only our own plain files that no running move holds.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(it->path().c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

namespace {

std::atomic<void (*)(FinishPoint)> g_finish_point_hook{nullptr};

void reached(FinishPoint point) {
    if (auto hook = g_finish_point_hook.load()) hook(point);
}

}  // namespace

void set_finish_point_hook(void (*hook)(FinishPoint point)) { g_finish_point_hook.store(hook); }

namespace {

// Makes the complete partial file durable and gives it its final name (as a second link where the
// file system allows), checking that the partial name still names the file the job wrote. The
// final path, and whether the partial name was kept beside it.
std::expected<std::filesystem::path, std::string> place_finished_file(const std::filesystem::path& partial,
                                                                      const std::filesystem::path& wanted,
                                                                      int locked_fd, std::optional<std::uint64_t> size,
                                                                      bool& kept) {
    kept = false;
    struct stat st {};
    FileToFinish source;
    if (auto why = source.take(partial, locked_fd, st)) return std::unexpected(*why);
    const int fd = source.fd;
    // A complete file's length is the download's size: anything else is not the file written.
    if (size && static_cast<std::uint64_t>(st.st_size) != *size)
        return std::unexpected(std::string(kPartialFileReplaced));
    // One sync per file, at the end: the data is on the disk before any name says it is whole.
    if (const int err = sync_data(fd)) return std::unexpected(write_error(err));

    // The final name is the commit: not once the exit has begun its save. It is made of the file
    // synced itself, through its descriptor: whatever the partial name leads to by now is never
    // named, nor removed.
    if (!commit_finish_step()) return std::unexpected(std::string(kNotCommitted));
    auto linked = link_to_free_name(fd, st, wanted);
    if (!linked) {
        if (link_not_possible(linked.error())) {
            uncommit_finish_step();
            return move_to_free_name(partial, wanted, fd);
        }
        return std::unexpected(link_error(fd, linked.error()));
    }
    if (const int err = sync_folder_of(*linked)) return std::unexpected(write_error(err));
    reached(FinishPoint::Named);
    // The partial name is left beside it (until the list is saved) only while it is this file.
    if (keep_partial_until_saved.load())
        kept = names_file(partial, st);
    else
        (void)unlink_if_names(partial, st);
    return *linked;
}

// The finish steps under way, for the exit (wait_for_finish_steps).
std::mutex g_steps_mutex;
std::condition_variable g_steps_ended;
std::size_t g_steps = 0;

// The finish step of this thread, if any (innermost first).
thread_local FinishStep* t_step = nullptr;

// The commit gate: closed by the exit; the commits under way, which the exit waits for.
std::mutex g_gate_mutex;
std::condition_variable g_gate_left;
bool g_gate_closed = false;
std::size_t g_commits = 0;

bool enter_gate() {
    std::lock_guard lk(g_gate_mutex);
    if (g_gate_closed) return false;
    ++g_commits;
    return true;
}

void leave_gate() {
    {
        std::lock_guard lk(g_gate_mutex);
        --g_commits;
    }
    g_gate_left.notify_all();
}

}  // namespace

FinishStep::FinishStep() {
    {
        std::lock_guard lk(g_steps_mutex);
        ++g_steps;
    }
    outer_ = t_step;
    t_step = this;
}

FinishStep::~FinishStep() {
    t_step = outer_;
    // The end state is written: a save from here on holds it.
    if (committed_) leave_gate();
    {
        std::lock_guard lk(g_steps_mutex);
        --g_steps;
    }
    g_steps_ended.notify_all();
}

void uncommit_finish_step() {
    FinishStep* step = t_step;
    if (!step || !step->committed_) return;
    step->committed_ = false;
    leave_gate();
}

bool commit_finish_step() {
    FinishStep* step = t_step;
    if (!step) return !commits_closed();
    if (step->committed_) return true;
    step->committed_ = enter_gate();
    return step->committed_;
}

CommitHold::CommitHold() : held_(enter_gate()) {}

CommitHold::~CommitHold() {
    if (held_) leave_gate();
}

bool commits_closed() {
    std::lock_guard lk(g_gate_mutex);
    return g_gate_closed;
}

bool close_commits(std::chrono::milliseconds limit) {
    std::unique_lock lk(g_gate_mutex);
    g_gate_closed = true;
    return g_gate_left.wait_for(lk, limit, [] { return g_commits == 0; });
}

void reopen_commits_for_tests() {
    std::lock_guard lk(g_gate_mutex);
    g_gate_closed = false;
}

bool wait_for_finish_steps(std::chrono::milliseconds limit) {
    std::unique_lock lk(g_steps_mutex);
    return g_steps_ended.wait_for(lk, limit, [] { return g_steps == 0; });
}

int sync_file_data(int fd) { return sync_data(fd); }

void end_unfinished(Download& d, const std::expected<void, std::string>& outcome, bool stop_requested) {
    if (!outcome && !stop_requested) {
        d.status = DownloadStatus::Error;
        d.message = outcome.error();
    } else {
        d.status = DownloadStatus::Stopped;
        d.message = "Stopped";
    }
}

void finish_download(const SharedDownloadPtr& handle, std::expected<void, std::string> outcome, int locked_fd) {
    std::filesystem::path partial, wanted;
    std::optional<std::uint64_t> size;
    std::uint64_t downloaded = 0;
    // Counted from before the download is seen complete until its end state is written, so that
    // an exit that waits for it saves that state.
    std::optional<FinishStep> step;
    {
        std::lock_guard lk(handle->download_mutex);
        Download& d = handle->download;
        d.active_connections = 0;
        if (d.speed > 100.0) d.last_speed = d.speed;
        d.speed = 0.0;
        // A job that failed before it held its partial file never finishes one: whatever sits at
        // the partial name was not checked as this download's.
        if (!download_complete(d) || (!outcome && locked_fd < 0)) {
            end_unfinished(d, outcome, handle->stop_requested.load());
            return;
        }
        step.emplace();
        partial = part_file_path(d);
        wanted = join_path(d.save_dir, d.file_name);
        size = d.size;
        downloaded = downloaded_bytes(d);
        // Until the end state is written the download's files are on the move: the window leaves
        // it alone (no delete, rename or new start) however long a copy takes.
        handle->finishing.store(true);
    }
    struct FinishingEnd {
        SharedDownload& sd;
        ~FinishingEnd() { sd.finishing.store(false); }
    } finishing_end{*handle};

    reached(FinishPoint::Start);
    // The move runs unlocked: across file systems it is a copy that may take a while.
    bool kept = false;
    const std::expected<std::filesystem::path, std::string> moved =
        place_finished_file(partial, wanted, locked_fd, size, kept);

    // Declared after finishing_end: the end state is written before the mark goes.
    std::lock_guard lk(handle->download_mutex);
    Download& d = handle->download;
    // Stopped at the exit's closed gate: the partial file and the progress stay as they are, and
    // the next start finishes the download from them.
    if (!moved && moved.error() == kNotCommitted) {
        end_unfinished(d, {}, true);
        return;
    }
    if (!moved) {
        d.status = DownloadStatus::Error;
        d.message = moved.error();
        // Bytes found in another file than the one written are nobody's: a resume starts over.
        if (moved.error().starts_with(kPartialFileReplaced)) d.parts.clear();
        return;
    }
    // The finished file is the user's, without our mark, once no partial name is left on it.
    if (!kept) forget_partial_owner(*moved);
    if (apply_server_date.load() && d.server_date) set_file_times(*moved, *d.server_date);
    d.file_name = moved->filename().string();
    handle->partial_left = kept ? std::make_unique<std::filesystem::path>(partial) : nullptr;
    d.in_queue = false;
    d.status = DownloadStatus::Complete;
    d.message = "Download complete. Downloaded " + std::to_string(downloaded) + " Bytes Total";
    reached(FinishPoint::Complete);
}

}  // namespace ostrel
