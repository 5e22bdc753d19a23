#include "app/core/finish_recovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/partial_file.h"
#include "files/disk.h"
#include "files/file_digest.h"
#include "files/file_names.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

fs::path absolute_path(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    return (ec ? p : abs).lexically_normal();
}

MoveRecordEntry entry_of(const FinishRename& rename) {
    MoveRecordEntry e;
    e.copy = absolute_path(rename.final_path);
    e.from = absolute_path(rename.partial);
    e.source = rename.file;
    e.finished = rename.id;
    e.finished_copy = rename.copy;
    return e;
}

// Writes to the record only while the program state that owns it is there.
class MoveRecordFinish final : public FinishRecord {
public:
    explicit MoveRecordFinish(const std::shared_ptr<MoveFolders>& record) : record_(record) {}
    bool note(const FinishRename& rename) override {
        const auto record = record_.lock();
        return record && record->add(entry_of(rename)).has_value();
    }
    void drop(const FinishRename& rename) override {
        if (const auto record = record_.lock()) record->remove(entry_of(rename));
    }

private:
    std::weak_ptr<MoveFolders> record_;
};

// The download `e` was recorded for, while the list still has it unfinished at the recorded
// partial name, its final name in the recorded folder.
SharedDownloadPtr unfinished_owner(const MoveRecordEntry& e, const std::vector<SharedDownloadPtr>& list) {
    for (const auto& h : list) {
        std::lock_guard lk(h->download_mutex);
        const Download& d = h->download;
        if (d.id != *e.finished) continue;
        if (d.status == DownloadStatus::Complete || absolute_path(part_file_path(d)) != e.from ||
            absolute_path(join_path(d.save_dir, e.copy.filename().string())) != e.copy)
            return nullptr;
        return h;
    }
    return nullptr;
}

// The download ends as its finish step leaves it, under the name its file has.
void end_as_finished(Download& d, const fs::path& file, std::uint64_t length) {
    d.file_name = file.filename().string();
    d.size = length;
    if (d.hls) {
        d.hls->done = d.hls->total;
        d.hls->bytes = length;
    } else {
        if (!download_complete(d)) {
            Part whole;
            whole.end = length;
            whole.pos = length;
            d.parts = {whole};
        }
        if (apply_server_date.load() && d.server_date) set_file_times(file, *d.server_date);
    }
    forget_partial_owner(file);
    end_complete(d, d.hls ? d.hls->bytes : downloaded_bytes(d));
}

// Whether the whole file open at `fd` (its status `st`) is the finished file the finish recorded
// (whole_file_identity): exactly its length, and its digest, whatever its device and inode
// numbers say; an empty one, its modification time.
bool holds_recorded_bytes(int fd, const struct stat& st, const FileIdentity& recorded) {
    if (static_cast<std::uint64_t>(st.st_size) != recorded.length) return false;
    if (!recorded.sealed_by_content()) {
        const std::optional<FileIdentity> found = whole_file_identity(fd);
        return found && found->seal == recorded.seal;
    }
    return match_sampled_digest(fd, whole_file(recorded.length), recorded.length, recorded.seal) == DigestMatch::Same;
}

// The plain file at `name` when it has the recorded length and digest: its status in `st`.
bool holds_recorded_file(const fs::path& name, const FileIdentity& recorded, struct stat& st) {
    const int fd = open_plain_file(name, st);
    if (fd < 0) return false;
    const bool held = holds_recorded_bytes(fd, st, recorded);
    ::close(fd);
    return held;
}

// The partial file goes, while its name still leads to a file of the recorded length and digest
// that is not the finished file `kept` (a file put there since, or the finished file itself under
// a second name, stays).
void remove_copied_partial(const MoveRecordEntry& e, const struct stat& kept) {
    struct stat st {};
    if (!holds_recorded_file(e.from, *e.source, st)) return;
    if (st.st_dev == kept.st_dev && st.st_ino == kept.st_ino) return;
    (void)unlink_if_names(e.from, st);
}

// A copy to another file system named before the partial file goes: the crash left both. The
// recorded name holds the download's file when it is the copy that was made (its inode; the
// device number may change at a remount) with the recorded length and digest, and is not the
// partial file itself. Any other file there (another download's of the same bytes included) is
// left alone.
bool recover_finished_copy(const MoveRecordEntry& e, const struct stat& partial, const SharedDownloadPtr& owner,
                           MoveFolders* record) {
    struct stat named {};
    if (!holds_recorded_file(e.copy, *e.source, named)) return false;
    if (static_cast<std::uint64_t>(named.st_ino) != e.finished_copy->inode ||
        (named.st_dev == partial.st_dev && named.st_ino == partial.st_ino))
        return false;
    std::lock_guard lk(owner->download_mutex);
    end_as_finished(owner->download, e.copy, e.source->length);
    // The partial file goes once the list saying Complete is on the disk, then the entry.
    add_after_saved(*owner, [record, e, named] {
        remove_copied_partial(e, named);
        if (record) record->remove(e);
    });
    return true;
}

}  // namespace

std::shared_ptr<FinishRecord> finish_record_in(const std::shared_ptr<MoveFolders>& record) {
    if (!record) return nullptr;
    return std::make_shared<MoveRecordFinish>(record);
}

bool recover_finished_rename(const MoveRecordEntry& e, const std::vector<SharedDownloadPtr>& list,
                             MoveFolders* record) {
    if (!e.finished || !e.source) return false;
    const SharedDownloadPtr owner = unfinished_owner(e, list);
    if (!owner) return false;
    struct stat st {};
    if (::lstat(e.from.c_str(), &st) == 0) {
        // A copy is named while the partial file is still there; a rename never happened.
        return e.finished_copy && recover_finished_copy(e, st, owner, record);
    }
    if (errno != ENOENT) return true;  // cannot tell yet
    const int fd = open_plain_file(e.copy, st);
    if (fd < 0) return -fd != ENOENT;
    // The file renamed keeps its length and its bytes; its device and inode numbers may change
    // at a remount. Any other file at that name is not the download's.
    const bool held = holds_recorded_bytes(fd, st, *e.source);
    ::close(fd);
    if (!held) return false;
    std::lock_guard lk(owner->download_mutex);
    end_as_finished(owner->download, e.copy, e.source->length);
    add_after_saved(*owner, [record, e] {
        if (record) record->remove(e);
    });
    return true;
}

}  // namespace ostrel
