// Linked into the crash tests' build of the program (ostrel_finish_pause), never into the program.
//
// When the environment names a point of the finish step in OSTREL_TEST_FINISH_PAUSE ("start",
// "named" or "complete", see FinishPoint) and a file in OSTREL_TEST_FINISH_READY, the finish step
// of a download creates that file (holding the point's name) when it reaches the
// point and then stops there for good, so that the test kills the program in exactly that window.
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "engine/finish.h"

namespace {

const char* g_wanted = nullptr;
const char* g_ready = nullptr;

void pause_at(ostrel::FinishPoint point) {
    static constexpr const char* kNames[] = {"start", "named", "complete"};
    const char* name = kNames[static_cast<int>(point)];
    if (std::string_view(g_wanted) != name) return;
    const int fd = ::open(g_ready, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        (void)::write(fd, name, std::strlen(name));
        ::close(fd);
    }
    // Parked until the test kills the program: a wait for an event that never comes, not a clock.
    static std::mutex parked;
    static std::condition_variable never;
    std::unique_lock lk(parked);
    never.wait(lk, [] { return false; });
}

// Set before main runs, while the program has one thread.
const bool g_installed = [] {
    g_wanted = std::getenv("OSTREL_TEST_FINISH_PAUSE");
    g_ready = std::getenv("OSTREL_TEST_FINISH_READY");
    if (!g_wanted || !g_ready) return false;
    ostrel::set_finish_point_hook(&pause_at);
    return true;
}();

}  // namespace
