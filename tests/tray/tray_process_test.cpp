// The tray in a whole process (tray_probe) on a private session bus with a watcher: Activate
// and a later start bring the window forward, and the menu's Exit ends the process with exit
// code 0 only after the state file is written.
#include "platform/child_process.h"
#include "tray/fake_watcher.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace std::chrono_literals;
using ostrel::test::call_method;
using ostrel::test::ChildProcess;
using ostrel::test::FakeWatcher;
using ostrel::test::PrivateBus;

namespace {

class TrayProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus_.ok());
        setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        client_ = bus_.connect();
        ASSERT_NE(client_, nullptr);
    }
    void TearDown() override {
        if (client_) sd_bus_flush_close_unref(client_);
    }

    // Reads lines until `wanted` (other lines are kept in `seen_`); false when it does not come.
    bool wait_for_line(ChildProcess& p, const std::string& wanted) {
        while (auto line = p.read_line(ostrel::test::kEventLimit)) {
            seen_.push_back(*line);
            if (*line == wanted) return true;
        }
        return false;
    }

    PrivateBus bus_;
    sd_bus* client_ = nullptr;
    ostrel::test::TempDir tmp_;
    std::string dir_ = tmp_.str();
    std::vector<std::string> seen_;
};

}  // namespace

TEST_F(TrayProcess, ActivateAndASecondStartShowTheWindowAndExitSavesFirst) {
    FakeWatcher watcher(bus_, true);
    ASSERT_TRUE(watcher.ok());
    const std::string state = dir_ + "/downloads.json";
    ChildProcess first({TRAY_PROBE, state});
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(wait_for_line(first, "started"));
    auto items = watcher.wait_registered();
    ASSERT_EQ(items.size(), 1u);

    // Tray click: the window thread is woken and takes the show request.
    seen_.clear();
    ASSERT_TRUE(
        call_method(client_, items[0], "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", "ii", 0, 0));
    ASSERT_TRUE(wait_for_line(first, "show"));
    EXPECT_NE(std::find(seen_.begin(), seen_.end(), "wake"), seen_.end());

    // A second start ends at once with exit code 0, and the first shows its window.
    ChildProcess second({TRAY_PROBE, dir_ + "/other.json"});
    EXPECT_EQ(second.wait_exit(ostrel::test::kEventLimit).value_or(-1), 0);
    ASSERT_TRUE(wait_for_line(first, "show"));

    // Exit from the menu: the state is written, then the process ends with exit code 0.
    seen_.clear();
    ASSERT_TRUE(call_method(client_, items[0], "/MenuBar", "com.canonical.dbusmenu", "Event", "isvu", 101, "clicked",
                            "s", "", 0u));
    ASSERT_TRUE(wait_for_line(first, "saved"));
    auto code = first.wait_exit(ostrel::test::kEventLimit);
    ASSERT_TRUE(code.has_value()) << "the watchdog did not end the process";
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(std::filesystem::exists(state));
    while (auto line = first.read_line(ostrel::test::kEventLimit))
        seen_.push_back(*line);  // up to the end of its output
    EXPECT_EQ(std::find(seen_.begin(), seen_.end(), "still running"), seen_.end());
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/other.json"));
}
