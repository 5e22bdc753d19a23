#include "platform/ready_notice.h"

#include <systemd/sd-daemon.h>

#include <atomic>
#include <memory>

namespace ostrel::platform {

std::function<void()> ready_after(int parts) {
    auto left = std::make_shared<std::atomic<int>>(parts);
    return [left] {
        // NOTIFY_SOCKET stays set: the environment is not changed while other threads may read it.
        if (left->fetch_sub(1) == 1) sd_notify(0, "READY=1");
    };
}

}  // namespace ostrel::platform
