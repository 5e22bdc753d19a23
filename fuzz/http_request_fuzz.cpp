// Fuzzes the bridge's incremental request reader: the bytes are fed whole, and again in pieces
// cut where the input says; both readings must agree. The reader never keeps more than its byte
// cap, a body never exceeds its limit and a head never its cap.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/http_request_reader.h"

namespace {

constexpr std::size_t kLimit = 1024;

struct Reading {
    ostrel::ReadState state;
    int status;
    std::string body;
};

void check_bounds(const ostrel::HttpRequestReader& r) {
    if (r.bytes_kept() > r.byte_cap()) __builtin_trap();
    if (r.body().size() > kLimit) __builtin_trap();
    if (r.head_complete() && r.head().length > ostrel::kMaxHeadBytes) __builtin_trap();
}

// Feeds `bytes` in pieces of the lengths `cuts` gives (cycled); one piece when it is empty.
Reading read_in_pieces(std::string_view bytes, std::string_view cuts) {
    ostrel::HttpRequestReader r(kLimit);
    std::size_t i = 0;
    while (!bytes.empty()) {
        std::size_t n = bytes.size();
        if (!cuts.empty()) n = std::min<std::size_t>(n, 1 + static_cast<unsigned char>(cuts[i++ % cuts.size()]));
        r.feed(bytes.substr(0, n));
        check_bounds(r);
        bytes.remove_prefix(n);
    }
    return {r.state(), r.status(), r.state() == ostrel::ReadState::Complete ? r.body() : std::string()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view all(reinterpret_cast<const char*>(data), size);
    // The first byte says how many of the following bytes give the piece lengths.
    std::string_view cuts;
    if (!all.empty()) {
        const std::size_t n = std::min<std::size_t>(static_cast<unsigned char>(all[0]) % 8, all.size() - 1);
        cuts = all.substr(1, n);
        all.remove_prefix(1 + n);
    }
    const Reading whole = read_in_pieces(all, {});
    const Reading pieces = read_in_pieces(all, cuts);
    if (whole.state != pieces.state || whole.status != pieces.status || whole.body != pieces.body) __builtin_trap();
    return 0;
}
