// Power actions through systemctl (see power.h).
#include "platform/power.h"

namespace ostrel::platform {

// force adds --ignore-inhibitors only to power-off and restart; suspend and hibernate give the
// same command either way.
std::vector<std::string> power_command(PowerAction action, bool force) {
    switch (action) {
        case PowerAction::PowerOff:
            return force ? std::vector<std::string>{"systemctl", "poweroff", "--ignore-inhibitors"}
                         : std::vector<std::string>{"systemctl", "poweroff"};
        case PowerAction::Reboot:
            return force ? std::vector<std::string>{"systemctl", "reboot", "--ignore-inhibitors"}
                         : std::vector<std::string>{"systemctl", "reboot"};
        case PowerAction::Suspend: return {"systemctl", "suspend"};
        case PowerAction::Hibernate: return {"systemctl", "hibernate"};
    }
    // Reached only for a value outside the four actions; the command line is then empty.
    return {};
}

// Returns once systemctl is started; its exit status is never waited for.
Spawned run_power_action(PowerAction action, bool force) { return spawn_detached(power_command(action, force)); }

}  // namespace ostrel::platform
