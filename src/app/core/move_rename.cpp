#include "app/core/move_rename.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <mutex>
#include <optional>
#include <vector>

#include "app/core/download_files.h"
#include "app/core/finish_recovery.h"
#include "app/core/persistence.h"
#include "app/core/text_util.h"
#include "engine/partial_file.h"
#include "files/commit_gate.h"
#include "files/disk.h"
#include "files/file_digest.h"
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
// the path it was copied from, what that file was, the name it was to take, and that it is whole.
constexpr const char* kMovedFrom = kMoveCopyFromMark;
constexpr const char* kMovedTo = kMoveCopyToMark;
constexpr const char* kMovedWhole = kMoveCopyWholeMark;
// Every one of them: none stays on a copy that has its name (a partial file's owner mark is not
// one of them, and stays).
constexpr const char* kMoveMarks[] = {kMovedFrom, kMoveCopySourceMark, kMovedTo, kMovedWhole};

std::function<int(const fs::path&)>& folder_sync_hook() {
    static auto& hook = *new std::function<int(const fs::path&)>;  // never destroyed: read by move threads
    return hook;
}

std::mutex g_point_mutex;
std::function<void(MovePoint)>& point_hook() {
    static auto& hook = *new std::function<void(MovePoint)>;  // never destroyed: read by move threads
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
    for (const char* mark : kMoveMarks) (void)::fremovexattr(fd, mark);
}
void drop_marks(const fs::path& file) {
    for (const char* mark : kMoveMarks) (void)::lremovexattr(file.c_str(), mark);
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

// The same plain file, unchanged: device, inode, length, modification and change time. A name
// removed or replaced changes the change time too (the link count went down): that alone is no
// change of the file.
bool unchanged(const struct stat& now, const struct stat& then) {
    const bool same_links = now.st_nlink == then.st_nlink;
    return S_ISREG(now.st_mode) && now.st_dev == then.st_dev && now.st_ino == then.st_ino &&
           now.st_size == then.st_size && now.st_mtim.tv_sec == then.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == then.st_mtim.tv_nsec &&
           (!same_links || (now.st_ctim.tv_sec == then.st_ctim.tv_sec && now.st_ctim.tv_nsec == then.st_ctim.tv_nsec));
}

// The work a committed move leaves for after the save of the list naming the new place: handed
// to the caller, or done at once when it takes none.
void leave_until_saved(const MoveSteps& steps, std::function<void()> work) {
    if (steps.until_saved)
        steps.until_saved(std::move(work));
    else
        work();
}

// What a move's source mark and record hold of the original: "device inode length modified
// digest" (earlier versions wrote no digest).
std::string identity_text(const FileIdentity& id, const std::optional<std::uint64_t>& digest) {
    std::string text = std::to_string(id.device) + ' ' + std::to_string(id.inode) + ' ' + std::to_string(id.length) +
                       ' ' + std::to_string(id.seal);
    if (digest) text += ' ' + std::to_string(*digest);
    return text;
}

std::optional<FileIdentity> identity_from_text(std::string_view text, std::optional<std::uint64_t>& digest) {
    FileIdentity id;
    std::uint64_t sampled = 0;
    std::uint64_t* fields[] = {&id.device, &id.inode, &id.length, &id.seal, &sampled};
    std::size_t read = 0;
    for (std::uint64_t* field : fields) {
        while (text.starts_with(' ')) text.remove_prefix(1);
        if (text.empty() && read == 4) break;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *field);
        if (ec != std::errc() || end == text.data()) return std::nullopt;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        ++read;
    }
    if (!text.empty()) return std::nullopt;
    digest = read == 5 ? std::optional<std::uint64_t>(sampled) : std::nullopt;
    return id;
}

// What a save would record of the partial file open at `fd` once it is at its new place, for a
// file proven its own before the move (none for any other).
std::optional<FileIdentity> moved_partial_identity(int fd, const MoveSteps& steps, bool own) {
    if (!own || !steps.partial) return std::nullopt;
    return synced_identity_of(fd, *steps.partial);
}

// Whether the file open at `fd`, about to be moved, is proven the own partial file of the
// download the move is for.
bool proven_own(int fd, const MoveSteps& steps) { return steps.partial && is_own_partial_file(fd, *steps.partial); }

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
    const std::optional<FileIdentity> source_id = identity_of(in);
    const std::optional<std::uint64_t> digest = sampled_digest(in, static_cast<std::uint64_t>(st.st_size));
    const bool own = proven_own(in, steps);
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
            entry = MoveRecordEntry{fresh_copy_name(to), fs::path(source), source_id, std::nullopt, digest};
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
        if (source_id) {
            const std::string id = identity_text(*source_id, digest);
            (void)::fsetxattr(out, kMoveCopySourceMark, id.data(), id.size(), 0);
        }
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
        // A partial file proven its download's own stays so on the other file system: it carries
        // the owner mark where marks are kept (and is recorded by what it is, see on_named). Any
        // other file keeps what its source was marked with.
        if (own)
            mark_partial_owner(out, steps.partial->id);
        else
            copy_partial_owner(in, out);
        if (::fsetxattr(out, kMovedWhole, "1", 1, 0) == 0 && ::fsync(out) != 0) return errno;
        reached(MovePoint::Whole);
        return 0;
    };
    // The new name is the commit: none once the exit has begun its save.
    std::optional<CommitHold> commit;
    copy.before_naming = [&]() -> std::optional<std::string> {
        // The source read to its end is the file as it was at the first read: anything written to
        // it meanwhile is not in the copy, so the move is given up (the copy goes).
        struct stat last {};
        if (::fstat(in, &last) != 0) return error_text(errno);
        if (!unchanged(last, st)) return std::string(kSourceChanged);
        commit.emplace();
        if (!*commit || (steps.go_on && !steps.go_on())) return std::string(kNotCommitted);
        return std::nullopt;
    };
    copy.exact_name = true;
    // The new name is on the disk before the old one goes: a power cut in between leaves two
    // files, never none.
    copy.sync_folder = [](const fs::path& named) { return sync_moved_folder(folder_of(named)); };
    copy.on_named = [&](int out, const fs::path&) -> std::optional<std::string> {
        // The file is the user's now, without our marks (by its new name: should that name not
        // have reached the disk, the copy found under its hidden name keeps them).
        drop_marks(to);
        struct stat made {};
        if (::fstat(out, &made) != 0) return error_text(errno);
        if (steps.committed) steps.committed(moved_partial_identity(out, steps, own));
        // The source goes once the list naming the copy is saved, and only while its name still
        // leads to the file copied, unchanged, and the new name to the copy.
        leave_until_saved(steps, [from, to, copied = st, made] {
            struct stat now {};
            if (names_file(to, made) && name_status(from, now) == 0 && unchanged(now, copied))
                (void)::unlink(from.c_str());
        });
        return std::nullopt;
    };
    copy.error_text = [](int err, bool) { return err == ECANCELED ? std::string(kNotCommitted) : error_text(err); };
    if (auto placed = copy_to_free_name(in, to, copy); !placed) return std::unexpected(placed.error());
    return {};
}

}  // namespace

namespace {

// A rename on one file system where no second link can be made: recorded (old place, new place,
// the file's identity) and synced before the rename, the record dropped once the list naming the
// new place is saved. EXDEV when the rename finds another file system after all.
std::expected<void, std::string> rename_on_record(const fs::path& from, const fs::path& to, int fd,
                                                  const MoveSteps& steps, MoveFolders* record, int& across, bool own) {
    const std::optional<FileIdentity> id = identity_of(fd);
    const MoveRecordEntry entry{fs::absolute(to), fs::absolute(from), id, std::make_pair(steps.name, steps.folder),
                                id ? sampled_digest(fd, id->length) : std::nullopt};
    if (record)
        if (auto noted = record->add(entry); !noted) return std::unexpected(noted.error());
    const int err = rename_noreplace(from, to);
    if (err != 0) {
        if (record) record->remove(entry);
        if (err == EXDEV) across = err;
        return std::unexpected(error_text(err));
    }
    (void)sync_moved_folder(folder_of(to));
    (void)sync_folder(folder_of(from));
    // Read through the descriptor after the rename: what the file system says of the file at its
    // new place (some give it another inode number there).
    if (steps.committed) steps.committed(moved_partial_identity(fd, steps, own));
    leave_until_saved(steps, [record, entry] {
        if (record) record->remove(entry);
    });
    return {};
}

}  // namespace

std::optional<std::expected<void, std::string>> move_on_one_file_system(const fs::path& from, const fs::path& to,
                                                                        const MoveSteps& steps, MoveFolders* record) {
    struct stat st {};
    const int fd = open_plain_file(from, st);
    if (fd < 0) return std::unexpected(error_text(-fd));
    CloseFd close_fd{fd};
    const bool own = proven_own(fd, steps);
    const CommitHold commit;
    if (!commit) return std::unexpected(std::string(kNotCommitted));
    // A second name of the file itself, its folder synced; the old name goes once the list naming
    // the new one is saved, while both still lead to that file.
    const int err = link_descriptor(fd, to);
    if (err == 0) {
        if (const int synced = sync_moved_folder(folder_of(to))) {
            (void)unlink_if_names(to, st);
            return std::unexpected(error_text(synced));
        }
        if (steps.committed) steps.committed(moved_partial_identity(fd, steps, own));
        leave_until_saved(steps, [from, to, st] {
            if (names_file(to, st)) (void)unlink_if_names(from, st);
        });
        return std::expected<void, std::string>{};
    }
    if (err == EXDEV) return std::nullopt;
    if (!link_not_possible(err)) return std::unexpected(error_text(err));
    int across = 0;
    auto renamed = rename_on_record(from, to, fd, steps, record, across, own);
    if (!renamed && across == EXDEV) return std::nullopt;
    return renamed;
}

std::expected<void, std::string> move_file_no_replace(const fs::path& from, const fs::path& to, const MoveSteps& steps,
                                                      MoveFolders* record) {
    if (auto here = move_on_one_file_system(from, to, steps, record)) return *here;
    // Another file system: a full copy under a temporary name beside the target, then its rename
    // (never over a file), the target folder synced; the original goes after the list is saved.
    return copy_across(from, to, steps, record);
}

namespace {

// The original of a copy: gone (no such file, or another file), still there as the file copied,
// or neither (it cannot be looked at). With a digest recorded, the file copied is the one of the
// recorded length, modification time and digest, whatever its device and inode numbers: a remount
// gives it another device number, and a new file may get the old inode number back. Records and
// marks of earlier versions, without a digest: the file the identity names (device and inode
// too), or without one, a plain file at least as long as the copy.
enum class Original { Gone, There, Unknown };

Original look_at_original(const fs::path& from, off_t copy_size, const std::optional<FileIdentity>& source,
                          const std::optional<std::uint64_t>& digest, std::optional<FileIdentity>* seen = nullptr) {
    struct stat original {};
    if (::lstat(from.c_str(), &original) != 0) return errno == ENOENT ? Original::Gone : Original::Unknown;
    if (!S_ISREG(original.st_mode)) return Original::Gone;  // something else stands there
    if (!source) return original.st_size >= copy_size ? Original::There : Original::Gone;
    const int fd = open_plain_file(from, original);
    if (fd < 0) return -fd == ENOENT ? Original::Gone : Original::Unknown;
    CloseFd close_fd{fd};
    const std::optional<FileIdentity> now = identity_of(fd);
    if (!now) return Original::Unknown;
    if (seen) *seen = now;
    // The same inode number alone could be a new file that got it back: its length and
    // modification time must be the ones copied too.
    if (!digest) return now == source ? Original::There : Original::Gone;
    if (now->length != source->length || now->seal != source->seal) return Original::Gone;
    switch (match_sampled_digest(fd, whole_file(source->length), source->length, *digest)) {
        case DigestMatch::Same: return Original::There;
        case DigestMatch::Other: return Original::Gone;
        case DigestMatch::Unreadable: break;
    }
    return Original::Unknown;
}

// The place of a download's file the list names: the finished file, or the partial file.
fs::path listed_place(const Download& d) {
    return d.status == DownloadStatus::Complete ? join_path(d.save_dir, d.file_name) : part_file_path(d);
}

// A recorded rename (no hard links where it ran), at start-up: when its file is at the new place
// and not at the old one, and a download of the list still names the old place, that download
// takes the new place, and the record goes once a list naming it is saved. True while the entry
// is still needed.
bool recover_rename(const MoveRecordEntry& e, const std::vector<SharedDownloadPtr>& list, MoveFolders* record) {
    std::optional<FileIdentity> renamed;  // what the file renamed is at its new place
    if (e.source && e.renamed && e.digest) {
        // The file renamed is known at either place as a copy's original is.
        switch (look_at_original(e.from, 0, e.source, e.digest)) {
            case Original::There: return false;   // the rename never happened
            case Original::Unknown: return true;  // cannot tell yet
            case Original::Gone: break;
        }
        switch (look_at_original(e.copy, 0, e.source, e.digest, &renamed)) {
            case Original::There: break;
            case Original::Unknown: return true;
            case Original::Gone: return false;
        }
    } else {
        // A record of an earlier version: the old place holds nothing, and the new one a file of
        // the length and modification time recorded (a rename keeps them; the inode numbers of
        // some file systems change at each mount).
        struct stat st {};
        if (::lstat(e.from.c_str(), &st) == 0) return false;  // the rename never happened
        if (errno != ENOENT) return true;                     // cannot tell yet
        const int fd = open_plain_file(e.copy, st);
        if (fd < 0) return -fd != ENOENT;
        const std::optional<FileIdentity> found = identity_of(fd);
        ::close(fd);
        if (!found || !e.source || !e.renamed || found->length != e.source->length || found->seal != e.source->seal)
            return false;
    }
    for (const auto& h : list) {
        std::lock_guard lk(h->download_mutex);
        Download& d = h->download;
        if (listed_place(d).lexically_normal() != e.from.lexically_normal()) continue;
        d.file_name = e.renamed->first;
        d.save_dir = e.renamed->second;
        // What the list recorded of that very file (a partial file's last sync) names it by the
        // numbers it has at its new place (some file systems give a renamed file another inode);
        // its bytes are checked as ever when it is taken up.
        if (renamed && d.partial_identity && d.partial_identity->device == e.source->device &&
            d.partial_identity->inode == e.source->inode) {
            d.partial_identity->device = renamed->device;
            d.partial_identity->inode = renamed->inode;
        }
        h->after_saved = std::make_unique<std::function<void()>>([record, e] {
            if (record) record->remove(e);
        });
        return true;
    }
    return false;
}

}  // namespace

bool recover_move_copy(const fs::path& copy, const MoveRecordEntry* recorded, const std::set<fs::path>& listed) {
    const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    CloseFd close_fd{fd};
    struct stat st {};
    // Only our own plain files that no running move holds.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    std::optional<std::string> from = mark_of(fd, kMovedFrom);
    std::optional<FileIdentity> source;
    std::optional<std::uint64_t> digest;
    if (from) {
        if (const auto id = mark_of(fd, kMoveCopySourceMark)) source = identity_from_text(*id, digest);
    } else if (recorded) {
        from = recorded->from.string();
        source = recorded->source;
        digest = recorded->digest;
    }
    const auto to = mark_of(fd, kMovedTo);
    if (!from) return false;  // a copy that names nothing stays as it is
    // Only a copy marked whole may take the name it was made for (or the next free one).
    const bool may_be_named = mark_of(fd, kMovedWhole) && to && fs::path(*to).filename() == fs::path(*to) &&
                              *to != "." && *to != "..";
    const fs::path folder = folder_of(copy);
    switch (look_at_original(*from, st.st_size, source, digest)) {
        case Original::There:
            // The move never got as far as removing the original: this copy is the spare one,
            // unless the saved list names the place it was made for already.
            if (!may_be_named || !listed.contains((folder / *to).lexically_normal()))
                return ::unlink(copy.c_str()) == 0;
            break;
        case Original::Unknown:
            // An original that cannot be looked at (an unplugged stick, an unmounted share) is
            // not gone: the copy waits.
            return false;
        case Original::Gone: break;
    }
    // The original is gone (or the list leads to this copy): it may be the only one. A half-made
    // copy stays as it is.
    if (!may_be_named) return false;
    if (!rename_to_free_name(copy, folder / *to)) return false;
    drop_marks(fd);
    (void)sync_moved_folder(folder);
    return true;
}

std::size_t recover_move_copies(const fs::path& folder, const std::set<fs::path>& listed) {
    std::size_t handled = 0;
    std::error_code ec;
    std::vector<fs::path> copies;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (is_copy_name(it->path().filename().native())) copies.push_back(it->path());
    for (const auto& copy : copies)
        if (recover_move_copy(copy, nullptr, listed)) ++handled;
    return handled;
}

MoveFolders::MoveFolders(fs::path record) : record_(std::move(record)) {}

namespace {

// The fields of a record entry after its two paths: the original's identity, then, for a rename,
// the download's new name and folder.
constexpr std::string_view kSourceField = "#source ";
constexpr std::string_view kRenamedField = "#renamed";
constexpr std::string_view kFinishedField = "#finished ";

}  // namespace

std::expected<void, std::string> MoveFolders::write_locked() {
    std::string text;
    const auto field = [&text](std::string_view f) {
        text += f;
        text += '\0';
    };
    for (const auto& e : entries_) {
        field(e.copy.native());
        field(e.from.native());
        if (e.source) field(std::string(kSourceField) + identity_text(*e.source, e.digest));
        if (e.renamed) {
            field(kRenamedField);
            field(e.renamed->first);
            field(e.renamed->second.native());
        }
        // "#finished <id>", and for a copy " <device> <inode>" after it.
        if (e.finished)
            field(std::string(kFinishedField) + std::to_string(*e.finished) +
                  (e.finished_copy
                       ? ' ' + std::to_string(e.finished_copy->device) + ' ' + std::to_string(e.finished_copy->inode)
                       : std::string()));
    }
    if (text.empty()) {
        if (::unlink(record_.c_str()) != 0 && errno != ENOENT) return std::unexpected(system_error_text(errno));
        return {};
    }
    return write_file_atomic(record_, text, 0600, 0700);
}

std::expected<void, std::string> MoveFolders::add(const MoveRecordEntry& entry) {
    std::lock_guard lk(mutex_);
    // An entry for the same two places is replaced (and put back when the new one is not written).
    std::optional<MoveRecordEntry> before;
    if (auto it = entries_.find(entry); it != entries_.end()) before = entries_.extract(it).value();
    entries_.insert(entry);
    auto written = write_locked();
    if (!written) {
        entries_.erase(entry);
        if (before) entries_.insert(std::move(*before));
    }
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
    for (std::size_t i = 0; i + 1 < fields.size();) {
        MoveRecordEntry e{fs::path(std::string(fields[i])), fs::path(std::string(fields[i + 1])), std::nullopt,
                          std::nullopt};
        i += 2;
        // Paths are absolute: a field that starts otherwise belongs to the entry before.
        if (i < fields.size() && fields[i].starts_with(kSourceField))
            e.source = identity_from_text(fields[i++].substr(kSourceField.size()), e.digest);
        if (i < fields.size() && fields[i] == kRenamedField) {
            if (i + 2 >= fields.size()) break;  // cut short
            e.renamed.emplace(std::string(fields[i + 1]), fs::path(std::string(fields[i + 2])));
            i += 3;
        }
        if (i < fields.size() && fields[i].starts_with(kFinishedField)) {
            std::string_view text = fields[i++].substr(kFinishedField.size());
            // The id, then for a copy its device and inode: one, or three numbers.
            std::uint64_t numbers[3] = {};
            std::size_t read = 0;
            for (; read < 3 && !text.empty(); ++read) {
                if (read > 0) {
                    if (!text.starts_with(' ')) break;
                    text.remove_prefix(1);
                }
                const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), numbers[read]);
                if (ec != std::errc() || end == text.data()) break;
                text.remove_prefix(static_cast<std::size_t>(end - text.data()));
            }
            if (text.empty() && (read == 1 || read == 3)) {
                e.finished = numbers[0];
                if (read == 3) e.finished_copy = FileNode{numbers[1], numbers[2]};
            }
        }
        // Only copies by the name a move gives them, renames, and a finish's renames.
        if (e.copy.is_absolute() && (e.renamed || e.finished || is_copy_name(e.copy.filename().native())))
            out.insert(std::move(e));
    }
    return out;
}

void MoveFolders::keep_left(std::set<MoveRecordEntry> left) {
    std::lock_guard lk(mutex_);
    entries_ = std::move(left);
    (void)write_locked();
}

void recover_moves_at_start(const std::set<fs::path>& list_folders, MoveFolders* record,
                            const std::vector<SharedDownloadPtr>& list) {
    const std::set<MoveRecordEntry> recorded = record ? record->read() : std::set<MoveRecordEntry>{};
    // The places the saved list names.
    std::set<fs::path> listed;
    for (const auto& h : list) {
        std::lock_guard lk(h->download_mutex);
        listed.insert(listed_place(h->download).lexically_normal());
    }
    // The recorded copies first: the record knows their originals where the files carry no marks.
    std::set<MoveRecordEntry> left;
    std::set<fs::path> folders = list_folders;
    for (const auto& e : recorded) {
        if (e.finished) {
            if (recover_finished_rename(e, list, record)) left.insert(e);
            // A copy the finish had not named yet may be left beside the recorded name.
            if (e.finished_copy) folders.insert(folder_of(e.copy));
            continue;
        }
        if (e.renamed) {
            if (recover_rename(e, list, record)) left.insert(e);
            continue;
        }
        (void)recover_move_copy(e.copy, &e, listed);
        struct stat st {};
        // Kept while the copy may still be there (its folder cannot be looked at, or it stays).
        if (::lstat(e.copy.c_str(), &st) == 0 || errno != ENOENT) left.insert(e);
        folders.insert(folder_of(e.copy));
    }
    for (const auto& folder : folders) {
        remove_stale_move_files(folder);
        recover_move_copies(folder, listed);
    }
    if (record && (!recorded.empty() || !left.empty())) record->keep_left(std::move(left));
}

namespace {

// The steps of a move of `h`'s file to `name` in `folder`: the commit gives the download its new
// place; what is left for after a save (the old name) waits in the handle for the state saver,
// with the download marked as moving until then, or is done at once where nothing is saved.
MoveSteps download_move_steps(const SharedDownloadPtr& h, const std::string& name, const fs::path& folder, bool saved) {
    MoveSteps steps;
    steps.name = name;
    steps.folder = folder;
    if (Download d = h->snapshot(); d.status != DownloadStatus::Complete) steps.partial = std::move(d);
    steps.committed = [h, name, folder, partial = steps.partial.has_value()](const std::optional<FileIdentity>& copy) {
        std::lock_guard lk(h->download_mutex);
        Download& d = h->download;
        d.file_name = name;
        d.save_dir = folder;
        // A partial file resumes at its new place only as what a save would record of it there,
        // and not at all when it was not proven the download's own.
        if (partial) d.partial_identity = copy;
    };
    if (saved)
        steps.until_saved = [handle = h.get()](std::function<void()> work) {
            handle->moving.store(true);
            std::lock_guard lk(handle->download_mutex);
            // Work an earlier move left (a rename recovered at start-up) still runs too.
            add_after_saved(*handle, [handle, work = std::move(work)] {
                work();
                handle->moving.store(false);
            });
        };
    return steps;
}

// The body of a move's thread.
void run_move(const std::shared_ptr<MoveUnderWay>& job, const fs::path& from, const fs::path& to, MoveSteps steps,
              const std::shared_ptr<MoveFolders>& record, const std::function<void()>& wake) {
    std::optional<std::string> error;
    bool left_for_save = false;
    try {
        // Counted with the finish steps: the exit waits for it (a cancelled one ends at once).
        const FinishStep counted;
        steps.go_on = [&job] { return !job->cancel.load(); };
        if (steps.until_saved)
            steps.until_saved = [&left_for_save, leave = std::move(steps.until_saved)](std::function<void()> work) {
                left_for_save = true;
                leave(std::move(work));
            };
        if (auto moved = move_file_no_replace(from, to, steps, record.get()); !moved) error = moved.error();
    } catch (const std::exception& e) {
        error = std::string("Unexpected failure: ") + e.what();
    } catch (...) {
        error = std::string("Unexpected failure");
    }
    // A committed move stays "Moving..." until its old name has gone after the save.
    if (!left_for_save) job->handle->moving.store(false);
    {
        std::lock_guard lk(job->mutex);
        job->ended = true;
        job->committed = !error;
        job->error = std::move(error);
    }
    if (wake) wake();
}

// The text of a move that failed, in the interface's language.
std::string move_failure_text(const std::string& error) {
    if (error == kSourceChanged) return tr(kSourceChanged);
    return tr("The file could not be moved") + ": " + error;
}

}  // namespace

void take_ended_moves(AppState& app) {
    bool committed = false;
    std::erase_if(app.moves, [&app, &committed](const std::shared_ptr<MoveUnderWay>& m) {
        std::lock_guard lk(m->mutex);
        if (!m->ended) return false;
        if (m->error && *m->error != kNotCommitted) app.info_message = move_failure_text(*m->error);
        committed = committed || m->committed;
        return true;
    });
    // The old name goes after the save that names the new place: soon.
    if (committed) request_save(app);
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
            // On one file system the move is done here (a second link, or a recorded rename);
            // to another one it runs on a thread of its own.
            MoveSteps steps = download_move_steps(h, name, fs::path(folder), app.state_path.has_value());
            if (auto here = move_on_one_file_system(old_path, new_path, steps, app.move_folders.get())) {
                if (!*here) return std::unexpected(here->error());
                request_save(app);
                return {};
            }
            auto job = std::make_shared<MoveUnderWay>();
            job->handle = h;
            h->moving.store(true);
            auto started =
                app.start_thread([job, old_path, new_path, steps = std::move(steps), record = app.move_folders,
                                  wake = app.wake_window] { run_move(job, old_path, new_path, steps, record, wake); });
            if (!started) {
                h->moving.store(false);
                app.info_message = tr("The file could not be moved") + ": " + started.error();
                return {};
            }
            app.moves.push_back(std::move(job));
            return {};
        }
    }
    std::lock_guard lk(h->download_mutex);
    h->download.file_name = name;
    h->download.save_dir = fs::path(folder);
    return {};
}

}  // namespace ostrel
