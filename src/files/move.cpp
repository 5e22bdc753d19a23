// Moves to a free name, on one file system or across two (see move.h).
#include "files/move.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "files/commit_gate.h"
#include "files/disk.h"
#include "files/file_names.h"

namespace ostrel {

namespace {

std::string rename_error(int err) { return "Cannot rename the downloaded file: " + system_error_text(err); }

std::string write_error(int err) { return "Cannot write the file: " + system_error_text(err); }

// Nothing when `name` still names the file `st` describes; else why not: the system's reason when
// the name cannot be looked at (a folder made unreadable), kPartialFileReplaced when it names
// something else or nothing.
std::optional<std::string> still_names_file(const std::filesystem::path& name, const struct stat& st) {
    struct stat now {};
    if (const int err = name_status(name, now); err != 0 && err != ENOENT && err != ENOTDIR)
        return "Cannot rename the downloaded file: " + system_error_text(err);
    if (names_file(name, st)) return std::nullopt;
    return std::string(kPartialFileReplaced);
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

std::expected<std::filesystem::path, std::string> copy_to_free_name(int in, const std::filesystem::path& wanted,
                                                                    const CopySteps& steps) {
    const auto failed = [&steps](int err, bool sync = false) {
        return std::unexpected(steps.error_text ? steps.error_text(err, sync) : system_error_text(err));
    };
    std::filesystem::path temp;
    int out = -1;
    if (steps.make_copy) {
        auto made = steps.make_copy(temp);
        if (!made) return std::unexpected(made.error());
        out = *made;
    } else {
        std::string tmpl = (wanted.parent_path() / (std::string(kMoveFilePrefix) + "XXXXXX")).string();
        std::vector<char> name(tmpl.begin(), tmpl.end());
        name.push_back('\0');
        out = ::mkostemp(name.data(), O_CLOEXEC);
        if (out < 0) return failed(errno);
        temp = name.data();
    }
    struct DropCopy {
        const std::filesystem::path& temp;
        int out;
        bool keep = false;
        ~DropCopy() {
            struct stat held {};
            if (!keep && ::fstat(out, &held) == 0) (void)unlink_if_names(temp, held);
            ::close(out);
        }
    } drop_copy{temp, out};
    // Locked until it has its final name, so that a start-up clean-up (which removes the copies a
    // killed program left) never takes one that is still being made.
    (void)::flock(out, LOCK_EX);
    if (steps.on_made) steps.on_made(out);
    // The copy holds exactly the length the file had (copy_file_into checks it) and is synced.
    int copied = copy_file_into(in, out, steps.go_on);
    if (copied == 0 && steps.on_whole) copied = steps.on_whole(out);
    if (copied != 0) return failed(copied);
    if (steps.before_naming)
        if (auto why = steps.before_naming()) return std::unexpected(*why);
    const auto before_name = [&](const std::filesystem::path& to) {
        if (steps.before_name) steps.before_name(out, to);
    };
    std::expected<std::filesystem::path, int> placed = wanted;
    if (!steps.exact_name) {
        placed = rename_to_free_name(temp, wanted, before_name);
    } else {
        before_name(wanted);
        if (const int err = rename_noreplace(temp, wanted)) placed = std::unexpected(err);
    }
    if (!placed) return failed(placed.error());
    drop_copy.keep = true;
    if (const int err = steps.sync_folder ? steps.sync_folder(*placed) : sync_folder_of(*placed))
        return failed(err, true);
    if (steps.on_named)
        if (auto why = steps.on_named(out, *placed)) return std::unexpected(*why);
    return *placed;
}

std::expected<std::filesystem::path, std::string> move_to_free_name(const std::filesystem::path& from,
                                                                    const std::filesystem::path& wanted, int locked_fd,
                                                                    const BeforeRename& before_rename,
                                                                    const std::function<void()>& named) {
    // The data reaches the disk before the file takes its new name.
    struct stat st {};
    FileToFinish source;
    if (auto why = source.take(from, locked_fd, st)) return std::unexpected(*why);
    const int src = source.fd;
    if (const int err = sync_file_data(src)) return std::unexpected(write_error(err));
    // Giving a name is the commit: not once the exit has begun its save.
    if (!commit_finish_step()) return std::unexpected(std::string(kNotCommitted));
    // Where links work, the new name is made of the file synced itself; the old name goes only
    // while it still leads to that file.
    auto linked = link_to_free_name(src, st, wanted);
    if (linked) {
        if (const int err = sync_folder_of(*linked)) return std::unexpected(write_error(err));
        if (named) named();
        if (const int err = unlink_if_names(from, st)) return std::unexpected(rename_error(err));
        return *linked;
    }
    if (!link_not_possible(linked.error())) return std::unexpected(link_error(src, linked.error()));
    auto moved = rename_to_free_name(from, wanted, [&](const std::filesystem::path& to) {
        if (before_rename) before_rename(src, -1, to);
    });
    if (moved) {
        // The name moved was the file synced, not something put in its place meanwhile: anything
        // else goes back where it was. Some file systems give a renamed file another inode
        // number: there the name must show the held file's length, time and bytes.
        if (!names_file(*moved, st) && !shows_open_file(*moved, src)) return std::unexpected(put_back(*moved, from));
        if (const int err = sync_folder_of(*moved)) return std::unexpected(write_error(err));
        if (named) named();
        return *moved;
    }
    if (moved.error() != EXDEV) return std::unexpected(rename_error(moved.error()));
    // No name was made: the copy below is not a commit, and the exit does not wait for it.
    uncommit_finish_step();

    // Another file system: a copy beside the final name, named only whole. It reads the file
    // synced above through its descriptor, never whatever the name leads to by now, and stops
    // when the exit closes the gate: the copy goes, the file stays where it is.
    CopySteps steps;
    steps.go_on = [] { return !commits_closed(); };
    steps.before_naming = [&]() -> std::optional<std::string> {
        // A partial name replaced while the copy was made: the download did not end as it should.
        if (auto why = still_names_file(from, st)) return why;
        // Whole and synced; from here on the file is named, unless the exit has begun its save.
        if (!commit_finish_step()) return std::string(kNotCommitted);
        return std::nullopt;
    };
    // Each name is told before the copy is given it, while the source is still there: a crash
    // after the copy is named leaves both, and whoever was told knows which is the spare.
    steps.before_name = [&](int out, const std::filesystem::path& to) {
        if (before_rename) before_rename(src, out, to);
    };
    steps.error_text = [](int err, bool sync) {
        if (err == ECANCELED) return std::string(kNotCommitted);
        return sync ? write_error(err) : rename_error(err);
    };
    auto placed = copy_to_free_name(src, wanted, steps);
    if (!placed) return placed;
    if (named) named();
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

std::expected<std::filesystem::path, std::string> link_to_final_name(const std::filesystem::path& partial,
                                                                     const std::filesystem::path& wanted, int locked_fd,
                                                                     std::optional<std::uint64_t> size, bool keep_from,
                                                                     bool& kept, const std::function<void()>& named,
                                                                     const BeforeRename& before_rename) {
    kept = false;
    struct stat st {};
    FileToFinish source;
    if (auto why = source.take(partial, locked_fd, st)) return std::unexpected(*why);
    const int fd = source.fd;
    // A complete file's length is the download's size: anything else is not the file written.
    if (size && static_cast<std::uint64_t>(st.st_size) != *size)
        return std::unexpected(std::string(kPartialFileReplaced));
    // One sync per file, at the end: the data is on the disk before any name says it is whole.
    if (const int err = sync_file_data(fd)) return std::unexpected(write_error(err));

    // The final name is the commit: not once the exit has begun its save. It is made of the file
    // synced itself, through its descriptor: whatever the partial name leads to by now is never
    // named, nor removed.
    if (!commit_finish_step()) return std::unexpected(std::string(kNotCommitted));
    auto linked = link_to_free_name(fd, st, wanted);
    if (!linked) {
        if (link_not_possible(linked.error())) {
            uncommit_finish_step();
            return move_to_free_name(partial, wanted, fd, before_rename, named);
        }
        return std::unexpected(link_error(fd, linked.error()));
    }
    if (const int err = sync_folder_of(*linked)) return std::unexpected(write_error(err));
    if (named) named();
    // The partial name is left beside it (until the list is saved) only while it is this file.
    if (keep_from)
        kept = names_file(partial, st);
    else
        (void)unlink_if_names(partial, st);
    return *linked;
}

}  // namespace ostrel
