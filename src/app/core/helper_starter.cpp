#include "app/core/helper_starter.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "util/thread_start.h"

namespace ostrel {

namespace {

struct Starter {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> waiting;
    bool running = false;  // the thread has been made

    void loop() {
        while (true) {
            std::function<void()> next;
            {
                std::unique_lock lk(mutex);
                wake.wait(lk, [&] { return !waiting.empty(); });
                next = std::move(waiting.front());
                waiting.pop_front();
            }
            try {
                next();
            } catch (...) {
                // A helper that cannot be started is a quiet failure, as everywhere.
            }
        }
    }
};

// Never destroyed: the thread may still wait on it while the process ends.
Starter& starter() {
    static Starter* s = new Starter;
    return *s;
}

}  // namespace

void start_helper(std::function<void()> start) {
    Starter& s = starter();
    {
        std::lock_guard lk(s.mutex);
        if (!s.running) s.running = start_detached_thread([&s] { s.loop(); }).has_value();
        if (s.running) {
            s.waiting.push_back(std::move(start));
            s.wake.notify_one();
            return;
        }
    }
    try {
        start();
    } catch (...) {
    }
}

}  // namespace ostrel
