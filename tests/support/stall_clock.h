// Silence that only a test server's stalls make.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

#include "net/transfer.h"
#include "support/test_server.h"

namespace ostrel::test {

// While it lives, a transfer's connection looks silent only once the server holds its body in a
// stall (stall_after) and the client has received all that the server sent before it: from then
// on that connection's clock runs two hours on at each look, so the stall is found at the
// client's next look, whatever the machine's pace. Give the transfers a limit that a slow machine
// never reaches (the engine and fault fixtures give an hour). `from`, when given, holds the clock
// back until it answers true (a stall that may only end after something else has happened).
class StallClock {
public:
    explicit StallClock(const TestServer& srv, std::function<bool()> from = {}) : from_(std::move(from)) {
        set_transfer_clock_for_tests([&srv, this](const TransferLook& look) {
            const auto now = std::chrono::steady_clock::now();
            const auto held = srv.stalled_after(static_cast<int>(look.local_port));
            if (!held || !look.answered || look.received < *held || (from_ && !from_())) return now;
            return now + std::chrono::hours(2) * ++jumps_;
        });
    }
    ~StallClock() { set_transfer_clock_for_tests({}); }
    StallClock(const StallClock&) = delete;
    StallClock& operator=(const StallClock&) = delete;

private:
    std::function<bool()> from_;
    std::atomic<int> jumps_{0};
};

}  // namespace ostrel::test
