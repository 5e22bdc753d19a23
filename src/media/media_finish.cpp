// finish_media_download (see media_finish.h).
#include "media/media_finish.h"

#include <sys/stat.h>

#include "engine/finish.h"
#include "model/rules.h"

namespace ostrel {

std::string media_final_name(const std::string& file_name, bool fragmented) {
    auto dot = file_name.rfind('.');
    std::string stem = dot == std::string::npos ? file_name : file_name.substr(0, dot);
    return stem + (fragmented ? ".mp4" : ".ts");
}

namespace {

// True while `name` leads, itself and not through a symlink, to the open file fd.
bool names_open_file(const std::filesystem::path& name, int fd) {
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::lstat(name.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

}  // namespace

void finish_media_download(const SharedDownloadPtr& handle, std::expected<void, std::string> outcome, int locked_fd) {
    std::lock_guard lk(handle->download_mutex);
    Download& d = handle->download;
    d.active_connections = 0;
    d.speed = 0;
    const bool complete = outcome && d.hls && d.hls->total != 0 && d.hls->done == d.hls->total;
    if (complete) {
        const auto wanted = join_path(d.save_dir, media_final_name(d.file_name, d.hls->fragmented));
        if (locked_fd >= 0 && !names_open_file(part_file_path(d), locked_fd)) {
            d.status = DownloadStatus::Error;
            d.message = kPartialFileReplaced;
            d.hls.reset();  // nothing recorded is in the file under that name
            return;
        }
        // Takes the first free name atomically and copies across file systems when needed.
        auto moved = move_to_free_name(part_file_path(d), wanted);
        if (!moved) {
            d.status = DownloadStatus::Error;
            d.message = moved.error();
            return;
        }
        d.file_name = moved->filename().string();
        d.size = d.hls->bytes;
        d.in_queue = false;
        d.status = DownloadStatus::Complete;
        d.message = "Download complete. Downloaded " + std::to_string(d.hls->bytes) + " Bytes Total";
        return;
    }
    if (!outcome && !handle->stop_requested.load()) {
        d.status = DownloadStatus::Error;
        d.message = outcome.error();
        return;
    }
    d.status = DownloadStatus::Stopped;
    d.message = "Stopped";
}

}  // namespace ostrel
