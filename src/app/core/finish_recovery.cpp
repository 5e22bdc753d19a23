#include "app/core/finish_recovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/partial_file.h"
#include "files/disk.h"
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
    if (::lstat(e.from.c_str(), &st) == 0) return false;  // the rename never happened
    if (errno != ENOENT) return true;                     // cannot tell yet
    const int fd = open_plain_file(e.copy, st);
    if (fd < 0) return -fd != ENOENT;
    const std::optional<FileIdentity> found = whole_file_identity(fd);
    ::close(fd);
    // The file renamed keeps its length and its bytes; its device and inode numbers may change
    // at a remount. Any other file at that name is not the download's.
    if (!found || found->length != e.source->length || found->seal != e.source->seal) return false;
    std::lock_guard lk(owner->download_mutex);
    end_as_finished(owner->download, e.copy, found->length);
    add_after_saved(*owner, [record, e] {
        if (record) record->remove(e);
    });
    return true;
}

}  // namespace ostrel
