// fetch_with_retries (see media_fetch.h).
#include "media/media_fetch.h"

#include <atomic>
#include <thread>

#include "engine/token_bucket.h"
#include "net/request.h"
#include "net/transfer.h"

namespace ostrel {

namespace {

std::atomic<long long> g_wait1_ms{500};
std::atomic<long long> g_wait2_ms{1000};

struct Attempt {
    std::expected<std::string, std::string> result;
    bool retry = true;
};

Attempt fetch_once(HttpClient& client, const std::string& url, std::size_t cap) {
    std::string body;
    bool too_large = false;
    BodySink sink;
    sink.on_head = [&](const HttpResponse& head) -> std::optional<std::string> {
        if (auto len = head.header("Content-Length")) {
            std::uint64_t n = 0;
            try {
                n = std::stoull(*len);
            } catch (...) {
                n = 0;
            }
            if (n > cap) {
                too_large = true;
                return body_too_large_text(cap);
            }
            body.reserve(static_cast<std::size_t>(n));
        }
        return std::nullopt;
    };
    sink.on_data = [&](const char* data, std::size_t n) {
        if (n > cap - body.size()) {
            too_large = true;
            return false;
        }
        body.append(data, n);
        return true;
    };
    auto r = client.stream(build_request(url), sink);
    if (too_large) return {std::unexpected(body_too_large_text(cap)), false};
    if (!r) return {std::unexpected(r.error()), true};
    return {std::move(body), false};
}

}  // namespace

std::string body_too_large_text(std::size_t cap) {
    return "The answer is larger than " + std::to_string(cap) + " bytes";
}

void set_fetch_retry_waits_for_tests(std::chrono::milliseconds first, std::chrono::milliseconds second) {
    g_wait1_ms = first.count();
    g_wait2_ms = second.count();
}

std::expected<std::string, std::string> fetch_with_retries(const std::string& url, std::size_t cap) {
    HttpClient client;
    std::string last_error;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt == 1) std::this_thread::sleep_for(std::chrono::milliseconds(g_wait1_ms.load()));
        if (attempt == 2) std::this_thread::sleep_for(std::chrono::milliseconds(g_wait2_ms.load()));
        Attempt a = fetch_once(client, url, cap);
        if (a.result) {
            throttle_global(a.result->size());
            return std::move(*a.result);
        }
        last_error = std::move(a.result.error());
        if (!a.retry) break;
    }
    return std::unexpected(last_error);
}

}  // namespace ostrel
