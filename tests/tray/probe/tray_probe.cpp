// Test helper: the program around the tray, without a window.
// Runs the single-instance check, starts the tray (its wake prints "wake"), prints "started",
// then runs a frame every 20 ms: a taken show request prints "show"; the exit flag prints
// "exiting", and the exit hook waits 300 ms, writes the state file given as the first argument,
// prints "saved" and signals that the state is saved. The watchdog must then end the process;
// if it does not, the probe prints "still running" and ends with exit code 3.
#include "platform/single_instance.h"
#include "tray/tray.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

void say(const char* line) {
    std::string text = std::string(line) + "\n";
    (void)write(1, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (!ostrel::platform::single_instance_check()) return 0;
    const std::string state_file = argc > 1 ? argv[1] : "";
    auto flags = ostrel::start_tray([] { say("wake"); });
    say("started");
    for (int frame = 0; frame < 3000; ++frame) {
        if (flags.show->exchange(false)) say("show");
        if (flags.exit->load()) {
            say("exiting");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            std::ofstream(state_file) << "{\"saved\": true}\n";
            say("saved");
            ostrel::notify_state_saved();
            std::this_thread::sleep_for(std::chrono::seconds(20));
            say("still running");
            return 3;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 4;
}
