// fetch_with_retries and fetch_segment (see media_fetch.h).
#include "media/media_fetch.h"

#include <unistd.h>

#include <cerrno>

#include "files/disk.h"
#include "engine/token_bucket.h"
#include "net/content_range.h"
#include "net/request.h"
#include "net/transfer.h"

namespace ostrel {

namespace {

std::atomic<long long> g_first_retry_wait_ms{500};
std::atomic<long long> g_second_retry_wait_ms{1000};

constexpr std::size_t kCopyPiece = 1u << 20;

bool write_fd(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t r = ::write(fd, p, n);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// Where one attempt puts the body: memory first, a file of the job's own (beside the partial
// file, see side_file.h) once it outgrows the memory limit.
struct BodyStore {
    std::string spill_beside;  // empty: memory only
    std::string memory;
    SideFile file;
    std::uint64_t size = 0;
    std::optional<std::string> write_error;

    void reset() {
        memory.clear();
        size = 0;
        if (file.open() && !file.clear()) file = SideFile();
    }
    bool append(const char* data, std::size_t n) {
        if (!file.open() && !spill_beside.empty() && memory.size() + n > kBodyMemoryLimit) {
            auto made = SideFile::make(spill_beside);
            if (!made) {
                write_error = "Cannot write the file: " + made.error();
                return false;
            }
            file = std::move(*made);
            if (!write_fd(file.fd(), memory.data(), memory.size())) {
                write_error = "Cannot write the file: " + system_error_text(errno);
                return false;
            }
            std::string().swap(memory);
        }
        if (file.open()) {
            if (!write_fd(file.fd(), data, n)) {
                write_error = "Cannot write the file: " + system_error_text(errno);
                return false;
            }
        } else {
            memory.append(data, n);
        }
        size += n;
        return true;
    }
};

struct Attempt {
    std::optional<std::string> error;  // none: the body is complete
    bool retry = true;
};

Attempt fetch_once(HttpClient& client, const std::string& url, std::size_t cap, BodyStore& store,
                   const std::atomic<bool>* stop) {
    store.reset();
    bool too_large = false;
    std::optional<std::uint64_t> announced;
    BodySink sink;
    sink.on_head = [&](const HttpResponse& head) -> std::optional<std::string> {
        auto whole = whole_body_length(head);
        if (!whole) return whole.error();
        if (*whole && **whole > cap) {
            too_large = true;
            return body_too_large_text(cap);
        }
        // Only remembered to tell a cut body: nothing is set aside for a promise.
        announced = *whole;
        return std::nullopt;
    };
    sink.on_data = [&](const char* data, std::size_t n) {
        if (n > cap - store.size) {
            too_large = true;
            return false;
        }
        return store.append(data, n);
    };
    sink.should_abort = [stop] { return stop && stop->load(); };
    auto r = client.stream(build_request(url), sink);
    if (too_large) return {body_too_large_text(cap), false};
    if (store.write_error) return {*store.write_error, false};
    // Ended by a stop (a body that arrived whole before it is still taken).
    if (stop && stop->load() && (!r || *r != StreamEnd::Finished)) return {std::string(kFetchStoppedText), false};
    if (!r) return {r.error(), true};
    // A body that stops short of its length is never a whole one.
    if (*r != StreamEnd::Finished || (announced && store.size != *announced)) return {std::string(kCutBodyText), true};
    return {};
}

std::expected<SegmentBody, std::string> fetch_body(const std::string& url, std::size_t cap,
                                                   const std::string& spill_beside, const std::atomic<bool>* stop) {
    HttpClient client;
    BodyStore store;
    store.spill_beside = spill_beside;
    std::string last_error = kFetchStoppedText;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (stop && stop->load()) break;
        if (attempt > 0) {
            // The wait before another attempt gives way to a stop: the job ends at once with
            // the last error, which the finish step reports as Stopped.
            const long long ms = attempt == 1 ? g_first_retry_wait_ms.load() : g_second_retry_wait_ms.load();
            sleep_off_debt(static_cast<double>(ms) / 1000.0, stop);
            if (stop && stop->load()) break;
        }
        Attempt a = fetch_once(client, url, cap, store, stop);
        if (!a.error) {
            throttle_global(store.size, stop);
            SegmentBody body;
            if (store.file.open()) {
                body.adopt_file(std::move(store.file), store.size);
            } else {
                // A body grown piece by piece may hold twice its length: give the spare back
                // before the caller starts building on it.
                if (store.memory.capacity() > store.memory.size() + store.memory.size() / 4)
                    store.memory.shrink_to_fit();
                body.bytes() = std::move(store.memory);
            }
            return body;
        }
        last_error = std::move(*a.error);
        if (!a.retry) break;
    }
    return std::unexpected(last_error);
}

}  // namespace

SegmentBody::SegmentBody(SegmentBody&& o) noexcept { *this = std::move(o); }

SegmentBody& SegmentBody::operator=(SegmentBody&& o) noexcept {
    if (this != &o) {
        bytes_ = std::move(o.bytes_);
        file_ = std::move(o.file_);
        file_size_ = o.file_size_;
        o.file_size_ = 0;
    }
    return *this;
}

SegmentBody::~SegmentBody() = default;

void SegmentBody::adopt_file(SideFile file, std::uint64_t size) {
    std::string().swap(bytes_);
    file_ = std::move(file);
    file_size_ = size;
}

std::expected<void, std::string> SegmentBody::write_to(BufferedWriter& out) const {
    if (!in_file()) {
        if (auto w = out.write(bytes_); !w) return w;
        return out.flush();
    }
    std::string piece(kCopyPiece, '\0');
    std::uint64_t at = 0;
    while (at < file_size_) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(file_size_ - at, piece.size()));
        ssize_t r = ::pread(file_.fd(), piece.data(), want, static_cast<off_t>(at));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return std::unexpected(system_error_text(errno));
        if (r == 0) return std::unexpected(system_error_text(EIO));  // the file was shortened
        at += static_cast<std::uint64_t>(r);
        if (auto w = out.write(std::string_view(piece.data(), static_cast<std::size_t>(r))); !w) return w;
    }
    return out.flush();
}

std::expected<std::optional<std::uint64_t>, std::string> whole_body_length(const HttpResponse& head) {
    const auto refused = [&] { return std::unexpected("Server answered " + std::to_string(head.status)); };
    std::optional<std::uint64_t> length;
    if (auto cl = content_length_header(head)) {
        length = parse_content_length(*cl);
        if (!length) return std::unexpected(std::string(kInvalidLengthText));
    }
    if (head.status != 200 && head.status != 206) return refused();
    // A 206 is whole only when its range is all of the body, and its lengths agree. A 200 that
    // names a range is held to the same rule: a server that labels part of a body 200 has still
    // sent only that part.
    auto cr = head.header("Content-Range");
    if (!cr) {
        if (head.status == 200) return length;
        return refused();
    }
    // The whole body: FIRST-LAST/TOTAL with 0 and TOTAL - 1 ("/*" is no whole body).
    const auto range = read_content_range(*cr);
    if (!range || !range->span || !range->total || range->span->first != 0 || *range->total == 0 ||
        range->span->last != *range->total - 1)
        return refused();
    if (length && *length != *range->total) return refused();
    return *range->total;
}

std::string body_too_large_text(std::size_t cap) {
    return "The answer is larger than " + std::to_string(cap) + " bytes";
}

void set_fetch_retry_waits_for_tests(std::chrono::milliseconds first, std::chrono::milliseconds second) {
    g_first_retry_wait_ms = first.count();
    g_second_retry_wait_ms = second.count();
}

std::expected<std::string, std::string> fetch_with_retries(const std::string& url, std::size_t cap,
                                                           const std::atomic<bool>* stop) {
    auto body = fetch_body(url, cap, std::string(), stop);
    if (!body) return std::unexpected(body.error());
    return std::move(body->bytes());
}

std::expected<SegmentBody, std::string> fetch_segment(const std::string& url, std::size_t cap,
                                                      const std::string& spill_beside, const std::atomic<bool>* stop) {
    return fetch_body(url, cap, spill_beside, stop);
}

}  // namespace ostrel
