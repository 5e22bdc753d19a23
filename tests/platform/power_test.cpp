// Power actions: the systemctl command lines and their start.
#include "platform/power.h"

#include "platform/stub_programs.h"

#include <gtest/gtest.h>

using namespace ostrel::platform;
using Args = std::vector<std::string>;

TEST(Power, CommandLines) {
    // Each case ties an action and its force flag to the exact argv expected. Force adds
    // --ignore-inhibitors only for poweroff and reboot; suspend and hibernate ignore it.
    struct Case {
        PowerAction action;
        bool force;
        Args argv;
    } cases[] = {
        {PowerAction::PowerOff, false, {"systemctl", "poweroff"}},
        {PowerAction::PowerOff, true, {"systemctl", "poweroff", "--ignore-inhibitors"}},
        {PowerAction::Reboot, false, {"systemctl", "reboot"}},
        {PowerAction::Reboot, true, {"systemctl", "reboot", "--ignore-inhibitors"}},
        {PowerAction::Suspend, true, {"systemctl", "suspend"}},
        {PowerAction::Hibernate, true, {"systemctl", "hibernate"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(power_command(c.action, c.force), c.argv);
        // Whatever the case, no argument may be "--force".
        for (const auto& a : power_command(c.action, c.force)) EXPECT_NE(a, "--force");
    }
}

TEST(Power, ActionStartsSystemctl) {
    ostrel::test::StubPrograms stubs(false);
    // With no systemctl stub added, starting the action fails and reports false.
    EXPECT_FALSE(run_power_action(PowerAction::Reboot, true));  // not installed
    stubs.add("systemctl");
    EXPECT_TRUE(run_power_action(PowerAction::Reboot, true));
    auto calls = stubs.wait_calls("systemctl");
    ASSERT_EQ(calls.size(), 1u);
    // The logged call leaves out the program name, so it holds just the arguments after
    // "systemctl".
    EXPECT_EQ(calls[0], (Args{"reboot", "--ignore-inhibitors"}));
}
