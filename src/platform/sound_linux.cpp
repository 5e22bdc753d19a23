// Event sounds (play_event_sound in shell.h).
//
// A sound file is played by one paplay child at a time: starting a new sound terminates the one
// still playing. The player is started like every helper (posix_spawnp, no shell, standard
// streams on /dev/null, no inherited descriptors, see spawn.h) but its process id is kept so that it can be
// cut off; a watcher thread reaps it and sounds the beep when the player could not play the file.
// The beep is canberra-gtk-play's "dialog-information", else the X bell. A sound for which the
// system has no thread or process is dropped without a word.
#include "platform/shell.h"

#include "platform/spawn.h"
#include "util/utf8.h"

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>

namespace ostrel::platform {

namespace {

struct PlayerState {
    std::mutex mutex;
    pid_t playing = -1;   // the player still running (not yet reaped), or -1
    std::set<pid_t> cut;  // players we terminated ourselves (not yet reaped)
};

// Never destroyed: watcher threads may still use it while the process exits.
PlayerState& player() {
    static PlayerState* state = new PlayerState;
    return *state;
}

std::atomic<void (*)(bool)> player_end_hook{nullptr};

void beep() {
    if (spawn_detached({"canberra-gtk-play", "-i", "dialog-information"})) return;
    if (Display* d = XOpenDisplay(nullptr)) {
        XBell(d, 0);
        XFlush(d);
        XCloseDisplay(d);
    }
}

// Waits for the player to end without reaping it first, so that a kill under the lock can never
// reach a recycled process id; then forgets it, reaps it and beeps if it failed on its own.
void watch_player(pid_t pid) {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    bool cut;
    {
        PlayerState& p = player();
        std::lock_guard<std::mutex> lock(p.mutex);
        if (p.playing == pid) p.playing = -1;
        cut = p.cut.erase(pid) > 0;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const bool failed = !cut && WIFEXITED(status) && WEXITSTATUS(status) != 0;
    if (failed) beep();
    if (auto* hook = player_end_hook.load()) hook(failed);
}


}  // namespace

void set_player_end_hook_for_tests(void (*hook)(bool beeped)) { player_end_hook.store(hook); }

void play_event_sound(const std::string& path) {
    try {
        const std::string file = std::string(trim_ascii_blanks(path, kAsciiWhiteSpace));
        struct stat st;
        if (file.empty() || stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            beep();
            return;
        }
        std::expected<pid_t, SpawnError> started;
        {
            PlayerState& p = player();
            std::lock_guard<std::mutex> lock(p.mutex);
            if (p.playing > 0) {
                kill(p.playing, SIGTERM);
                p.cut.insert(p.playing);
                p.playing = -1;
            }
            // The watcher takes this lock only once the player has ended, so it finds it noted.
            started = spawn_watched({"paplay", file}, watch_player);
            if (started) p.playing = *started;
        }
        if (!started && started.error().missing) beep();
    } catch (...) {
    }
}

}  // namespace ostrel::platform
