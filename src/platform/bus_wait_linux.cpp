// Waiting on a D-Bus connection and one more descriptor (see bus_wait.h).
#include "platform/bus_wait.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace ostrel::platform {

bool wait_bus_or_fd(sd_bus* bus, int fd) {
    const int events = sd_bus_get_events(bus);
    // When sd_bus_get_events fails, waiting for input is the fallback.
    pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(events < 0 ? POLLIN : events), 0}, {fd, POLLIN, 0}};
    std::uint64_t until = 0;
    int timeout_ms = -1;
    if (sd_bus_get_timeout(bus, &until) > 0 && until != UINT64_MAX) {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        const std::uint64_t now = static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
        // The bus deadline is absolute monotonic microseconds; rounding up (1500 µs left gives 2
        // ms) keeps poll from waking before it is due, and the 60 s cap keeps the value within
        // int.
        timeout_ms = until > now ? static_cast<int>(std::min<std::uint64_t>((until - now + 999) / 1000, 60'000)) : 0;
    }
    if (poll(fds, 2, timeout_ms) < 0) return false;
    return (fds[1].revents & POLLIN) != 0;
}

}  // namespace ostrel::platform
