// dash_job (see dash_job.h).
#include "dash/dash_job.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "engine/partial_file.h"
#include "engine/saved_progress.h"
#include "files/disk.h"
#include "media/buffered_file.h"
#include "media/media_fetch.h"
#include "media/media_finish.h"
#include "media/mp4_box.h"
#include "media/side_file.h"
#include "media/track_merge.h"
#include "util/utf8.h"
#include "model/rules.h"
#include "net/request.h"
#include "net/transfer.h"
#include "util/error_text.h"

namespace ostrel {

namespace {

using Err = std::unexpected<std::string>;
namespace fs = std::filesystem;

constexpr std::size_t kStreamChunk = 256 * 1024;

// State of one run of the job, shared by its steps (job thread only).
struct DashRun {
    SharedDownloadPtr handle;
    bool first_progress = true;

    // Adds written bytes (and optionally a finished segment) to the progress, and marks the
    // run's first progress as Downloading.
    void progress(std::uint64_t bytes, std::uint64_t segments) {
        std::lock_guard lk(handle->download_mutex);
        Download& d = handle->download;
        if (d.hls) {
            d.hls->bytes += bytes;
            d.hls->done += segments;
        }
        if (first_progress) {
            first_progress = false;
            d.status = DownloadStatus::Downloading;
            d.message = "Receiving data...";
        }
    }
    bool stopping() const { return handle->stop_requested.load(); }
};

std::string dash_write_error_text(const std::string& system_text) { return "Cannot write the file: " + system_text; }
// Empties the locked partial file and sets its descriptor to the start.
std::expected<void, std::string> empty_partial(int fd) {
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return Err(system_error_text(errno));
    return {};
}

// A writer of its own over the open file fd, at fd's position.
std::expected<BufferedWriter, std::string> writer_over(int fd) {
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return Err(system_error_text(errno));
    return BufferedWriter::over(own);
}

// A track from one address, written in 256 KiB chunks as they arrive. true: complete;
// false: stopped. Only a whole answer is a track (see whole_body_length); a body that ends
// before its announced length is an error, never a track.
std::expected<bool, std::string> stream_single_track(DashRun& run, const std::string& url, BufferedWriter& out) {
    std::optional<std::string> write_error;
    bool stopped = false;
    std::optional<std::uint64_t> announced;
    std::uint64_t received = 0;
    std::string chunk;
    chunk.reserve(kStreamChunk);
    auto write_chunk = [&]() -> bool {
        if (chunk.empty()) return true;
        if (auto w = out.write(chunk); !w) {
            write_error = w.error();
            return false;
        }
        run.progress(chunk.size(), 0);
        chunk.clear();
        return true;
    };
    BodySink sink;
    sink.on_head = [&](const HttpResponse& head) -> std::optional<std::string> {
        auto whole = whole_body_length(head);
        if (!whole) return whole.error();
        announced = *whole;
        return std::nullopt;
    };
    sink.on_data = [&](const char* data, std::size_t n) {
        received += n;
        while (n > 0) {
            if (run.stopping()) {
                stopped = true;
                return false;
            }
            const std::size_t k = std::min(n, kStreamChunk - chunk.size());
            chunk.append(data, k);
            data += k;
            n -= k;
            if (chunk.size() == kStreamChunk && !write_chunk()) return false;
        }
        return true;
    };
    sink.should_abort = [&] {
        if (run.stopping()) stopped = true;
        return stopped;
    };
    HttpClient client;
    auto r = client.stream(build_request(url), sink);
    if (write_error) return Err(*write_error);
    if (!r) return Err(r.error());
    if (stopped || *r == StreamEnd::Stopped) return false;
    if (*r == StreamEnd::Cut || (announced && received != *announced)) return Err(std::string(kCutBodyText));
    if (!write_chunk()) return Err(*write_error);
    if (auto c = out.close(); !c) return Err(c.error());
    run.progress(0, 1);
    return true;
}

// Downloads one track into the open, empty file fd (the locked partial file or a track file of
// the job's own); large segment bodies wait in files beside `beside`. true: the whole track is
// in the file; false: stopped.
std::expected<bool, std::string> download_dash_track(DashRun& run, const DashTrack& track, int fd,
                                                     const fs::path& beside) {
    auto created = writer_over(fd);
    if (!created) return Err("Cannot create file: " + created.error());
    BufferedWriter& out = *created;
    if (track.single_url) return stream_single_track(run, *track.single_url, out);

    const std::atomic<bool>* stop = &run.handle->stop_requested;
    const std::string path = beside.string();
    if (track.init) {
        auto init = fetch_segment(*track.init, kSegmentCap, segment_spill_path(path, 0), stop);
        if (!init) return Err(init.error());
        if (auto w = init->write_to(out); !w) return Err(w.error());
        run.progress(init->size(), 0);
    }
    const std::uint64_t total = track.segment_count();
    std::uint64_t next = 0;
    while (next < total) {
        if (run.stopping()) return false;
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kSegmentBatchSize, total - next));
        {
            std::lock_guard lk(run.handle->download_mutex);
            run.handle->download.active_connections = static_cast<std::uint32_t>(count);
        }
        // Addresses are built for the batch at hand only.
        std::vector<std::string> urls;
        for (std::size_t i = 0; i < count; ++i) urls.push_back(track.segment_url(next + i));
        auto results = run_dash_batch(urls, path, stop);
        for (auto& r : results) {
            if (!r) return Err(r.error());
            if (auto w = r->write_to(out); !w) return Err(dash_write_error_text(w.error()));
            run.progress(r->size(), 1);
            r = Err(std::string());  // written: its memory or temporary file goes now
        }
        next += count;
    }
    if (auto c = out.close(); !c) return Err(c.error());
    return true;
}

// A new track file of the job's own beside the partial file.
std::expected<SideFile, std::string> make_track_file(const fs::path& partial, char letter) {
    auto made = SideFile::make(temp_track_path(partial, letter));
    if (!made) return Err("Cannot create file: " + made.error());
    return made;
}

// Downloads the chosen tracks into the locked partial file (fd), merging two segmented tracks
// into it; a second track that cannot be merged goes to the download folder as its own file.
// A stop returns success with done set to 0, which the finish step reports as Stopped.
std::expected<void, std::string> finish_dash(DashRun& run, const DashChoice& choice, int partial_fd,
                                             const fs::path& partial, const fs::path& save_dir) {
    auto stop_step = [&]() -> std::expected<void, std::string> {
        std::lock_guard lk(run.handle->download_mutex);
        if (run.handle->download.hls) run.handle->download.hls->done = 0;
        return {};
    };
    // One track or a track that stays on its own: written into the partial file itself.
    auto into_partial = [&](const DashTrack& track, char letter) -> std::expected<bool, std::string> {
        if (auto e = empty_partial(partial_fd); !e) return Err(e.error());
        return download_dash_track(run, track, partial_fd, temp_track_path(partial, letter));
    };
    auto into_file = [&](const DashTrack& track, SideFile& file, char letter) -> std::expected<bool, std::string> {
        auto made = make_track_file(partial, letter);
        if (!made) return Err(made.error());
        file = std::move(*made);
        return download_dash_track(run, track, file.fd(), temp_track_path(partial, letter));
    };
    const bool merge = choice.video && choice.audio && !choice.video->single_url && !choice.audio->single_url;
    SideFile video_file, audio_file;
    if (choice.video) {
        auto r = merge ? into_file(*choice.video, video_file, 'v') : into_partial(*choice.video, 'v');
        if (!r) return Err(r.error());
        if (!*r) return stop_step();
    }
    if (choice.audio) {
        auto r = choice.video ? into_file(*choice.audio, audio_file, 'a') : into_partial(*choice.audio, 'a');
        if (!r) return Err(r.error());
        if (!*r) return stop_step();
    }
    if (merge) {
        auto merged = merge_tracks(video_file, audio_file, partial_fd);
        if (!merged) return Err(merged.error());
        // The merged file drops the audio track's own file header: count what is there.
        std::lock_guard lk(run.handle->download_mutex);
        if (auto& hls = run.handle->download.hls) hls->bytes = *merged;
    } else if (choice.video && choice.audio) {
        std::string file_name;
        {
            std::lock_guard lk(run.handle->download_mutex);
            file_name = run.handle->download.file_name;
        }
        auto dot = file_name.rfind('.');
        std::string stem = dot == std::string::npos ? file_name : file_name.substr(0, dot);
        // The free name is taken atomically and only by the whole file.
        if (auto named = name_side_file(audio_file, join_path(save_dir, stem + " (audio).m4a")); !named)
            return Err(named.error());
    }
    std::lock_guard lk(run.handle->download_mutex);
    if (auto& hls = run.handle->download.hls) hls->done = hls->total;
    return {};
}

std::expected<void, std::string> run_dash(DashRun& run, const std::string& url, fs::path partial,
                                          const fs::path& save_dir, PartialFileLock& held) {
    auto body = fetch_with_retries(url, kDocumentCap, &run.handle->stop_requested);
    if (!body) return Err(body.error());
    if (!is_valid_utf8(*body)) return Err(std::string("The manifest is not text"));
    auto tracks = parse_mpd(*body, url);
    if (!tracks) return Err(tracks.error());
    DashChoice choice = choose_dash_tracks(std::move(*tracks));
    if (!choice.video && !choice.audio) return Err(std::string("The manifest has no downloadable video or audio"));
    if (auto e = make_folder(save_dir)) return Err(*e);
    if (auto e = make_folder(partial.parent_path())) return Err(*e);
    // Held until the finish step is done: no other download may write this partial file
    // meanwhile, and every byte goes to it through this descriptor. A file found there that is not
    // the download's own is left alone: the download takes the next free name.
    std::expected<OpenedPartial, std::string> opened;
    {
        std::lock_guard lk(run.handle->download_mutex);
        opened = open_own_partial_file(run.handle->download, nullptr);
        partial = part_file_path(run.handle->download);
    }
    if (!opened) return Err(opened.error());
    held = std::move(opened->lock);

    auto count = [](const std::optional<DashTrack>& t) -> std::uint64_t {
        if (!t) return 0;
        return t->single_url ? 1 : t->segment_count();
    };
    {
        std::lock_guard lk(run.handle->download_mutex);
        run.handle->download.hls = HlsState{count(choice.video) + count(choice.audio), 0, 0, true};
        run.handle->download.resumable = false;
    }
    std::expected<void, std::string> outcome;
    {
        // Saves record what the file is as its bytes reach the disk, so that the next start knows
        // it again where no owner mark can be kept.
        const WrittenFileRegistration registration(run.handle, held.fd());
        outcome = finish_dash(run, choice, held.fd(), partial, save_dir);
        bool complete = false;
        if (outcome) {
            std::lock_guard lk(run.handle->download_mutex);
            const auto& hls = run.handle->download.hls;
            complete = hls && hls->total != 0 && hls->done == hls->total;
        }
        // A DASH download never resumes: bytes of a run that did not complete are nobody's.
        if (!complete) (void)empty_partial(held.fd());
    }
    if (!outcome && !run.stopping()) remove_untouched_partial_file(partial, held, locked_file_length(held));
    return outcome;
}

}  // namespace

std::expected<std::uint64_t, std::string> merge_tracks(const SideFile& video, const SideFile& audio, int partial_fd) {
    auto vreader = BufferedReader::over(video.duplicate());
    if (!vreader) return Err(vreader.error());
    auto areader = BufferedReader::over(audio.duplicate());
    if (!areader) return Err(areader.error());
    // Each reader stands after its track's "moov" once the header is read.
    auto vhead = read_track_header(*vreader);
    if (!vhead) return Err(vhead.error());
    auto ahead = read_track_header(*areader);
    if (!ahead) return Err(ahead.error());
    if (auto e = empty_partial(partial_fd); !e) return Err(e.error());
    auto out = writer_over(partial_fd);
    if (!out) return Err(out.error());
    auto merged = merge_fragmented_tracks(*vhead, *ahead, *vreader, *areader, *out);
    if (!merged) return Err(merged.error());
    if (auto c = out->close(); !c) return Err(c.error());
    return *merged;
}

DashChoice choose_dash_tracks(std::vector<DashTrack> tracks) {
    DashChoice c;
    auto best = [&](bool audio) -> std::optional<DashTrack> {
        std::optional<std::size_t> pick;
        for (std::size_t i = 0; i < tracks.size(); ++i)
            if (tracks[i].is_audio == audio && (!pick || tracks[i].bandwidth >= tracks[*pick].bandwidth)) pick = i;
        if (!pick) return std::nullopt;
        DashTrack t = std::move(tracks[*pick]);
        tracks.erase(tracks.begin() + static_cast<std::ptrdiff_t>(*pick));
        return t;
    };
    c.video = best(false);
    c.audio = best(true);
    return c;
}

fs::path temp_track_path(const fs::path& partial, char letter) { return fs::path(partial.string() + "." + letter); }

std::vector<SegmentResult> run_dash_batch(const std::vector<std::string>& urls, const std::string& track_file,
                                          const std::atomic<bool>* stop) {
    return run_segment_batch(urls.size(), [&](std::size_t i) {
        return fetch_segment(urls[i], kSegmentCap, segment_spill_path(track_file, i), stop);
    });
}

void dash_job(const SharedDownloadPtr& handle) {
    std::expected<void, std::string> outcome;
    PartialFileLock lock;
    try {
        std::string url;
        fs::path partial, save_dir;
        {
            std::lock_guard lk(handle->download_mutex);
            url = handle->download.url;
            partial = part_file_path(handle->download);
            save_dir = handle->download.save_dir;
        }
        DashRun run{handle};
        outcome = run_dash(run, url, partial, save_dir, lock);
    } catch (const std::bad_alloc&) {
        outcome = std::unexpected(std::string(kOutOfMemoryText));
    } catch (const std::exception& e) {
        outcome = std::unexpected(exception_text(e));
    } catch (...) {
        outcome = std::unexpected(std::string(kThreadFailed));
    }
    finish_media_download(handle, std::move(outcome), lock.held() ? lock.fd() : -1);
}

}  // namespace ostrel
