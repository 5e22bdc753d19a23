// Waiting on a receiving end without taking the value, as tests of the window's channels do.
#include <gtest/gtest.h>

#include <thread>

#include "support/waits.h"
#include "util/channel.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

TEST(Receiver, WaitReadyLeavesTheValueForTryRecv) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_FALSE(rx.wait_ready(0ms)) << "nothing sent and a sender still there";
    std::thread sender([tx = std::move(tx)] { tx.send(7); });
    EXPECT_TRUE(rx.wait_ready(test::kEventLimit));
    sender.join();
    EXPECT_TRUE(rx.wait_ready(0ms)) << "the value is still waiting";
    EXPECT_EQ(rx.try_recv(), std::optional<int>(7));
    EXPECT_TRUE(rx.wait_ready(0ms)) << "every sender is gone";
    EXPECT_FALSE(rx.try_recv().has_value());
    EXPECT_TRUE(rx.disconnected());
}

}  // namespace
}  // namespace ostrel
