// Saves record only progress whose bytes are synced (see saved_progress.h).
#include "engine/saved_progress.h"

#include "files/disk.h"
#include "engine/partial_file.h"

namespace ostrel {

namespace {

// Syncs the file when `bytes` differ from its last sync, or the file was written since, and
// records `parts` as synced, with what the file is after the sync: true when the file holds them
// on the disk. With file.mutex held.
bool sync_for(WrittenFile& file, std::uint64_t bytes, const std::vector<Part>& parts) {
    if (bytes == file.synced_bytes && identity_of(file.fd) == file.synced_identity) return true;
    if (file.fd < 0 || sync_file_data(file.fd) != 0) return false;
    file.synced_bytes = bytes;
    file.synced_parts = parts;
    file.synced_identity = identity_of(file.fd);
    return true;
}

}  // namespace

WrittenFileRegistration::WrittenFileRegistration(SharedDownloadPtr handle, int fd)
    : handle_(std::move(handle)), file_(std::make_shared<WrittenFile>()) {
    file_->fd = fd;
    std::lock_guard lk(handle_->download_mutex);
    // What the job starts from is on the disk: the list it was read from, or the previous job's
    // end, which synced it.
    file_->synced_bytes = downloaded_bytes(handle_->download);
    file_->synced_parts = handle_->download.parts;
    file_->synced_identity = identity_of(fd);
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
    if (now.status != DownloadStatus::Complete && !sync_for(*file_, downloaded_bytes(now), now.parts)) {
        // The bytes since the last sync may never reach the disk: fetch them again next time.
        std::lock_guard lk(handle_->download_mutex);
        handle_->download.parts = file_->synced_parts;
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
    if (file->fd >= 0 && !sync_for(*file, downloaded_bytes(copy), copy.parts)) copy.parts = file->synced_parts;
    copy.partial_identity = file->synced_identity;
    return copy;
}

}  // namespace ostrel
