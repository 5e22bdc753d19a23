// finish_media_download (see media_finish.h).
#include "media/media_finish.h"

#include <sys/stat.h>

#include <optional>

#include "engine/finish.h"
#include "engine/partial_file.h"
#include "files/disk.h"
#include "model/rules.h"

namespace ostrel {

std::string media_final_name(const std::string& file_name, bool fragmented) {
    auto dot = file_name.rfind('.');
    std::string stem = dot == std::string::npos ? file_name : file_name.substr(0, dot);
    return stem + (fragmented ? ".mp4" : ".ts");
}

void finish_media_download(const SharedDownloadPtr& handle, std::expected<void, std::string> outcome, int locked_fd) {
    std::filesystem::path partial, wanted;
    std::uint64_t bytes = 0, id = 0;
    // Counted from before the download is seen complete until its end state is written, so that
    // an exit that waits for finish steps saves that state.
    std::optional<FinishStep> step;
    {
        std::lock_guard lk(handle->download_mutex);
        Download& d = handle->download;
        d.active_connections = 0;
        d.speed = 0;
        const bool complete = outcome && d.hls && d.hls->total != 0 && d.hls->done == d.hls->total;
        if (!complete) {
            end_unfinished(d, outcome, handle->stop_requested.load());
            return;
        }
        step.emplace();
        partial = part_file_path(d);
        wanted = join_path(d.save_dir, media_final_name(d.file_name, d.hls->fragmented));
        bytes = d.hls->bytes;
        id = d.id;
        // Until the end state is written the files are on the move: the window leaves them alone.
        handle->finishing.store(true);
    }
    struct FinishingEnd {
        SharedDownload& sd;
        ~FinishingEnd() { sd.finishing.store(false); }
    } finishing_end{*handle};

    // The move runs unlocked (across file systems it is a copy that may take a while), and with
    // the job's descriptor it moves the file the job wrote, or refuses a name that leads elsewhere.
    // Where no link can be made, the rename or the copy's name is recorded first (FinishRenameNote).
    FinishRenameNote rename_note(id, partial);
    std::expected<std::filesystem::path, std::string> moved =
        locked_fd >= 0 && !names_open_file(partial, locked_fd)
            ? std::unexpected(std::string(kPartialFileReplaced))
            : move_to_free_name(partial, wanted, locked_fd, rename_note.before_rename(),
                                [] { reach_finish_point(FinishPoint::Named); });

    std::lock_guard lk(handle->download_mutex);
    Download& d = handle->download;
    // Nothing the stream recorded is in a file found under that name.
    if (end_unnamed(d, moved, [](Download& gone) { gone.hls.reset(); })) return;
    d.file_name = moved->filename().string();
    d.size = bytes;
    end_complete(d, bytes);
    rename_note.leave_until_saved(*handle);
    reach_finish_point(FinishPoint::Complete);
}

}  // namespace ostrel
