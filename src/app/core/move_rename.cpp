#include "app/core/move_rename.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "app/core/download_files.h"
#include "app/core/text_util.h"
#include "engine/partial_file.h"
#include "files/commit_gate.h"
#include "files/disk.h"
#include "files/move.h"
#include "i18n/tr.h"
#include "model/file_text.h"
#include "model/state_file.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

constexpr const char* kExists = "A file with this name already exists";

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

std::string error_text(int err) {
    if (err == EEXIST) return kExists;
    return system_error_text(err);
}

bool has_invalid_characters(std::string_view name) {
    if (name == "." || name == "..") return true;  // names of folders, never of a file
    return name.find_first_of("<>:\"/\\|?*") != std::string_view::npos;
}

// The marks a copy on its way carries, so that a copy found after a crash can be told apart:
// the path it was copied from, the name it was to take, and that it is whole.
constexpr const char* kMovedFrom = kMoveCopyFromMark;
constexpr const char* kMovedTo = kMoveCopyToMark;
constexpr const char* kMovedWhole = kMoveCopyWholeMark;

std::function<int(const fs::path&)>& folder_sync_hook() {
    static std::function<int(const fs::path&)> hook;
    return hook;
}

std::mutex g_point_mutex;
std::function<void(MovePoint)>& point_hook() {
    static std::function<void(MovePoint)> hook;
    return hook;
}

void reached(MovePoint point) {
    std::function<void(MovePoint)> hook;
    {
        std::lock_guard lk(g_point_mutex);
        hook = point_hook();
    }
    if (hook) hook(point);
}

// Syncs a folder so that the names in it survive a power cut (the tests' hook, when set): 0, or
// the errno.
int sync_moved_folder(const fs::path& folder) {
    if (const auto& hook = folder_sync_hook()) return hook(folder);
    return sync_folder(folder);
}

std::optional<std::string> mark_of(int fd, const char* name) {
    char buf[4096];
    const ssize_t n = ::fgetxattr(fd, name, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

void drop_marks(int fd) {
    (void)::fremovexattr(fd, kMovedFrom);
    (void)::fremovexattr(fd, kMovedTo);
    (void)::fremovexattr(fd, kMovedWhole);
}

bool is_copy_name(std::string_view name) {
    return name.starts_with(kMoveCopyPrefix) && name.size() == std::string_view(kMoveCopyPrefix).size() + 6;
}

// A fresh copy name beside `to` (not yet made).
fs::path fresh_copy_name(const fs::path& to) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6];
    if (::getentropy(random, sizeof random) != 0) {
        const auto t = static_cast<unsigned long>(::getpid()) ^ static_cast<unsigned long>(std::time(nullptr));
        for (std::size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(t >> (i * 5));
    }
    std::string name = kMoveCopyPrefix;
    for (unsigned char c : random) name += kLetters[c % (sizeof kLetters - 1)];
    return folder_of(to) / name;
}

struct CloseFd {
    int fd;
    ~CloseFd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

void set_move_folder_sync_for_tests(std::function<int(const fs::path&)> sync) { folder_sync_hook() = std::move(sync); }

void set_move_point_hook(std::function<void(MovePoint)> hook) {
    std::lock_guard lk(g_point_mutex);
    point_hook() = std::move(hook);
}

namespace {

// The copy step of a move to another file system; `record`, when given, learns of the copy before
// it is created.
std::expected<void, std::string> copy_across(const fs::path& from, const fs::path& to, const MoveSteps& steps,
                                             MoveFolders* record) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (in < 0) return std::unexpected(error_text(errno));
    CloseFd close_in{in};
    struct stat st {};
    if (::fstat(in, &st) != 0) return std::unexpected(error_text(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(error_text(EINVAL));

    // The copy is recorded before it exists: a crash at any point leaves nothing the start-up
    // recovery does not know of.
    const std::string source = fs::absolute(from).string();
    MoveRecordEntry entry;
    bool recorded = false;
    struct Forget {
        MoveFolders* record;
        const MoveRecordEntry& entry;
        const bool& recorded;
        ~Forget() {
            if (record && recorded) record->remove(entry);
        }
    } forget{record, entry, recorded};
    CopySteps copy;
    copy.make_copy = [&](fs::path& made) -> std::expected<int, std::string> {
        for (int tries = 0; tries < 100; ++tries) {
            entry = MoveRecordEntry{fresh_copy_name(to), fs::path(source)};
            if (record)
                if (auto noted = record->add(entry); !noted) return std::unexpected(noted.error());
            recorded = true;
            const int out = ::open(entry.copy.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (out >= 0) {
                made = entry.copy;
                return out;
            }
            const int err = errno;
            if (record) record->remove(entry);
            recorded = false;
            if (err != EEXIST) return std::unexpected(error_text(err));
        }
        return std::unexpected(error_text(EEXIST));
    };
    // Locked while the move runs: a clean-up elsewhere leaves it alone. The marks let a clean-up
    // after a crash tell a copy that may be the only one from a half-made one.
    const std::string target = to.filename().string();
    copy.on_made = [&](int out) {
        (void)::fsetxattr(out, kMovedFrom, source.data(), source.size(), 0);
        (void)::fsetxattr(out, kMovedTo, target.data(), target.size(), 0);
    };
    unsigned pieces = 0;
    copy.go_on = [&] {
        if (++pieces == 2) reached(MovePoint::Copying);
        return (!steps.go_on || steps.go_on()) && !commits_closed();
    };
    // The data and the length are synced (copy_file_into checks both) before the copy is marked
    // whole, and the mark is synced before the copy takes a name.
    copy.on_whole = [&](int out) {
        // A partial file stays its download's own on the other file system.
        copy_partial_owner(in, out);
        if (::fsetxattr(out, kMovedWhole, "1", 1, 0) == 0 && ::fsync(out) != 0) return errno;
        reached(MovePoint::Whole);
        return 0;
    };
    // The new name is the commit: none once the exit has begun its save.
    std::optional<CommitHold> commit;
    copy.before_naming = [&]() -> std::optional<std::string> {
        commit.emplace();
        if (!*commit || (steps.go_on && !steps.go_on())) return std::string(kNotCommitted);
        return std::nullopt;
    };
    copy.exact_name = true;
    // The new name is on the disk before the old one goes: a power cut in between leaves two
    // files, never none.
    copy.sync_folder = [](const fs::path& named) { return sync_moved_folder(folder_of(named)); };
    copy.on_named = [&](int out, const fs::path&) -> std::optional<std::string> {
        if (::unlink(from.c_str()) != 0) return error_text(errno);
        // The file is the user's now, without our marks (by its new name: should that name not
        // have reached the disk, the copy found under its hidden name keeps them).
        for (const char* mark : {kMovedFrom, kMovedTo, kMovedWhole}) (void)::lremovexattr(to.c_str(), mark);
        if (steps.committed) steps.committed(identity_of(out));
        return std::nullopt;
    };
    copy.error_text = [](int err, bool) { return err == ECANCELED ? std::string(kNotCommitted) : error_text(err); };
    if (auto placed = copy_to_free_name(in, to, copy); !placed) return std::unexpected(placed.error());
    return {};
}

}  // namespace

std::expected<void, std::string> move_file_no_replace(const fs::path& from, const fs::path& to, const MoveSteps& steps,
                                                      MoveFolders* record) {
    {
        const CommitHold commit;
        if (!commit) return std::unexpected(std::string(kNotCommitted));
        const int err = rename_noreplace(from, to);
        if (err == 0) {
            if (steps.committed) steps.committed(std::nullopt);
            return {};
        }
        if (err == EEXIST) return std::unexpected(error_text(err));
    }
    // Another file system (or a rename refused for another reason): a full copy under a temporary
    // name beside the target, then its rename (never over a file), the target folder synced, and
    // only then the removal of the original. When only that removal fails, both files stay.
    return copy_across(from, to, steps, record);
}

namespace {

// The original of a copy: gone (no such file), still there as the file copied (a plain file at
// least as long), or neither (another file there, or it cannot be looked at).
enum class Original { Gone, There, Unknown };

Original look_at_original(const fs::path& from, off_t copy_size) {
    struct stat original {};
    if (::lstat(from.c_str(), &original) != 0) return errno == ENOENT ? Original::Gone : Original::Unknown;
    if (S_ISREG(original.st_mode) && original.st_size >= copy_size) return Original::There;
    return Original::Gone;  // something else stands there: the file copied is not
}

}  // namespace

bool recover_move_copy(const fs::path& copy, const std::optional<fs::path>& recorded_from) {
    const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    CloseFd close_fd{fd};
    struct stat st {};
    // Only our own plain files that no running move holds.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    std::optional<std::string> from = mark_of(fd, kMovedFrom);
    if (!from && recorded_from) from = recorded_from->string();
    const auto to = mark_of(fd, kMovedTo);
    if (!from) return false;  // a copy that names nothing stays as it is
    switch (look_at_original(*from, st.st_size)) {
        case Original::There:
            // The move never got as far as removing the original: this copy is the spare one.
            return ::unlink(copy.c_str()) == 0;
        case Original::Unknown:
            // An original that cannot be looked at (an unplugged stick, an unmounted share) is
            // not gone: the copy waits.
            return false;
        case Original::Gone: break;
    }
    // The original is gone: this copy may be the only one. Only a copy marked whole takes the
    // name it was made for (or the next free one); a half-made one stays as it is.
    if (!mark_of(fd, kMovedWhole)) return false;
    if (!to || fs::path(*to).filename() != fs::path(*to) || *to == "." || *to == "..") return false;
    const fs::path folder = folder_of(copy);
    if (!rename_to_free_name(copy, folder / *to)) return false;
    drop_marks(fd);
    (void)sync_moved_folder(folder);
    return true;
}

std::size_t recover_move_copies(const fs::path& folder) {
    std::size_t handled = 0;
    std::error_code ec;
    std::vector<fs::path> copies;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (is_copy_name(it->path().filename().native())) copies.push_back(it->path());
    for (const auto& copy : copies)
        if (recover_move_copy(copy, std::nullopt)) ++handled;
    return handled;
}

MoveFolders::MoveFolders(fs::path record) : record_(std::move(record)) {}

std::expected<void, std::string> MoveFolders::write_locked() {
    std::string text;
    for (const auto& e : entries_) {
        text += e.copy.native();
        text += '\0';
        text += e.from.native();
        text += '\0';
    }
    if (text.empty()) {
        if (::unlink(record_.c_str()) != 0 && errno != ENOENT) return std::unexpected(system_error_text(errno));
        return {};
    }
    return write_file_atomic(record_, text, 0600, 0700);
}

std::expected<void, std::string> MoveFolders::add(const MoveRecordEntry& entry) {
    std::lock_guard lk(mutex_);
    entries_.insert(entry);
    auto written = write_locked();
    if (!written) entries_.erase(entry);
    return written;
}

void MoveFolders::remove(const MoveRecordEntry& entry) {
    std::lock_guard lk(mutex_);
    if (entries_.erase(entry) != 0) (void)write_locked();
}

std::set<MoveRecordEntry> MoveFolders::read() const {
    std::set<MoveRecordEntry> out;
    auto text = FileText::read(record_);
    if (!text) return out;
    const std::string_view all = text->view();
    std::vector<std::string_view> fields;
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t end = all.find('\0', at);
        if (end == std::string_view::npos) break;  // a cut last field is left out
        fields.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
        const fs::path copy(std::string(fields[i])), from(std::string(fields[i + 1]));
        // Only copies by the name a move gives them.
        if (copy.is_absolute() && is_copy_name(copy.filename().native())) out.insert({copy, from});
    }
    return out;
}

void MoveFolders::keep_left(std::set<MoveRecordEntry> left) {
    std::lock_guard lk(mutex_);
    entries_ = std::move(left);
    (void)write_locked();
}

void recover_moves_at_start(const std::set<fs::path>& list_folders, MoveFolders* record) {
    const std::set<MoveRecordEntry> recorded = record ? record->read() : std::set<MoveRecordEntry>{};
    // The recorded copies first: the record knows their originals where the files carry no marks.
    std::set<MoveRecordEntry> left;
    std::set<fs::path> folders = list_folders;
    for (const auto& e : recorded) {
        (void)recover_move_copy(e.copy, e.from);
        struct stat st {};
        // Kept while the copy may still be there (its folder cannot be looked at, or it stays).
        if (::lstat(e.copy.c_str(), &st) == 0 || errno != ENOENT) left.insert(e);
        folders.insert(folder_of(e.copy));
    }
    for (const auto& folder : folders) {
        remove_stale_move_files(folder);
        recover_move_copies(folder);
    }
    if (record && (!recorded.empty() || !left.empty())) record->keep_left(std::move(left));
}

namespace {

// The body of a move's thread.
void run_move(const std::shared_ptr<MoveUnderWay>& job, const fs::path& from, const fs::path& to,
              const std::string& name, const fs::path& folder, const std::shared_ptr<MoveFolders>& record,
              const std::function<void()>& wake) {
    std::optional<std::string> error;
    try {
        // Counted with the finish steps: the exit waits for it (a cancelled one ends at once).
        const FinishStep counted;
        MoveSteps steps;
        steps.go_on = [&job] { return !job->cancel.load(); };
        steps.committed = [&](const std::optional<FileIdentity>& copy) {
            std::lock_guard lk(job->handle->download_mutex);
            Download& d = job->handle->download;
            d.file_name = name;
            d.save_dir = folder;
            // A partial file resumes from its copy only as the copy was made.
            if (copy && d.status != DownloadStatus::Complete) d.partial_identity = copy;
        };
        if (auto moved = move_file_no_replace(from, to, steps, record.get()); !moved) error = moved.error();
    } catch (const std::exception& e) {
        error = std::string("Unexpected failure: ") + e.what();
    } catch (...) {
        error = std::string("Unexpected failure");
    }
    job->handle->moving.store(false);
    {
        std::lock_guard lk(job->mutex);
        job->ended = true;
        job->error = std::move(error);
    }
    if (wake) wake();
}

}  // namespace

void take_ended_moves(AppState& app) {
    std::erase_if(app.moves, [&app](const std::shared_ptr<MoveUnderWay>& m) {
        std::lock_guard lk(m->mutex);
        if (!m->ended) return false;
        if (m->error && *m->error != kNotCommitted)
            app.info_message = tr("The file could not be moved") + ": " + *m->error;
        return true;
    });
}

std::expected<void, std::string> apply_move_rename(AppState& app, const MoveRenameState& state) {
    const std::string name(trim_unicode(state.file_name));
    const std::string folder(trim_unicode(state.folder));
    if (name.empty() || folder.empty()) return std::unexpected("File name and folder are required");
    if (has_invalid_characters(name)) return std::unexpected("The file name contains invalid characters");
    auto h = find_download(app, state.id);
    if (!h) return std::unexpected("Download not found");
    if (h->moving.load()) return std::unexpected(kBeingMoved);

    // An unfinished download may not take a name that another unfinished one uses in that
    // folder (its final or partial path), whether or not a file is there yet.
    Download renamed = h->snapshot();
    renamed.file_name = name;
    renamed.save_dir = fs::path(folder);
    if (renamed.status != DownloadStatus::Complete && name_used_by_another(app, renamed))
        return std::unexpected(kExists);
    forget_taken_names(app);

    fs::path old_path, new_path;
    {
        std::lock_guard lk(h->download_mutex);
        const Download& d = h->download;
        if (files_busy(*h)) return std::unexpected("Stop the download first");
        if (d.status == DownloadStatus::Complete) {
            old_path = join_path(d.save_dir, d.file_name);
            new_path = join_path(fs::path(folder), name);
        } else {
            old_path = part_file_path(d);
            Download moved = d;
            moved.file_name = name;
            moved.save_dir = fs::path(folder);
            new_path = part_file_path(moved);
        }
    }
    // The rename runs unlocked. Only this thread starts downloads or touches their files, so
    // nothing starts this one meanwhile; a copy to another file system runs on a thread of its
    // own, with the download marked as moving until it ends.

    if (old_path.lexically_normal() != new_path.lexically_normal()) {
        // A name that is taken is refused even when this download has no file yet: the download
        // would otherwise take over, and later write or delete, a file that is not its own.
        if (path_exists(new_path)) return std::unexpected(kExists);
        if (path_exists(old_path)) {
            std::error_code ec;
            const fs::path parent = new_path.parent_path();
            if (!parent.empty()) {
                fs::create_directories(parent, ec);
                if (ec) return std::unexpected(ec.message());
            }
            const int err = rename_noreplace(old_path, new_path);
            if (err == EEXIST) return std::unexpected(error_text(err));
            if (err != 0) {
                auto job = std::make_shared<MoveUnderWay>();
                job->handle = h;
                h->moving.store(true);
                try {
                    std::thread(run_move, job, old_path, new_path, name, fs::path(folder), app.move_folders,
                                app.wake_window)
                        .detach();
                } catch (const std::system_error& e) {
                    h->moving.store(false);
                    return std::unexpected(std::string(e.what()));
                }
                app.moves.push_back(std::move(job));
                return {};
            }
        }
    }
    std::lock_guard lk(h->download_mutex);
    h->download.file_name = name;
    h->download.save_dir = fs::path(folder);
    return {};
}

}  // namespace ostrel
