// The connection worker: ranged requests, writes at the part's position, retries, more work.
#include "engine/connection_worker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <thread>

#include "engine/finish.h"
#include "engine/partial_file.h"
#include "engine/token_bucket.h"
#include "net/probe.h"
#include "net/request.h"
#include "net/transfer.h"
#include "util/digits.h"

namespace ostrel {

namespace {

std::atomic<long> g_retry_pause_ms{2000};
constexpr int kMaxRetries = 5;
constexpr std::uint64_t kTakeOverBelow = 50;       // a neighbour with fewer bytes is taken over
constexpr std::uint64_t kMinSplitRemaining = 524288;  // split only parts with at least 512 KiB left

// Without a speed limit, received bytes are gathered up to this size before they are written, and
// written at the latest this long after the first of them arrived.
constexpr std::size_t kGatherSize = 256 * 1024;
constexpr auto kGatherFor = std::chrono::milliseconds(100);

// Size of the pieces a received buffer is written and charged in. Without a limit a buffer is one
// piece; under a limit pieces are small enough (a tenth of a second's worth, and at most 64 KiB)
// that the rate holds smoothly even at a few KiB per second.
constexpr std::size_t kMostLimitedPiece = 64 * 1024;
std::size_t piece_size(double rate) {
    if (rate <= 0.0) return kGatherSize;
    return std::clamp<std::size_t>(static_cast<std::size_t>(rate / 10.0), 512, kMostLimitedPiece);
}

std::optional<std::uint64_t> parse_u64(std::string_view s) { return parse_decimal_u64(s); }

std::string_view trim_sp(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

enum class Outcome { Left, Complete, Failed };

// Writes to one file are serialised by the file system (the inode's write lock), and writers
// that find it taken spin in the kernel. Taking a mutex of our own first lets them sleep
// instead: same order of writes, far less CPU. Files are told apart by device and inode.
std::mutex& write_mutex_for(int fd) {
    static std::mutex mutexes[64];
    struct stat st{};
    if (::fstat(fd, &st) != 0) return mutexes[0];
    std::size_t h = std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(st.st_ino) * 31u + st.st_dev);
    return mutexes[h % 64];
}

}  // namespace

void set_retry_pause_for_tests(std::chrono::milliseconds pause) { g_retry_pause_ms = pause.count(); }

std::optional<std::string> check_content_range(std::string_view value, std::uint64_t pos,
                                               std::optional<std::uint64_t> total) {
    static const std::string kWrong = "The server sent a different part of the file than was asked for";
    std::string_view v = trim_sp(value);
    if (v.substr(0, 6) != "bytes ") return kWrong;
    v = trim_sp(v.substr(6));
    auto dash = v.find('-');
    auto slash = v.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return kWrong;
    auto first = parse_u64(trim_sp(v.substr(0, dash)));
    auto last = parse_u64(trim_sp(v.substr(dash + 1, slash - dash - 1)));
    if (!first || !last || *first != pos || *last < *first) return kWrong;
    std::string_view t = trim_sp(v.substr(slash + 1));
    if (t != "*" && total) {
        auto tv = parse_u64(t);
        if (!tv || *tv != *total) return std::string("The file on the server has changed size");
    }
    return std::nullopt;
}

std::optional<std::string> if_range_validator(const Download& d) {
    if (d.etag && is_strong_etag(*d.etag)) return *d.etag;
    if (!d.server_date) return std::nullopt;
    std::string_view date = trim_sp(*d.server_date);
    if (date.empty()) return std::nullopt;
    for (char c : date)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    return std::string(date);
}

std::optional<std::size_t> take_more_work(Download& d, std::size_t finished, std::uint64_t worker_id) {
    const Part& done = d.parts[finished];
    if (!done.end) return std::nullopt;
    const std::uint64_t finished_end = *done.end;
    // A neighbour that has hardly started is taken over, whoever holds it.
    for (std::size_t j = 0; j < d.parts.size(); ++j) {
        Part& p = d.parts[j];
        if (p.start == finished_end && !part_complete(p) && p.pos - std::min(p.pos, p.start) < kTakeOverBelow) {
            p.owner = worker_id;
            p.status_text = "Taken over";
            return j;
        }
    }
    if (!d.resumable) return std::nullopt;
    // A part that nobody holds.
    for (std::size_t j = 0; j < d.parts.size(); ++j) {
        Part& p = d.parts[j];
        if (p.owner == 0 && !part_complete(p)) {
            p.owner = worker_id;
            return j;
        }
    }
    // The second half of the largest remaining part (the later one on a tie).
    std::optional<std::size_t> largest;
    std::uint64_t largest_remaining = 0;
    for (std::size_t j = 0; j < d.parts.size(); ++j) {
        const Part& p = d.parts[j];
        if (p.owner == 0 || !p.end) continue;
        std::uint64_t remaining = p.pos < *p.end ? *p.end - p.pos : 0;
        if (!largest || remaining >= largest_remaining) {
            largest = j;
            largest_remaining = remaining;
        }
    }
    if (!largest || largest_remaining < kMinSplitRemaining) return std::nullopt;
    Part& chosen = d.parts[*largest];
    std::uint64_t mid = chosen.pos + largest_remaining / 2;
    Part fresh;
    fresh.start = fresh.pos = mid;
    fresh.end = chosen.end;
    fresh.owner = worker_id;
    chosen.end = mid;  // its worker stops at mid: its writes are cut at the part's end
    d.parts.push_back(fresh);
    return d.parts.size() - 1;
}

std::expected<void, std::string> connection_worker(const SharedDownloadPtr& handle, std::size_t index,
                                                   std::uint64_t worker_id) {
    SharedDownload& sd = *handle;
    // The job has counted this worker in active_connections when it started it.
    HttpClient client;  // one connection, reused between attempts and parts
    std::unique_ptr<char[]> gather_buf;  // kGatherSize bytes once needed, kept for every attempt
    int attempts = 0;
    std::optional<std::string> give_up;  // the error the worker ends with

    auto part = [&]() -> Part& { return sd.download.parts[index]; };

    while (true) {
        // ---- Attempt ----
        bool complete = false;
        std::string url;
        std::uint64_t pos = 0;
        std::optional<std::uint64_t> end, size;
        std::optional<std::string> validator;  // for If-Range: the entity tag, else the date
        bool resumable = false;
        std::filesystem::path path;
        {
            std::lock_guard lk(sd.download_mutex);
            // A part taken over by another worker meanwhile is that worker's now.
            if (part().owner != worker_id) break;
            complete = part_complete(part());
            if (!complete) {
                if (!sd.download.resumable) part().pos = part().start;
                url = sd.download.url;
                pos = part().pos;
                end = part().end;
                size = sd.download.size;
                validator = if_range_validator(sd.download);
                resumable = sd.download.resumable;
                path = part_file_path(sd.download);
                part().status_text = "Connecting...";
            }
        }

        Outcome outcome = Outcome::Complete;
        std::string error;
        if (!complete) {
            HttpRequest req = build_request(url);
            if (resumable) {
                req.set_header("Range", end ? "bytes=" + std::to_string(pos) + "-" + std::to_string(*end - 1)
                                            : "bytes=" + std::to_string(pos) + "-");
                // Only a range of the same file: a file replaced on the server since its entity
                // tag or date was seen comes back whole (200) and is never stitched to the bytes
                // already here.
                if (validator) req.set_header("If-Range", *validator);
            }
            const bool conditional = req.header("If-Range").has_value();
            int fd = -1;
            std::mutex* file_mutex = nullptr;
            std::uint64_t write_pos = pos;
            bool gather = false;        // set per piece: received bytes are gathered, not written at once
            std::size_t gathered = 0;   // bytes in gather_buf
            std::chrono::steady_clock::time_point gathered_since;
            outcome = Outcome::Failed;
            bool decided = false;  // the sink has settled the outcome (left or complete)
            bool taken = false;    // the part was taken over before the answer was accepted

            BodySink sink;
            sink.on_head = [&](const HttpResponse& head) -> std::optional<std::string> {
                if (resumable) {
                    if (head.status == 200 && conditional) {
                        if (size)
                            if (auto cl = content_length_header(head))
                                if (auto n = parse_u64(trim_sp(*cl)); n && *n != *size)
                                    return std::string("The file on the server has changed size");
                        return std::string("The file on the server has changed");
                    }
                    if (head.status != 206) return std::string("The server does not support resume");
                    // A server that ignored If-Range still names the file it sends.
                    if (validator && validator->front() == '"')
                        if (auto tag = head.header("ETag"); tag && is_strong_etag(trim_sp(*tag)) && trim_sp(*tag) != *validator)
                            return std::string("The file on the server has changed");
                    auto cr = head.header("Content-Range");
                    if (!cr) return std::string("The server sent a different part of the file than was asked for");
                    if (auto e = check_content_range(*cr, pos, size)) return e;
                } else {
                    if (head.status != 200) return "Server answered " + std::to_string(head.status);
                    if (size)
                        if (auto cl = content_length_header(head))
                            if (auto n = parse_u64(trim_sp(*cl)); n && *n != *size)
                                return std::string("The file on the server has changed size");
                }
                fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
                if (fd < 0) return system_error_text(errno);
                file_mutex = &write_mutex_for(fd);
                std::lock_guard lk(sd.download_mutex);
                if (part().owner != worker_id) {
                    taken = true;
                    return std::string("Taken over");
                }
                sd.download.status = DownloadStatus::Downloading;
                sd.download.message = "Receiving data...";
                part().status_text = "Receiving data...";
                return std::nullopt;
            };
            // Writes data at write_pos, piece by piece, and moves the part on; false when the
            // transfer is to end (the outcome is then decided or an error is set).
            auto write_out = [&](const char* data, std::size_t n, bool honour_stop) -> bool {
                while (n > 0) {
                    if (honour_stop && sd.stop_requested.load()) {
                        outcome = Outcome::Left;
                        decided = true;
                        return false;
                    }
                    std::size_t take;
                    {
                        std::lock_guard lk(sd.download_mutex);
                        if (part().owner != worker_id) {
                            outcome = Outcome::Left;
                            decided = true;
                            return false;
                        }
                        double rate = download_rate_limit(sd.download);
                        double global = static_cast<double>(global_speed_limit_kbps.load()) * 1024.0;
                        if (global > 0.0 && (rate <= 0.0 || global < rate)) rate = global;
                        take = std::min(n, piece_size(rate));
                        // Without a limit, and once the part is under way (a neighbour can no
                        // longer take it over), what arrives is gathered and written in larger
                        // pieces: far fewer writes and lock hand-overs per byte.
                        gather = rate <= 0.0 && write_pos >= part().start + kTakeOverBelow;
                        // Never past the part's end, which a split may have moved.
                        const auto& e = part().end;
                        // A whole-file answer longer than the file's known size is another file
                        // (a length in the headers was checked; a chunked body has none).
                        if (!resumable && e && n > *e - std::min(*e, write_pos)) {
                            error = "The file on the server has changed size";
                            decided = true;
                            return false;
                        }
                        if (e) take = static_cast<std::size_t>(std::min<std::uint64_t>(take, *e > write_pos ? *e - write_pos : 0));
                    }
                    if (take == 0) {
                        outcome = Outcome::Complete;
                        decided = true;
                        return false;
                    }
                    {
                        std::lock_guard wl(*file_mutex);
                        for (std::size_t off = 0; off < take;) {
                            ssize_t w = ::pwrite(fd, data + off, take - off, static_cast<off_t>(write_pos + off));
                            if (w < 0) {
                                if (errno == EINTR) continue;
                                error = "Cannot write the file: " + system_error_text(errno);
                                decided = true;
                                return false;
                            }
                            off += static_cast<std::size_t>(w);
                        }
                    }
                    bool done;
                    {
                        std::lock_guard lk(sd.download_mutex);
                        if (part().owner != worker_id) {
                            outcome = Outcome::Left;
                            decided = true;
                            return false;
                        }
                        part().pos = write_pos + take;
                        done = part_complete(part());
                    }
                    record_changed();
                    write_pos += take;
                    data += take;
                    n -= take;
                    account_chunk(handle, take);
                    if (done) {
                        outcome = Outcome::Complete;
                        decided = true;
                        return false;  // the rest of the body is not read
                    }
                }
                return true;
            };
            // Received bytes waiting to be written. They count as received only once written,
            // so leaving without writing them just means they arrive again on the next attempt.
            auto flush = [&](bool honour_stop) -> bool {
                std::size_t n = std::exchange(gathered, 0);
                return n == 0 || write_out(gather_buf.get(), n, honour_stop);
            };
            auto flush_if_stale = [&]() -> bool {
                if (gathered == 0 || std::chrono::steady_clock::now() - gathered_since < kGatherFor) return true;
                return flush(true);
            };
            sink.on_data = [&](const char* data, std::size_t n) -> bool {
                if (sd.stop_requested.load()) {
                    if (flush(false)) outcome = Outcome::Left;  // what has arrived is kept
                    decided = true;
                    return false;
                }
                // Unlimited, a piece of half the gathering size or more is written as it came,
                // without the copy (the transfer hands over up to kBufferSize at a time).
                if (!gather || (gathered == 0 && n >= kGatherSize / 2)) return flush(true) && write_out(data, n, true);
                if (!gather_buf) gather_buf = std::make_unique_for_overwrite<char[]>(kGatherSize);
                while (n > 0) {
                    if (gathered == 0) gathered_since = std::chrono::steady_clock::now();
                    std::size_t take = std::min(n, kGatherSize - gathered);
                    std::memcpy(gather_buf.get() + gathered, data, take);
                    gathered += take;
                    data += take;
                    n -= take;
                    if (gathered == kGatherSize && !flush(true)) return false;
                }
                return flush_if_stale();
            };
            // Polled while waiting for data: a slow connection still writes what it has.
            sink.should_abort = [&] { return sd.stop_requested.load() || !flush_if_stale(); };

            auto result = client.stream(req, sink);
            // Whatever ended the transfer, the bytes that arrived are sound: write them, unless
            // the sink has already settled how the attempt ends.
            if (!decided && error.empty()) flush(false);
            if (fd >= 0) ::close(fd);
            if (taken) {
                outcome = Outcome::Left;
            } else if (!result) {
                error = result.error();
                outcome = Outcome::Failed;
            } else if (!error.empty()) {
                outcome = Outcome::Failed;
            } else if (decided) {
                // outcome set by the sink
            } else if (*result == StreamEnd::Stopped) {
                outcome = Outcome::Left;  // a stop request ended the wait for data
            } else {
                // The body has ended.
                std::lock_guard lk(sd.download_mutex);
                if (part().owner != worker_id) {
                    outcome = Outcome::Left;
                } else if (!part().end && *result == StreamEnd::Finished) {
                    // Without a known size the end of the body is the end of the file, unless
                    // the server announced more than it sent (StreamEnd::Cut).
                    part().end = part().pos;
                    sd.download.size = part().pos;
                    outcome = Outcome::Complete;
                } else if (part_complete(part())) {
                    outcome = Outcome::Complete;
                } else {
                    error = "Connection has been closed by the server.";
                    outcome = Outcome::Failed;
                }
            }
        }

        if (outcome == Outcome::Left) break;

        if (outcome == Outcome::Failed) {
            // ---- Failure ----
            if (attempts + 1 <= kMaxRetries && !sd.stop_requested.load()) {
                ++attempts;
                {
                    std::lock_guard lk(sd.download_mutex);
                    if (part().owner != worker_id) break;  // taken over: the new owner goes on
                    part().status_text = "Connection failed, restarting...";
                }
                record_changed();
                auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_retry_pause_ms.load());
                bool stopped = false;
                while (std::chrono::steady_clock::now() < until) {
                    if (sd.stop_requested.load()) {
                        stopped = true;
                        break;
                    }
                    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                        until - std::chrono::steady_clock::now(), std::chrono::milliseconds(100)));
                }
                if (stopped || sd.stop_requested.load()) break;
                continue;
            }
            {
                std::lock_guard lk(sd.download_mutex);
                if (part().owner != worker_id) break;
                part().status_text = error;
            }
            give_up = error;
            break;
        }

        // ---- More work ----
        std::lock_guard lk(sd.download_mutex);
        Download& d = sd.download;
        if (sd.stop_requested.load() || part().owner != worker_id) break;
        part().status_text = "Complete";
        if (auto next = take_more_work(d, index, worker_id)) {
            index = *next;
            attempts = 0;
            continue;
        }
        break;
    }

    // ---- End ----
    std::expected<void, std::string> result;
    {
        std::lock_guard lk(sd.download_mutex);
        sd.download.active_connections -= 1;
        if (give_up) {
            const bool held = part().owner == worker_id;
            if (held) part().owner = 0;
            if (sd.download.active_connections > 0) {
                if (held) part().status_text = "Connection closed: " + *give_up;
            } else {
                result = std::unexpected(*give_up);
            }
        }
    }
    record_changed();
    return result;
}

}  // namespace ostrel
