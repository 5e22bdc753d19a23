// Fuzzes the bridge's incremental request reader: the bytes are read whole, and again as they
// would arrive in two pieces; a request read whole must read the same from the pieces, a body
// never exceeds its limit and a head never its cap.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/http_request_reader.h"

namespace {

constexpr std::size_t kLimit = 1024;

ostrel::ReadState read_all(std::string_view bytes, std::string* body) {
    const auto head = ostrel::read_http_head(bytes);
    if (head.state != ostrel::ReadState::Complete) return head.state;
    if (head.head.length > bytes.size() || head.head.length > ostrel::kMaxHeadBytes) __builtin_trap();
    const auto b = ostrel::read_http_body(head.head, bytes, kLimit);
    if (b.state == ostrel::ReadState::Complete) {
        if (b.body.size() > kLimit) __builtin_trap();
        if (body) *body = b.body;
    }
    return b.state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string whole;
    const auto state = read_all(bytes, &whole);
    if (state != ostrel::ReadState::Complete || size == 0) return 0;
    // The same request seen before its last byte is not yet whole or already whole with the
    // same body: a reader never takes a prefix for a different request.
    std::string early;
    const auto prefix = read_all(bytes.substr(0, size - 1), &early);
    if (prefix == ostrel::ReadState::Complete && early != whole) {
        // Only a body read by Content-Length that ended before the last byte may be complete
        // early (the rest is the next request's); it must then be the same body.
        __builtin_trap();
    }
    return 0;
}
