// Test helper: the program around the tray, without a window.
// Runs the single-instance check, starts the tray (its wake prints "wake"), prints "started",
// then runs a frame each time it is woken, as the window thread does: a taken show request
// prints "show"; the exit flag prints
// "exiting", and the exit hook waits 300 ms, writes the state file given as the first argument,
// prints "saved" and signals that the state is saved. The watchdog must then end the process;
// if it does not, the probe prints "still running" and ends with exit code 3.
#include "platform/single_instance.h"
#include "tray/tray.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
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
    static std::mutex mutex;
    static std::condition_variable woken_cv;
    static bool woken = false;
    auto flags = ostrel::start_tray([] {
        say("wake");
        {
            std::lock_guard lk(mutex);
            woken = true;
        }
        woken_cv.notify_all();
    });
    say("started");
    for (;;) {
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
        std::unique_lock lk(mutex);
        if (!woken_cv.wait_for(lk, std::chrono::seconds(60), [] { return woken; })) return 4;
        woken = false;
    }
}
