// Silence that only a test server's stalls make.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

#include "net/transfer.h"
#include "support/test_hooks.h"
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
    explicit StallClock(const TestServer& srv, std::function<bool()> from = {}) : srv_(srv), from_(std::move(from)) {
        active_ = this;
        hooks_.transfer_clock(&look);
    }
    ~StallClock() {
        hooks_.reset();
        active_ = nullptr;
    }
    StallClock(const StallClock&) = delete;
    StallClock& operator=(const StallClock&) = delete;

private:
    static std::chrono::steady_clock::time_point look(const TransferLook& look) {
        const auto now = std::chrono::steady_clock::now();
        StallClock* self = active_.load();
        if (!self) return now;
        const auto held = self->srv_.stalled_after(static_cast<int>(look.local_port));
        if (!held || !look.answered || look.received < *held || (self->from_ && !self->from_())) return now;
        return now + std::chrono::hours(2) * ++self->jumps_;
    }

    TestHooks hooks_;
    static inline std::atomic<StallClock*> active_{nullptr};  // one at a time: the hook is process-wide
    const TestServer& srv_;
    std::function<bool()> from_;
    std::atomic<int> jumps_{0};
};

}  // namespace ostrel::test
