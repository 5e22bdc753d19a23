// Waiting on a D-Bus connection together with a descriptor of our own.
#pragma once

#include <systemd/sd-bus.h>

namespace ostrel::platform {

// Sleeps until `bus` has work, its next timeout is due, or `fd` becomes readable (an eventfd a
// caller signals to end the wait). True when `fd` is readable. Never wakes up on its own
// otherwise, so an idle connection costs nothing.
bool wait_bus_or_fd(sd_bus* bus, int fd);

}  // namespace ostrel::platform
