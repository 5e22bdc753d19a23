// run_hls_download (see hls_job.h).
#include "hls/hls_job.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

#include "engine/partial_file.h"
#include "media/buffered_file.h"
#include "media/media_fetch.h"
#include "model/rules.h"
#include "util/error_text.h"

namespace ostrel {

namespace {

using Err = std::unexpected<std::string>;
namespace fs = std::filesystem;

std::uint64_t file_length(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || st.st_size < 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

std::expected<void, std::string> create_folder(const fs::path& dir) {
    if (dir.empty()) return {};
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Err("Cannot create folder: " + system_error_text(ec.value()));
    return {};
}

// Writes bytes in one piece and makes them durable in the file before they are counted.
std::expected<void, std::string> write_now(BufferedWriter& out, std::string_view bytes) {
    if (auto r = out.write(bytes); !r) return r;
    return out.flush();
}

// Marks the first progress of this run: Downloading, "Receiving data...".
void mark_receiving(Download& d, bool& first) {
    if (!first) return;
    first = false;
    d.status = DownloadStatus::Downloading;
    d.message = "Receiving data...";
}

}  // namespace

SegmentResult hls_segment_worker(const HlsSegment& segment, const HlsKeyCache& keys) {
    auto body = fetch_with_retries(segment.url, kSegmentCap);
    if (!body || !segment.key_url) return body;
    auto key = keys.find(*segment.key_url);
    if (key == keys.end()) return Err(std::string(kThreadFailed));
    return decrypt_segment(*body, key->second, segment.iv ? *segment.iv : iv_from_sequence(segment.sequence));
}

std::vector<SegmentResult> run_hls_batch(const std::vector<HlsSegment>& segments, std::size_t first,
                                         std::size_t count, const HlsKeyCache& keys) {
    return run_segment_batch(count, [&](std::size_t i) { return hls_segment_worker(segments[first + i], keys); });
}

namespace {

std::expected<void, std::string> run_hls_job(const SharedDownloadPtr& handle) {
    std::string url;
    fs::path part;
    fs::path save_dir;
    {
        std::lock_guard lk(handle->download_mutex);
        url = handle->download.url;
        part = part_file_path(handle->download);
        save_dir = handle->download.save_dir;
    }

    auto playlist = load_hls_playlist(url, fetch_with_retries);
    if (!playlist) return Err(playlist.error());
    const auto& segments = playlist->segments;
    const std::uint64_t total = segments.size();
    const bool fragmented = playlist->init_url.has_value();

    if (auto r = create_folder(save_dir); !r) return r;
    // The partial file may live in a folder of its own; it is needed as much as the download's.
    if (auto r = create_folder(part.parent_path()); !r) return r;

    // Held for the whole run: no other download may write this partial file meanwhile.
    auto lock = lock_partial_file(part, true);
    if (!lock) return Err(lock.error());

    std::size_t start = 0;
    {
        std::lock_guard lk(handle->download_mutex);
        const auto& hls = handle->download.hls;
        if (hls && hls->total == total && hls->done <= total && file_length(part) == hls->bytes)
            start = static_cast<std::size_t>(hls->done);
    }

    bool first_progress = true;
    std::optional<BufferedWriter> out;
    if (start == 0) {
        auto created = BufferedWriter::create(part.string());
        if (!created) return Err("Cannot create file: " + created.error());
        out.emplace(std::move(*created));
        {
            std::lock_guard lk(handle->download_mutex);
            handle->download.hls = HlsState{total, 0, 0, fragmented};
            handle->download.resumable = true;
        }
        if (playlist->init_url) {
            auto init = fetch_with_retries(*playlist->init_url, kSegmentCap);
            if (!init) return Err(init.error());
            if (auto w = write_now(*out, *init); !w) return Err(w.error());
            std::lock_guard lk(handle->download_mutex);
            handle->download.hls->bytes += init->size();
            mark_receiving(handle->download, first_progress);
        }
    } else {
        auto opened = BufferedWriter::append(part.string());
        if (!opened) return Err(opened.error());
        out.emplace(std::move(*opened));
    }

    HlsKeyCache keys;
    while (start < segments.size()) {
        if (handle->stop_requested.load()) return {};
        const std::size_t count = std::min(kSegmentBatchSize, segments.size() - start);
        for (std::size_t i = start; i < start + count; ++i) {
            const auto& key_url = segments[i].key_url;
            if (!key_url || keys.count(*key_url)) continue;
            auto key = fetch_with_retries(*key_url, kKeyCap);
            if (!key) return Err(key.error());
            if (key->size() != 16) return Err(std::string("The encryption key has an invalid size"));
            AesKey k{};
            std::memcpy(k.data(), key->data(), 16);
            keys.emplace(*key_url, k);
        }
        {
            std::lock_guard lk(handle->download_mutex);
            handle->download.active_connections = static_cast<std::uint32_t>(count);
        }
        auto results = run_hls_batch(segments, start, count, keys);
        for (auto& r : results) {
            if (!r) return Err(r.error());
            if (auto w = write_now(*out, *r); !w) return Err("Cannot write the file: " + w.error());
            std::lock_guard lk(handle->download_mutex);
            auto& hls = handle->download.hls;
            if (!hls) hls = HlsState{total, 0, 0, fragmented};
            hls->done += 1;
            hls->bytes += r->size();
            mark_receiving(handle->download, first_progress);
        }
        start += count;
    }
    if (auto c = out->close(); !c) return Err("Cannot write the file: " + c.error());
    return {};
}

}  // namespace

std::expected<void, std::string> run_hls_download(const SharedDownloadPtr& handle) {
    try {
        return run_hls_job(handle);
    } catch (const std::exception& e) {
        return Err(exception_text(e));
    } catch (...) {
        return Err(std::string(kThreadFailed));
    }
}

}  // namespace ostrel
