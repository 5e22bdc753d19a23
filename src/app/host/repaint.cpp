#include "app/host/repaint.h"

#include <GLFW/glfw3.h>

#include <atomic>
#include <mutex>

namespace ostrel {

namespace {
std::atomic<bool> g_requested{false};
std::mutex g_wake_mu;  // held while posting, so GLFW cannot go away in between
bool g_wake_enabled = false;
}  // namespace

void request_repaint() {
    g_requested.store(true);
    std::lock_guard lk(g_wake_mu);
    if (g_wake_enabled) glfwPostEmptyEvent();
}

bool take_repaint_request() { return g_requested.exchange(false); }

void set_repaint_wake_enabled(bool on) {
    std::lock_guard lk(g_wake_mu);
    g_wake_enabled = on;
}

}  // namespace ostrel
