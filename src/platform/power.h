// Turning the computer off, restarting it, sleep and hibernation, through systemd.
//
// Each action starts `systemctl` (poweroff, reboot, suspend or hibernate) and does not wait.
// "force" lets power-off and restart go ahead despite programs that hold an inhibitor lock
// (--ignore-inhibitors); it never skips the orderly shutdown of services. Sleep and hibernation
// ignore it.
#pragma once

#include <string>
#include <vector>

#include "platform/spawn.h"

namespace ostrel::platform {

enum class PowerAction { PowerOff, Reboot, Suspend, Hibernate };

// The command line for an action.
std::vector<std::string> power_command(PowerAction action, bool force);

// Starts the action; an error when systemctl could not be started.
Spawned run_power_action(PowerAction action, bool force);

}  // namespace ostrel::platform
