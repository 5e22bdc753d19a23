// run_hls_download (see hls_job.h).
#include "hls/hls_job.h"

#include <algorithm>
#include <new>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/finish.h"
#include "engine/partial_file.h"
#include "engine/saved_progress.h"
#include "files/disk.h"
#include "media/buffered_file.h"
#include "media/media_fetch.h"
#include "media/media_finish.h"
#include "model/rules.h"
#include "util/error_text.h"

namespace ostrel {

namespace {

using Err = std::unexpected<std::string>;
namespace fs = std::filesystem;


// Addresses the key cache may hold before it is emptied (keys are then fetched again).
constexpr std::size_t kKeyCacheAddressBytes = 1u << 20;

// Marks the first progress of this run: Downloading, "Receiving data...".
void mark_receiving(Download& d, bool& first) {
    if (!first) return;
    first = false;
    d.status = DownloadStatus::Downloading;
    d.message = "Receiving data...";
}

}  // namespace

SegmentResult hls_segment_worker(const HlsSegment& segment, const HlsKeyCache& keys, const std::string& spill_path,
                                 const std::atomic<bool>* stop) {
    auto body = fetch_segment(segment.url, kSegmentCap, spill_path, stop);
    if (!body || !segment.key) return body;
    auto key = keys.find(segment.key->url);
    if (key == keys.end()) return Err(std::string(kThreadFailed));
    const AesIv iv = segment.key->iv ? *segment.key->iv : iv_from_sequence(segment.sequence);
    if (!body->in_file()) {
        if (auto r = decrypt_segment_in_place(body->bytes(), key->second, iv); !r) return Err(r.error());
        return body;
    }
    auto plain = decrypt_segment_file(body->fd(), body->size(), key->second, iv);
    if (!plain) return Err(plain.error());
    body->set_file_size(*plain);
    return body;
}

std::vector<SegmentResult> run_hls_batch(const std::vector<HlsSegment>& segments, const HlsKeyCache& keys,
                                         const std::string& partial, const std::atomic<bool>* stop) {
    return run_segment_batch(segments.size(), [&](std::size_t i) {
        return hls_segment_worker(segments[i], keys, segment_spill_path(partial, i), stop);
    });
}

namespace {

std::expected<void, std::string> write_hls_stream(const SharedDownloadPtr& handle, const HlsMediaPlaylist& playlist,
                                                  const std::filesystem::path& part, int fd, bool resume);

std::expected<void, std::string> run_hls_job(const SharedDownloadPtr& handle, PartialFileLock& held) {
    std::string url;
    fs::path part;
    fs::path save_dir;
    std::optional<HlsState> saved;
    {
        std::lock_guard lk(handle->download_mutex);
        url = handle->download.url;
        saved = handle->download.hls;
        part = part_file_path(handle->download);
        save_dir = handle->download.save_dir;
    }

    const std::atomic<bool>* stop = &handle->stop_requested;
    auto playlist = load_hls_playlist(
        url, [stop](const std::string& address, std::size_t cap) { return fetch_with_retries(address, cap, stop); });
    if (!playlist) return Err(playlist.error());

    if (auto e = make_folder(save_dir)) return Err(*e);
    // The partial file may live in a folder of its own; it is needed as much as the download's.
    if (auto e = make_folder(part.parent_path())) return Err(*e);

    // Held for the whole run: no other download may write this partial file meanwhile. The segments
    // found are taken up only from this download's own file that holds the bytes recorded; bytes
    // past them (written after the last save) are cut off before the stream goes on.
    // A file that is not the download's own is left alone: the download takes the next free name.
    const std::uint64_t total = playlist->segment_count;
    std::expected<OpenedPartial, std::string> opened;
    {
        std::lock_guard lk(handle->download_mutex);
        opened = open_own_partial_file(handle->download, [&](std::uint64_t length) {
            return saved && saved->total == total && saved->done <= total && saved->done > 0 && length >= saved->bytes;
        });
        part = part_file_path(handle->download);
    }
    if (!opened) return Err(opened.error());
    held = std::move(opened->lock);
    const PartialFileLock* lock = &held;
    if (opened->kept && ::ftruncate(lock->fd(), static_cast<off_t>(saved->bytes)) != 0)
        return Err("Cannot create file: " + system_error_text(errno));
    if (!opened->kept) {
        std::lock_guard lk(handle->download_mutex);
        handle->download.hls.reset();  // the file was emptied: the stream starts again
    }
    std::expected<void, std::string> outcome;
    {
        // Saves record only the segments whose bytes are on the disk.
        const WrittenFileRegistration registration(handle, lock->fd());
        outcome = write_hls_stream(handle, *playlist, part, lock->fd(), opened->kept);
    }
    // Every byte went to the locked file: a name that leads elsewhere now is not this download's,
    // and the progress recorded for the name is no longer true (the next start begins again).
    if (outcome && !names_open_file(part, lock->fd())) {
        std::lock_guard lk(handle->download_mutex);
        handle->download.hls.reset();
        return Err(std::string(kPartialFileReplaced));
    }
    if (!outcome && !handle->stop_requested.load())
        remove_untouched_partial_file(part, *lock, locked_file_length(*lock));
    return outcome;
}

// The segments into the locked partial file (fd), from the first one not yet written.
std::expected<void, std::string> write_hls_stream(const SharedDownloadPtr& handle, const HlsMediaPlaylist& playlist_ref,
                                                  const fs::path& part, int fd, bool resume) {
    const HlsMediaPlaylist* playlist = &playlist_ref;
    const std::atomic<bool>* stop = &handle->stop_requested;
    const std::uint64_t total = playlist->segment_count;
    const bool fragmented = playlist->init_url.has_value();
    std::size_t start = 0;
    {
        std::lock_guard lk(handle->download_mutex);
        const auto& hls = handle->download.hls;
        if (resume && hls && hls->total == total && hls->done <= total) start = static_cast<std::size_t>(hls->done);
    }

    bool first_progress = true;
    std::optional<BufferedWriter> out;
    // Written through a descriptor of the locked file, never reopened by name.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return Err("Cannot create file: " + system_error_text(errno));
    out.emplace(BufferedWriter::over(own));
    if (start == 0) {
        if (::ftruncate(own, 0) != 0 || ::lseek(own, 0, SEEK_SET) != 0)
            return Err("Cannot create file: " + system_error_text(errno));
        {
            std::lock_guard lk(handle->download_mutex);
            handle->download.hls = HlsState{total, 0, 0, fragmented};
            handle->download.resumable = true;
        }
        if (playlist->init_url) {
            auto init = fetch_segment(*playlist->init_url, kSegmentCap, segment_spill_path(part.string(), 0), stop);
            if (!init) return Err(init.error());
            if (auto w = init->write_to(*out); !w) return Err(w.error());
            std::lock_guard lk(handle->download_mutex);
            handle->download.hls->bytes += init->size();
            mark_receiving(handle->download, first_progress);
        }
    } else if (::lseek(own, 0, SEEK_END) < 0) {
        return Err(system_error_text(errno));
    }

    HlsKeyCache keys;
    std::size_t key_bytes = 0;
    HlsSegmentReader reader(*playlist);
    reader.skip(start);
    while (start < total) {
        if (handle->stop_requested.load()) return {};
        const std::size_t count = std::min<std::size_t>(kSegmentBatchSize, total - start);
        std::vector<HlsSegment> batch;
        for (std::size_t i = 0; i < count; ++i)
            if (auto seg = reader.next()) batch.push_back(std::move(*seg));
        if (batch.size() != count) return Err(std::string(kThreadFailed));  // never: the count came from this text
        // A playlist of ever new key addresses must not grow the cache without end; it is
        // emptied between batches only, so every key of a batch is in it while the batch runs.
        if (key_bytes > kKeyCacheAddressBytes) {
            keys.clear();
            key_bytes = 0;
        }
        for (const auto& seg : batch) {
            if (!seg.key || keys.count(seg.key->url)) continue;
            auto key = fetch_with_retries(seg.key->url, kKeyCap, stop);
            if (!key) return Err(key.error());
            if (key->size() != 16) return Err(std::string("The encryption key has an invalid size"));
            AesKey k{};
            std::memcpy(k.data(), key->data(), 16);
            keys.emplace(seg.key->url, k);
            key_bytes += seg.key->url.size();
        }
        {
            std::lock_guard lk(handle->download_mutex);
            handle->download.active_connections = static_cast<std::uint32_t>(count);
        }
        auto results = run_hls_batch(batch, keys, part.string(), stop);
        for (auto& r : results) {
            if (!r) return Err(r.error());
            if (auto w = r->write_to(*out); !w) return Err("Cannot write the file: " + w.error());
            std::lock_guard lk(handle->download_mutex);
            auto& hls = handle->download.hls;
            if (!hls) hls = HlsState{total, 0, 0, fragmented};
            hls->done += 1;
            hls->bytes += r->size();
            mark_receiving(handle->download, first_progress);
            r = Err(std::string());  // written: its memory or temporary file goes now
        }
        start += count;
    }
    if (auto c = out->close(); !c) return Err("Cannot write the file: " + c.error());
    return {};
}

}  // namespace

std::expected<void, std::string> run_hls_download(const SharedDownloadPtr& handle) {
    // Held through the finish step: the file given the final name is the one the job wrote.
    PartialFileLock held;
    std::expected<void, std::string> outcome;
    try {
        outcome = run_hls_job(handle, held);
    } catch (const std::bad_alloc&) {
        outcome = Err(std::string(kOutOfMemoryText));
    } catch (const std::exception& e) {
        outcome = Err(exception_text(e));
    } catch (...) {
        outcome = Err(std::string(kThreadFailed));
    }
    finish_media_download(handle, outcome, held.held() ? held.fd() : -1);
    return outcome;
}

}  // namespace ostrel
