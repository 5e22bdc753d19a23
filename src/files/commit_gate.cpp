// The commit gate and the count of finish steps (see commit_gate.h).
#include "files/commit_gate.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "util/never_destroyed.h"

namespace ostrel {

namespace {

// The finish steps under way, for the exit (wait_for_finish_steps). The conditions are never
// destroyed: finish steps on threads of their own may still signal them while the process ends.
std::mutex g_steps_mutex;
NeverDestroyed<std::condition_variable> g_steps_ended;
std::size_t g_steps = 0;

// The finish step of this thread, if any (innermost first).
thread_local FinishStep* t_step = nullptr;

// The commit gate: closed by the exit; the commits under way, which the exit waits for.
std::mutex g_gate_mutex;
NeverDestroyed<std::condition_variable> g_gate_left;
bool g_gate_closed = false;
std::size_t g_commits = 0;

bool enter_gate() {
    std::lock_guard lk(g_gate_mutex);
    if (g_gate_closed) return false;
    ++g_commits;
    return true;
}

void leave_gate() {
    {
        std::lock_guard lk(g_gate_mutex);
        --g_commits;
    }
    g_gate_left->notify_all();
}

}  // namespace

FinishStep::FinishStep() {
    {
        std::lock_guard lk(g_steps_mutex);
        ++g_steps;
    }
    outer_ = t_step;
    t_step = this;
}

FinishStep::~FinishStep() {
    t_step = outer_;
    // The end state is written: a save from here on holds it.
    if (committed_) leave_gate();
    {
        std::lock_guard lk(g_steps_mutex);
        --g_steps;
    }
    g_steps_ended->notify_all();
}

void uncommit_finish_step() {
    FinishStep* step = t_step;
    if (!step || !step->committed_) return;
    step->committed_ = false;
    leave_gate();
}

bool commit_finish_step() {
    FinishStep* step = t_step;
    if (!step) return !commits_closed();
    if (step->committed_) return true;
    step->committed_ = enter_gate();
    return step->committed_;
}

CommitHold::CommitHold() : held_(enter_gate()) {}

CommitHold::~CommitHold() {
    if (held_) leave_gate();
}

bool commits_closed() {
    std::lock_guard lk(g_gate_mutex);
    return g_gate_closed;
}

bool close_commits(std::chrono::milliseconds limit) {
    std::unique_lock lk(g_gate_mutex);
    g_gate_closed = true;
    return g_gate_left->wait_for(lk, limit, [] { return g_commits == 0; });
}

void reopen_commits_for_tests() {
    std::lock_guard lk(g_gate_mutex);
    g_gate_closed = false;
}

bool wait_for_finish_steps(std::chrono::milliseconds limit) {
    std::unique_lock lk(g_steps_mutex);
    return g_steps_ended->wait_for(lk, limit, [] { return g_steps == 0; });
}

}  // namespace ostrel
