// Saves record only progress whose bytes are synced (see saved_progress.h).
#include "engine/saved_progress.h"

#include "files/disk.h"
#include "engine/partial_file.h"

namespace ostrel {

namespace {

// Syncs the file when the progress of `record` differs from its last sync, or the file was
// written since, and records that progress as synced, with what the file is after the sync: true
// when the file holds it on the disk. With file.mutex held.
bool sync_for(WrittenFile& file, const Download& record) {
    const std::uint64_t bytes = downloaded_bytes(record);
    if (bytes == file.synced_bytes && identity_of(file.fd) == file.synced_stat) return true;
    if (file.fd < 0 || sync_file_data(file.fd) != 0) return false;
    file.synced_bytes = bytes;
    file.synced_parts = record.parts;
    file.synced_hls = record.hls;
    file.synced_identity = synced_identity_of(file.fd, record);
    file.synced_stat = identity_of(file.fd);
    return true;
}

// The progress of the last sync, for a record whose newer progress may never reach the disk.
void put_back_synced_progress(const WrittenFile& file, Download& d) {
    d.parts = file.synced_parts;
    d.hls = file.synced_hls;
}

}  // namespace

WrittenFileRegistration::WrittenFileRegistration(SharedDownloadPtr handle, int fd)
    : handle_(std::move(handle)), file_(std::make_shared<WrittenFile>()) {
    file_->fd = fd;
    std::lock_guard lk(handle_->download_mutex);
    // What the job starts from is on the disk: the list it was read from, or the previous job's
    // end, which synced it.
    const Download& d = handle_->download;
    file_->synced_bytes = downloaded_bytes(d);
    file_->synced_parts = d.parts;
    file_->synced_hls = d.hls;
    file_->synced_identity = synced_identity_of(fd, d);
    file_->synced_stat = identity_of(fd);
    handle_->download.partial_identity = file_->synced_identity;
    handle_->written_file = file_;
}

WrittenFileRegistration::~WrittenFileRegistration() {
    std::lock_guard file_lock(file_->mutex);
    Download now;
    {
        std::lock_guard lk(handle_->download_mutex);
        now = handle_->download;
    }
    if (now.status != DownloadStatus::Complete && !sync_for(*file_, now)) {
        // The bytes since the last sync may never reach the disk: fetch them again next time.
        std::lock_guard lk(handle_->download_mutex);
        put_back_synced_progress(*file_, handle_->download);
    }
    file_->fd = -1;
    std::lock_guard lk(handle_->download_mutex);
    // The progress the record keeps goes with what its file was when that progress was synced.
    handle_->download.partial_identity = file_->synced_identity;
    if (handle_->written_file == file_) handle_->written_file.reset();
}

Download durable_copy(const SharedDownload& handle, const std::function<void(const Download&)>& under_lock) {
    Download copy;
    std::shared_ptr<WrittenFile> file;
    {
        std::lock_guard lk(handle.download_mutex);
        copy = handle.download;
        file = handle.written_file;
        if (under_lock) under_lock(copy);
    }
    // A finished file was synced by its finish step.
    if (!file || copy.status == DownloadStatus::Complete) return copy;
    std::lock_guard file_lock(file->mutex);
    // A job that let its file go synced it on the way (or put its record back).
    if (file->fd >= 0 && !sync_for(*file, copy)) put_back_synced_progress(*file, copy);
    copy.partial_identity = file->synced_identity;
    return copy;
}

}  // namespace ostrel
