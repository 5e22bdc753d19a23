// The segmented HTTP job: probe, split, prepare the partial file, run the workers, finish.
#include "engine/http_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <tuple>

#include "engine/connection_worker.h"
#include "engine/finish.h"
#include "engine/partial_file.h"
#include "files/disk.h"
#include "engine/saved_progress.h"
#include "model/rules.h"
#include "net/probe.h"
#include "util/thread_start.h"

namespace ostrel {

std::atomic<std::uint64_t> next_worker_id{1};

std::vector<Part> build_equal_parts(std::uint64_t n, std::uint64_t part_len, std::uint64_t size) {
    std::vector<Part> parts;
    parts.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        Part p;
        p.start = p.pos = part_len * i;
        p.end = i + 1 == n ? size : part_len * (i + 1);
        parts.push_back(p);
    }
    return parts;
}

std::vector<Part> split_into_parts(std::optional<std::uint64_t> size, bool resumable, std::uint32_t connections) {
    if (resumable && size && *size > 0) {
        std::uint64_t count = std::max<std::uint64_t>(*size / 262144, 1);
        // The count may come from a file someone edited: never more connections than 1 to 32.
        std::uint64_t n = std::min<std::uint64_t>(count, clamp_connections(connections));
        return build_equal_parts(n, *size / n, *size);
    }
    Part p;
    p.end = size;
    return {p};
}

std::vector<std::size_t> unfinished_parts(const std::vector<Part>& parts) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (!parts[i].end || parts[i].pos < *parts[i].end) out.push_back(i);
    return out;
}

namespace {

// A worker that failed without settling it itself (it could not begin, or its thread could not
// be started) is taken off the count, its part is let go, and the download fails with it.
std::unexpected<std::string> worker_failed(const SharedDownloadPtr& handle, std::uint64_t worker_id,
                                           std::string error) {
    std::lock_guard lk(handle->download_mutex);
    Download& d = handle->download;
    if (d.active_connections > 0) d.active_connections -= 1;
    for (Part& p : d.parts)
        if (p.owner == worker_id) {
            p.owner = 0;
            p.status_text = error;
        }
    return std::unexpected(std::move(error));
}

}  // namespace

std::expected<void, std::string> connection_thread(const SharedDownloadPtr& handle, std::size_t index,
                                                   std::uint64_t worker_id, int file_fd) {
    try {
        return connection_worker(handle, index, worker_id, file_fd);
    } catch (...) {
        return worker_failed(handle, worker_id, unexpected_failure_text(std::current_exception()));
    }
}

namespace {

// Gives the partial file its full length, with the space really reserved where the file system
// can do that, so a full disk shows now and not halfway through.
std::optional<std::string> set_length(int fd, std::uint64_t size) {
    if (size > 0) {
        int r = ::fallocate(fd, 0, 0, static_cast<off_t>(size));
        if (r != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
            return "Not enough disk space: " + system_error_text(errno);
    }
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return "Not enough disk space: " + system_error_text(errno);
    return std::nullopt;
}

// Step 3 of the job, with the download locked: folders, the partial file and its lock, parts.
std::expected<PartialFileLock, std::string> prepare_partial_file(Download& d) {
    if (auto e = make_folder(d.save_dir)) return std::unexpected(*e);
    if (auto e = make_folder(part_file_path(d).parent_path())) return std::unexpected(*e);
    // The bytes found are kept only for a resumed download that has some, in a file of exactly the
    // length the job gave it: a download without progress never takes over a file it finds. When
    // every byte is recorded as here already, nothing is written and the finish step takes the
    // file as it is (it may already be a second name of the final file, left by a finish step
    // that was cut short), after the same checks: a file that fails them is started over. A file
    // that is not the download's own is left alone: the download takes the next free name.
    const bool resume = (d.resumable || download_complete(d)) && d.size && downloaded_bytes(d) != 0;
    const std::optional<std::uint64_t> size = d.size;
    auto opened = open_own_partial_file(d, [&](std::uint64_t length) { return resume && length == *size; });
    if (!opened) return std::unexpected(opened.error());
    if (opened->kept) return std::move(opened->lock);
    if (downloaded_bytes(d) != 0 && !d.resumable)
        d.message = "The server does not support resume; downloading from the beginning.";
    d.parts = split_into_parts(d.size, d.resumable, d.connections);
    if (d.size)
        if (auto e = set_length(opened->lock.fd(), *d.size)) return std::unexpected(*e);
    return std::move(opened->lock);
}

}  // namespace

void run_http_download(const SharedDownloadPtr& handle) {
    std::size_t nparts;
    std::string url;
    {
        std::lock_guard lk(handle->download_mutex);
        nparts = handle->download.parts.size();
        url = handle->download.url;
    }
    if (nparts == 0) {
        ProbeResult probe = probe_url(url);
        if (!probe) {
            finish_download(handle, std::unexpected(probe.error()));
            return;
        }
        std::lock_guard lk(handle->download_mutex);
        Download& d = handle->download;
        d.size = probe->size;
        d.server_date = probe->last_modified;
        d.etag = probe->etag;
        d.resumable = probe->resumable && probe->size.has_value();
        d.parts = split_into_parts(d.size, d.resumable, d.connections);
    }

    std::expected<PartialFileLock, std::string> prepared;
    {
        std::lock_guard lk(handle->download_mutex);
        prepared = prepare_partial_file(handle->download);
    }
    if (!prepared) {
        finish_download(handle, std::unexpected(prepared.error()));
        return;
    }
    // Held until the download has finished: no other download may write this partial file.
    PartialFileLock file_lock = std::move(*prepared);
    const WrittenFileRegistration registration(handle, file_lock.fd());

    std::vector<std::thread> threads;
    std::vector<std::expected<void, std::string>> results;
    // Workers whose thread could not be started: (place in results, worker id, system's text).
    std::vector<std::tuple<std::size_t, std::uint64_t, std::string>> not_started;
    {
        std::lock_guard lk(handle->download_mutex);
        auto todo = unfinished_parts(handle->download.parts);
        // No more workers than connections, even for a list of parts read from a file: the parts
        // beyond that stay free and are taken by the workers as they finish their own.
        const std::size_t most = clamp_connections(handle->download.connections);
        if (todo.size() > most) {
            for (std::size_t k = most; k < todo.size(); ++k) handle->download.parts[todo[k]].owner = 0;
            todo.resize(most);
        }
        results.resize(todo.size());
        threads.reserve(todo.size());
        for (std::size_t k = 0; k < todo.size(); ++k) {
            std::size_t index = todo[k];
            std::uint64_t id = next_worker_id.fetch_add(1);
            handle->download.parts[index].owner = id;
            handle->download.active_connections += 1;
            auto started = start_joinable_thread([handle, index, id, &results, k, fd = file_lock.fd()] {
                results[k] = connection_thread(handle, index, id, fd);
            });
            if (started)
                threads.push_back(std::move(*started));
            else
                not_started.emplace_back(k, id, std::move(started.error()));
        }
    }
    // Settled once the download is let go: a worker that could not start fails as a connection.
    for (auto& [k, id, error] : not_started)
        results[k] = worker_failed(handle, id, "Cannot start a connection: " + error);
    for (std::thread& t : threads) t.join();
    std::optional<std::string> first_error;
    for (const auto& r : results)
        if (!r && !first_error) first_error = r.error();
    if (first_error) {
        if (!handle->stop_requested.load()) {
            const Download d = handle->snapshot();
            remove_untouched_partial_file(part_file_path(d), file_lock, downloaded_bytes(d));
        }
        finish_download(handle, std::unexpected(*first_error), file_lock.fd());
    } else {
        finish_download(handle, {}, file_lock.fd());
    }
}

}  // namespace ostrel
