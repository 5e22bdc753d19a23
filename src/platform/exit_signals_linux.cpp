// Exit signals taken by a thread of their own (see exit_signals.h).
#include "platform/exit_signals.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>

#include "util/thread_start.h"

namespace ostrel::platform {

bool watch_exit_signals(std::function<void()> on_signal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
    auto started = start_detached_thread([set, on_signal = std::move(on_signal)] {
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) != 0) continue;
            try {
                if (on_signal) on_signal();
            } catch (...) {
            }
        }
    });
    // Without the watcher the three signals keep their default: they end the program at once.
    if (!started) pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return started.has_value();
}

}  // namespace ostrel::platform
