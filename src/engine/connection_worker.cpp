// The connection worker: ranged requests, writes at the part's position, retries, more work.
//
// A Worker runs the part it owns from attempt to attempt; each request is one Attempt, whose
// members are the steps of that request: checking the answer, accepting it, writing what arrives
// (gathered or as it comes), and settling how the attempt ended. Every step that touches the
// record asks holds_part() under the lock first: a part taken over by another worker is that
// worker's, and nothing of this one reaches it any more.
#include "engine/connection_worker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/finish.h"
#include "engine/partial_file.h"
#include "files/disk.h"
#include "engine/token_bucket.h"
#include "model/rules.h"
#include "net/content_range.h"
#include "net/probe.h"
#include "net/request.h"
#include "net/transfer.h"
#include "util/utf8.h"

namespace ostrel {

namespace {

std::atomic<long> g_retry_pause_ms{2000};
constexpr int kMaxRetries = 5;
constexpr std::uint64_t kTakeOverBelow = 50;          // a neighbour with fewer bytes is taken over
constexpr std::uint64_t kMinSplitRemaining = 524288;  // split only parts with at least 512 KiB left

// Without a speed limit, received bytes are gathered up to this size before they are written, and
// written once they have waited this long (see the header for when that is looked at).
constexpr std::size_t kGatherSize = 256 * 1024;
constexpr auto kGatherFor = std::chrono::milliseconds(100);

// Written bytes are handed to the disk's write-back in runs of this size as they are written, so
// that the one sync of the finish step finds little left to write.
constexpr std::uint64_t kWriteBackRun = 8u << 20;

// Size of the pieces a received buffer is written and charged in. Without a limit a buffer is one
// piece; under a limit pieces are small enough (a tenth of a second's worth, and at most 64 KiB)
// that the rate holds smoothly even at a few KiB per second.
constexpr std::size_t kLargestPieceUnderALimit = 64 * 1024;
std::size_t piece_size(double rate) {
    if (rate <= 0.0) return kGatherSize;
    return std::clamp<std::size_t>(static_cast<std::size_t>(rate / 10.0), 512, kLargestPieceUnderALimit);
}

// Two Last-Modified values name the same time: the same text, or the same moment when both read
// (in any of the date forms HTTP allows, which need not be the same for both).
bool same_date(std::string_view a, std::string_view b) {
    a = trim_ascii_blanks(a, kSpaceAndTab);
    b = trim_ascii_blanks(b, kSpaceAndTab);
    if (a == b) return true;
    const auto ta = parse_http_date(a), tb = parse_http_date(b);
    return ta && tb && *ta == *tb;
}

// How an attempt ended.
enum class AttemptEnd {
    WorkerLeaves,  // a stop was asked for, or another worker took the part: end without an error
    PartComplete,  // every byte of the part is in the file: look for more work
    Failed,        // an error: retry, or give up
};

// Whether writing the bytes received so far gives way to a stop request.
enum class OnStop { Leave, WriteFirst };

// Writes to one file are serialised by the file system (the inode's write lock), and writers
// that find it taken spin in the kernel. Taking a mutex of our own first lets them sleep
// instead: same order of writes, far less CPU. Files are told apart by device and inode.
std::mutex& write_mutex_for(int fd) {
    static std::mutex mutexes[64];
    struct stat st {};
    if (::fstat(fd, &st) != 0) return mutexes[0];
    std::size_t h = std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(st.st_ino) * 31u + st.st_dev);
    return mutexes[h % 64];
}

constexpr char kFileChanged[] = "The file on the server has changed";
constexpr char kFileChangedSize[] = "The file on the server has changed size";
constexpr char kWrongPart[] = "The server sent a different part of the file than was asked for";
constexpr char kNoPartNamed[] = "The server did not say which part of the file it sent";

class Worker;

// One request of the worker's current part, from the request to the end of its body.
class Attempt {
public:
    explicit Attempt(Worker& w) : w_(w) {}
    // Copies what the request needs under the lock; false when the part is complete already
    // (nothing to ask for).
    bool prepare();
    AttemptEnd run();
    const std::string& error() const { return error_; }

private:
    std::optional<std::string> check_answer(const HttpResponse& head) const;
    std::optional<std::string> accept_answer(const HttpResponse& head);
    bool write_received(const char* data, std::size_t n, OnStop on_stop);
    bool write_gathered(OnStop on_stop);
    bool write_gathered_if_waiting_long();
    bool receive(const char* data, std::size_t n);
    AttemptEnd settle(const std::expected<StreamEnd, std::string>& result);
    void settle_now(AttemptEnd end) { settled_ = end; }
    void fail_now(std::string error) {
        error_ = std::move(error);
        settled_ = AttemptEnd::Failed;
    }

    Worker& w_;
    // Copied under the lock when the attempt begins.
    std::string url_;
    std::uint64_t pos_ = 0;
    std::optional<std::uint64_t> end_, size_;
    std::optional<std::string> etag_, date_;  // the saved validators of the file
    std::optional<std::string> if_range_;     // the entity tag, else the date
    bool resumable_ = false;

    std::uint64_t write_pos_ = 0;
    std::uint64_t write_back_from_ = 0;  // written bytes from here on are not yet handed to write-back
    bool gather_ = false;                // set per piece: received bytes are gathered, not written at once
    std::size_t gathered_ = 0;           // bytes in the worker's gather buffer
    std::chrono::steady_clock::time_point gathered_since_;
    std::mutex* file_mutex_ = nullptr;   // set once the answer is accepted
    std::optional<AttemptEnd> settled_;  // set by a step that has decided how the attempt ends
    bool lost_before_answer_ = false;    // the part was taken over before the answer was accepted
    std::string error_;
};

class Worker {
public:
    Worker(const SharedDownloadPtr& handle, std::size_t index, std::uint64_t worker_id, int fd)
        : handle_(handle), sd_(*handle), index_(index), worker_id_(worker_id), fd_(fd) {}

    std::expected<void, std::string> run();

private:
    friend class Attempt;

    // The current part; only with the download locked.
    Part& part() { return sd_.download.parts[index_]; }
    // The ownership check: true while this worker still holds its part. Only with the lock.
    bool holds_part() { return part().owner == worker_id_; }
    // The pause before a retry; false when a stop request or a take-over ends the worker.
    bool pause_before_retry();
    // A failed attempt: true to try again, false to end (give_up_ set when it is a give-up).
    bool after_failure(const std::string& error);
    // A complete part: true when the worker has taken more work.
    bool take_more();
    // The attempts, parts and more work, until the worker has nothing left to do.
    void work();
    std::expected<void, std::string> end();

    const SharedDownloadPtr& handle_;
    SharedDownload& sd_;
    std::size_t index_;
    const std::uint64_t worker_id_;
    const int fd_;                        // the partial file the job locked: every write of the download goes to it
    HttpClient client_;                   // one connection, reused between attempts and parts
    std::unique_ptr<char[]> gather_buf_;  // kGatherSize bytes once needed, kept for every attempt
    int attempts_ = 0;
    std::optional<std::string> give_up_;  // the error the worker ends with
    bool abnormal_ = false;               // give_up_ is an exception that ended the work
};

bool Attempt::prepare() {
    std::lock_guard lk(w_.sd_.download_mutex);
    const Download& d = w_.sd_.download;
    Part& p = w_.part();
    if (part_complete(p)) return false;
    if (!d.resumable) p.pos = p.start;
    url_ = d.url;
    pos_ = write_pos_ = write_back_from_ = p.pos;
    end_ = p.end;
    size_ = d.size;
    etag_ = d.etag;
    date_ = d.server_date;
    if_range_ = if_range_validator(d);
    resumable_ = d.resumable;
    p.status_text = "Connecting...";
    return true;
}

// Whether the answer is the file asked for: an error text when it is not.
std::optional<std::string> Attempt::check_answer(const HttpResponse& head) const {
    auto length_differs = [&] {
        if (!size_) return false;
        auto cl = content_length_header(head);
        if (!cl) return false;
        auto n = parse_content_length(*cl);
        return n && *n != *size_;
    };
    if (!resumable_) {
        if (head.status != 200) return "Server answered " + std::to_string(head.status);
        if (length_differs()) return kFileChangedSize;
        return std::nullopt;
    }
    if (head.status == 200 && if_range_) return length_differs() ? kFileChangedSize : kFileChanged;
    if (head.status != 206) return std::string("The server does not support resume");
    // Every ranged answer names the version it comes from, even from a server that ignores
    // If-Range: another entity tag (weakly compared) or another date is another file.
    if (etag_)
        if (auto tag = head.header("ETag"); tag && is_entity_tag(trim_ascii_blanks(*tag, kSpaceAndTab)) &&
                                            !etags_match_weakly(trim_ascii_blanks(*tag, kSpaceAndTab), *etag_))
            return kFileChanged;
    if (date_)
        if (auto date = head.header("Last-Modified"); date && !same_date(*date, *date_)) return kFileChanged;
    auto cr = head.header("Content-Range");
    if (!cr) return kNoPartNamed;
    return check_content_range(*cr, pos_, size_);
}

std::optional<std::string> Attempt::accept_answer(const HttpResponse& head) {
    if (auto refused = check_answer(head)) return refused;
    file_mutex_ = &write_mutex_for(w_.fd_);
    {
        std::lock_guard lk(w_.sd_.download_mutex);
        if (!w_.holds_part()) {
            lost_before_answer_ = true;
            return std::string("Taken over");
        }
        w_.sd_.download.status = DownloadStatus::Downloading;
        w_.sd_.download.message = "Receiving data...";
        w_.part().status_text = "Receiving data...";
    }
    // A whole file sent again from its first byte, of a length not known before: what an earlier
    // answer left past its end must not stay behind the new bytes.
    if (!resumable_ && !end_ && ::ftruncate(w_.fd_, static_cast<off_t>(pos_)) != 0)
        return "Cannot write the file: " + system_error_text(errno);
    return std::nullopt;
}

// Writes data at write_pos_, piece by piece, and moves the part on; false when the transfer is to
// end (the attempt is then settled).
bool Attempt::write_received(const char* data, std::size_t n, OnStop on_stop) {
    SharedDownload& sd = w_.sd_;
    while (n > 0) {
        if (on_stop == OnStop::Leave && sd.stop_requested.load()) {
            settle_now(AttemptEnd::WorkerLeaves);
            return false;
        }
        std::size_t take;
        {
            std::lock_guard lk(sd.download_mutex);
            if (!w_.holds_part()) {
                settle_now(AttemptEnd::WorkerLeaves);
                return false;
            }
            double rate = download_rate_limit(sd.download);
            double global = static_cast<double>(global_speed_limit_kbps.load()) * 1024.0;
            if (global > 0.0 && (rate <= 0.0 || global < rate)) rate = global;
            take = std::min(n, piece_size(rate));
            // Without a limit, and once the part is under way (a neighbour can no longer take it
            // over), what arrives is gathered and written in larger pieces: far fewer writes and
            // lock hand-overs per byte.
            gather_ = rate <= 0.0 && write_pos_ >= w_.part().start + kTakeOverBelow;
            // Never past the part's end, which a split may have moved.
            const auto& e = w_.part().end;
            // A whole-file answer longer than the file's known size is another file (a length in
            // the headers was checked; a chunked body has none).
            if (!resumable_ && e && n > *e - std::min(*e, write_pos_)) {
                fail_now(kFileChangedSize);
                return false;
            }
            if (e)
                take = static_cast<std::size_t>(std::min<std::uint64_t>(take, *e > write_pos_ ? *e - write_pos_ : 0));
        }
        if (take == 0) {
            settle_now(AttemptEnd::PartComplete);
            return false;
        }
        {
            std::lock_guard wl(*file_mutex_);
            for (std::size_t off = 0; off < take;) {
                ssize_t written = ::pwrite(w_.fd_, data + off, take - off, static_cast<off_t>(write_pos_ + off));
                if (written < 0) {
                    if (errno == EINTR) continue;
                    fail_now("Cannot write the file: " + system_error_text(errno));
                    return false;
                }
                off += static_cast<std::size_t>(written);
            }
        }
        bool done;
        {
            std::lock_guard lk(sd.download_mutex);
            if (!w_.holds_part()) {
                settle_now(AttemptEnd::WorkerLeaves);
                return false;
            }
            w_.part().pos = write_pos_ + take;
            done = part_complete(w_.part());
        }
        record_changed();
        write_pos_ += take;
        data += take;
        n -= take;
        if (write_pos_ - write_back_from_ >= kWriteBackRun || done) {
            // Starts the disk's write-back of what is written and does not wait for it.
            (void)::sync_file_range(w_.fd_, static_cast<off_t>(write_back_from_),
                                    static_cast<off_t>(write_pos_ - write_back_from_), SYNC_FILE_RANGE_WRITE);
            write_back_from_ = write_pos_;
        }
        account_chunk(w_.handle_, take);
        if (done) {
            settle_now(AttemptEnd::PartComplete);
            return false;  // the rest of the body is not read
        }
    }
    return true;
}

// Received bytes waiting to be written. They count as received only once written, so leaving
// without writing them just means they arrive again on the next attempt.
bool Attempt::write_gathered(OnStop on_stop) {
    std::size_t n = std::exchange(gathered_, 0);
    return n == 0 || write_received(w_.gather_buf_.get(), n, on_stop);
}

bool Attempt::write_gathered_if_waiting_long() {
    if (gathered_ == 0 || std::chrono::steady_clock::now() - gathered_since_ < kGatherFor) return true;
    return write_gathered(OnStop::Leave);
}

bool Attempt::receive(const char* data, std::size_t n) {
    if (w_.sd_.stop_requested.load()) {
        // What has arrived is kept.
        if (write_gathered(OnStop::WriteFirst)) settle_now(AttemptEnd::WorkerLeaves);
        return false;
    }
    // Unlimited, a piece of half the gathering size or more is written as it came, without the
    // copy (the transfer hands over up to its buffer's size at a time).
    if (!gather_ || (gathered_ == 0 && n >= kGatherSize / 2))
        return write_gathered(OnStop::Leave) && write_received(data, n, OnStop::Leave);
    if (!w_.gather_buf_) w_.gather_buf_ = std::make_unique_for_overwrite<char[]>(kGatherSize);
    while (n > 0) {
        if (gathered_ == 0) gathered_since_ = std::chrono::steady_clock::now();
        std::size_t take = std::min(n, kGatherSize - gathered_);
        std::memcpy(w_.gather_buf_.get() + gathered_, data, take);
        gathered_ += take;
        data += take;
        n -= take;
        if (gathered_ == kGatherSize && !write_gathered(OnStop::Leave)) return false;
    }
    return write_gathered_if_waiting_long();
}

AttemptEnd Attempt::run() {
    HttpRequest req = build_request(url_);
    if (resumable_) {
        req.set_header("Range", end_ ? "bytes=" + std::to_string(pos_) + "-" + std::to_string(*end_ - 1)
                                     : "bytes=" + std::to_string(pos_) + "-");
        // Only a range of the same file: a file replaced on the server since its entity tag or
        // date was seen comes back whole (200) and is never stitched to the bytes already here.
        if (if_range_) req.set_header("If-Range", *if_range_);
    }
    BodySink sink;
    sink.on_head = [this](const HttpResponse& head) { return accept_answer(head); };
    sink.on_data = [this](const char* data, std::size_t n) { return receive(data, n); };
    // Polled while waiting for data: a slow connection still writes what it has.
    sink.should_abort = [this] { return w_.sd_.stop_requested.load() || !write_gathered_if_waiting_long(); };
    auto result = w_.client_.stream(req, sink);
    // Whatever ended the transfer, the bytes that arrived are sound: write them, unless a step has
    // already settled how the attempt ends.
    if (!settled_ && error_.empty() && file_mutex_) write_gathered(OnStop::WriteFirst);
    return settle(result);
}

AttemptEnd Attempt::settle(const std::expected<StreamEnd, std::string>& result) {
    if (lost_before_answer_) return AttemptEnd::WorkerLeaves;
    if (!result) {
        error_ = result.error();
        return AttemptEnd::Failed;
    }
    if (!error_.empty()) return AttemptEnd::Failed;
    if (settled_) return *settled_;
    if (*result == StreamEnd::Stopped) return AttemptEnd::WorkerLeaves;  // a stop request ended the wait
    // The body has ended.
    std::lock_guard lk(w_.sd_.download_mutex);
    if (!w_.holds_part()) return AttemptEnd::WorkerLeaves;
    Part& p = w_.part();
    if (!p.end && *result == StreamEnd::Finished) {
        // Without a known size the end of the body is the end of the file, unless the server
        // announced more than it sent (StreamEnd::Cut).
        p.end = p.pos;
        w_.sd_.download.size = p.pos;
        return AttemptEnd::PartComplete;
    }
    if (part_complete(p)) return AttemptEnd::PartComplete;
    error_ = "Connection has been closed by the server.";
    return AttemptEnd::Failed;
}

bool Worker::pause_before_retry() {
    {
        std::lock_guard lk(sd_.download_mutex);
        if (!holds_part()) return false;  // taken over: the new owner goes on
        part().status_text = "Connection failed, restarting...";
    }
    record_changed();
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_retry_pause_ms.load());
    while (std::chrono::steady_clock::now() < until) {
        if (sd_.stop_requested.load()) return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            until - std::chrono::steady_clock::now(), std::chrono::milliseconds(100)));
    }
    return !sd_.stop_requested.load();
}

bool Worker::after_failure(const std::string& error) {
    if (attempts_ + 1 <= kMaxRetries && !sd_.stop_requested.load()) {
        ++attempts_;
        return pause_before_retry();
    }
    std::lock_guard lk(sd_.download_mutex);
    if (!holds_part()) return false;
    part().status_text = error;
    give_up_ = error;
    return false;
}

bool Worker::take_more() {
    std::lock_guard lk(sd_.download_mutex);
    if (sd_.stop_requested.load() || !holds_part()) return false;
    part().status_text = "Complete";
    auto next = take_more_work(sd_.download, index_, worker_id_);
    if (!next) return false;
    index_ = *next;
    attempts_ = 0;
    return true;
}

std::expected<void, std::string> Worker::end() {
    std::expected<void, std::string> result;
    {
        std::lock_guard lk(sd_.download_mutex);
        sd_.download.active_connections -= 1;
        if (give_up_) {
            const bool held = holds_part();
            if (held) part().owner = 0;
            if (abnormal_) {
                // Whatever broke the work may break it again: the download ends in Error even
                // while other connections run (they may still take the part and finish it).
                if (held) part().status_text = *give_up_;
                result = std::unexpected(*give_up_);
            } else if (sd_.download.active_connections > 0) {
                if (held) part().status_text = "Connection closed: " + *give_up_;
            } else {
                result = std::unexpected(*give_up_);
            }
        }
    }
    // Only a notice: the outcome is settled, and a failing notice must not undo the count above.
    try {
        record_changed();
    } catch (...) {
    }
    return result;
}

std::expected<void, std::string> Worker::run() {
    // The job has counted this worker in active_connections when it started it. A worker that
    // ends abnormally fails like a connection that gives up: its part is let go and the count
    // drops, so nothing waits for a worker that is gone.
    try {
        work();
    } catch (...) {
        give_up_ = unexpected_failure_text(std::current_exception());
        abnormal_ = true;
    }
    return end();
}

void Worker::work() {
    while (true) {
        {
            // A part taken over by another worker meanwhile is that worker's now.
            std::lock_guard lk(sd_.download_mutex);
            if (!holds_part()) break;
        }
        Attempt attempt(*this);
        const AttemptEnd ended = attempt.prepare() ? attempt.run() : AttemptEnd::PartComplete;
        if (ended == AttemptEnd::WorkerLeaves) break;
        if (ended == AttemptEnd::Failed) {
            if (after_failure(attempt.error())) continue;
            break;
        }
        if (!take_more()) break;
    }
}

}  // namespace

std::string unexpected_failure_text(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return std::string("Unexpected failure: ") + e.what();
    } catch (...) {
        return "Unexpected failure: unknown error";
    }
}

void set_retry_pause_for_tests(std::chrono::milliseconds pause) { g_retry_pause_ms = pause.count(); }

std::optional<std::string> check_content_range(std::string_view value, std::uint64_t pos,
                                               std::optional<std::uint64_t> total) {
    if (!names_a_range(value)) return kNoPartNamed;
    const auto range = read_content_range(value);
    if (!range || !range->span || range->span->first != pos) return kWrongPart;
    // An unknown total ("/*") says nothing against the size.
    if (range->total && total && *range->total != *total) return kFileChangedSize;
    return std::nullopt;
}

std::optional<std::string> if_range_validator(const Download& d) {
    if (d.etag && is_strong_etag(*d.etag)) return *d.etag;
    if (!d.server_date) return std::nullopt;
    std::string_view date = trim_ascii_blanks(*d.server_date, kSpaceAndTab);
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
                                                   std::uint64_t worker_id, int file_fd) {
    return Worker(handle, index, worker_id, file_fd).run();
}

}  // namespace ostrel
