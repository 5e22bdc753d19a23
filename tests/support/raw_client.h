// Raw bytes to a local server over a fresh loopback connection, for tests and benchmarks that
// speak HTTP/1.1 by hand (malformed requests, heads cut short).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::test {

// A connected socket to 127.0.0.1:port (close on exec), or -1.
int connect_loopback(std::uint16_t port);

// Sends `bytes` on a fresh connection (the send stops early when the server refuses the rest),
// keeps the sending side open as a browser does, and reads until the server closes the
// connection or `max_answer` bytes have come. Without a `receive_limit` it waits as long as the
// answer takes. Nothing when no connection could be made.
std::optional<std::string> raw_exchange(std::uint16_t port, const std::string& bytes,
                                        std::size_t max_answer = std::size_t{1} << 20,
                                        std::optional<std::chrono::seconds> receive_limit = std::nullopt);

}  // namespace ostrel::test
